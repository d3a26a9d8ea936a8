// Records the demo's microphone take: input 0 is the microphone, input 1
// the shifted voice, taken in the same render quanta, so output frame t
// belongs to input frame t - latency. Sends them in chunks of 8192 frames.
const CHUNK = 8192;

class TakeRecorder extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunk = [new Float32Array(CHUNK), new Float32Array(CHUNK)];
    this.filled = 0;
    this.recording = true;
    this.port.onmessage = (event) => {
      if (event.data === 'stop') {
        this.send();
        this.recording = false;
        this.port.postMessage({ type: 'stopped' });
      }
    };
  }

  send() {
    if (this.filled === 0) return;
    this.port.postMessage({ type: 'chunk', input: this.chunk[0].slice(0, this.filled), output: this.chunk[1].slice(0, this.filled) });
    this.filled = 0;
  }

  process(inputs) {
    if (!this.recording) return false;
    const frames = 128;
    for (let k = 0; k < 2; ++k) {
      const lane = inputs[k][0];
      if (lane) this.chunk[k].set(lane, this.filled);
      else this.chunk[k].fill(0, this.filled, this.filled + frames);
    }
    this.filled += frames;
    if (this.filled === CHUNK) this.send();
    return true;
  }
}

registerProcessor('take-recorder', TakeRecorder);
