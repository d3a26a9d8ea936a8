// The demo page: a recording or the microphone through a TessivarNode, the
// pitch live on its parameter, the shifted voice to download, and the pitch
// contours of the voice before and after, as `tessivar inspect` draws them.
import { TessivarNode, contour, kernels, shift, VERSION } from '../lib/index.js';
import { contourPicture } from './contours.js';
import { encodeWav } from './wav.js';

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), play: $('play'), mic: $('mic'), stop: $('stop'), pitch: $('pitch'), pitchValue: $('pitch-value'),
  analysis: $('analysis'), download: $('download'), contours: $('contours'), status: $('status'),
};

// What the page holds; window.tessivarDemo lets tests read it.
const state = {
  context: null, node: null, source: null, recording: null, recorder: null, micStream: null,
  voice: null,  // { channels, rate } of the chosen recording
  take: null,   // { input, output, latency, rate } of the last microphone take
};
window.tessivarDemo = { state, ready: null };

const semitones = () => Number(ui.pitch.value);
const status = (text) => { ui.status.textContent = text; };

function mono(channels) {
  if (channels.length === 1) return channels[0];
  const out = new Float32Array(channels[0].length);
  for (const lane of channels) for (let i = 0; i < out.length; ++i) out[i] += lane[i] / channels.length;
  return out;
}

function showPitch() {
  const s = semitones();
  ui.pitchValue.textContent = `${s > 0 ? '+' : ''}${s} semitones`;
}

async function audioContext() {
  if (!state.context) {
    state.context = new AudioContext();
    await state.context.audioWorklet.addModule(new URL('./recorder.js', import.meta.url));
  }
  if (state.context.state === 'suspended') await state.context.resume();
  return state.context;
}

async function freshNode(channels) {
  const context = await audioContext();
  if (state.node) state.node.disconnect();
  state.node = await TessivarNode.create(context, { analysis: ui.analysis.value, channels, semitones: semitones() });
  state.node.connect(context.destination);
  return state.node;
}

// The picture and the download for a voice and its shifted version.
function showResult(input, output, rate, channels) {
  const analysis = ui.analysis.value;
  const ratio = 2 ** (semitones() / 12);
  const contours = [
    { label: 'input', ...contour(mono(input), rate, { analysis }) },
    { label: 'output', ...contour(mono(output), rate, { analysis }) },
  ];
  ui.contours.innerHTML = contourPicture(contours, ratio);
  const wav = new Blob([encodeWav(channels ? output : [mono(output)], rate, 'pcm16')], { type: 'audio/wav' });
  if (ui.download.href) URL.revokeObjectURL(ui.download.href);
  ui.download.href = URL.createObjectURL(wav);
  ui.download.hidden = false;
}

function shiftVoice() {
  if (!state.voice) return;
  const { channels, rate } = state.voice;
  const output = shift(channels, rate, { semitones: semitones(), analysis: ui.analysis.value });
  showResult(channels, output, rate, true);
}

ui.file.addEventListener('change', async () => {
  const file = ui.file.files[0];
  if (!file) return;
  try {
    const context = await audioContext();
    const buffer = await context.decodeAudioData(await file.arrayBuffer());
    const channels = Array.from({ length: Math.min(buffer.numberOfChannels, 2) }, (_, c) => buffer.getChannelData(c));
    state.voice = { channels, rate: buffer.sampleRate, buffer };
    ui.play.disabled = false;
    shiftVoice();
    status(`${file.name}: ${buffer.duration.toFixed(1)} s at ${buffer.sampleRate} Hz, ${channels.length} channel(s)`);
  } catch (e) {
    status(`Cannot read ${file.name}: ${e.message}`);
  }
});

ui.play.addEventListener('click', async () => {
  const { buffer } = state.voice;
  const node = await freshNode(Math.min(buffer.numberOfChannels, 2));
  if (state.source) state.source.stop();
  state.source = state.context.createBufferSource();
  state.source.buffer = buffer;
  state.source.connect(node);
  state.source.start();
  status(`Playing, ${(node.latencySeconds * 1000).toFixed(0)} ms behind (${node.kernels} kernels)`);
});

ui.mic.addEventListener('click', async () => {
  try {
    const context = await audioContext();
    state.micStream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    const node = await freshNode(1);
    const mic = context.createMediaStreamSource(state.micStream);
    mic.connect(node);
    const recorder = new AudioWorkletNode(context, 'take-recorder', { numberOfInputs: 2, numberOfOutputs: 0 });
    mic.connect(recorder, 0, 0);
    node.connect(recorder, 0, 1);
    const chunks = [];
    recorder.port.onmessage = (event) => {
      if (event.data.type === 'chunk') chunks.push(event.data);
    };
    state.recorder = { recorder, chunks, mic };
    ui.mic.disabled = true;
    ui.stop.disabled = false;
    status(`Listening: the voice comes back ${(node.latencySeconds * 1000).toFixed(0)} ms later`);
  } catch (e) {
    status(`No microphone: ${e.message}`);
  }
});

ui.stop.addEventListener('click', () => stopTake());

// Ends the microphone take: its input and output, aligned by the latency.
function stopTake() {
  const { recorder, chunks, mic } = state.recorder;
  return new Promise((resolve) => {
    recorder.port.onmessage = (event) => {
      if (event.data.type === 'chunk') chunks.push(event.data);
      if (event.data.type !== 'stopped') return;
      mic.disconnect();
      state.micStream.getTracks().forEach((t) => t.stop());
      const frames = chunks.reduce((n, c) => n + c.input.length, 0);
      const input = new Float32Array(frames);
      const output = new Float32Array(frames);
      chunks.reduce((at, c) => (input.set(c.input, at), output.set(c.output, at), at + c.input.length), 0);
      const { latency } = state.node;
      const rate = state.context.sampleRate;
      state.take = { input, output, latency, rate };
      // The picture and the download compare the voice with what it became.
      const heard = input.subarray(0, Math.max(0, frames - latency));
      showResult([heard], [output.subarray(latency)], rate, false);
      ui.mic.disabled = false;
      ui.stop.disabled = true;
      status(`Take of ${(frames / rate).toFixed(1)} s recorded`);
      resolve(state.take);
    };
    recorder.port.postMessage('stop');
  });
}
window.tessivarDemo.stopTake = stopTake;

ui.pitch.addEventListener('input', () => {
  showPitch();
  if (state.node) state.node.pitch.setValueAtTime(semitones(), state.context.currentTime);
});
ui.pitch.addEventListener('change', () => shiftVoice());
ui.analysis.addEventListener('change', () => shiftVoice());

showPitch();
status(`Tessivar ${VERSION}, ${kernels} kernels: choose a recording or use the microphone.`);
window.tessivarDemo.ready = Promise.resolve(true);
