// In Debian's Chromium, headless: the AudioWorklet node rendering a voice
// in an OfflineAudioContext (its samples those of the API's Shifter, the
// reported latency late, its pitch parameter acting at the asked time, its
// engine's memory never growing), and the demo page on a fake microphone
// fed from the bundled recording. A screenshot of the demo is kept in
// build/web-test/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';

import { Shifter, contour } from '../lib/index.js';
import { decodeWav } from '../demo/wav.js';
import { launch, serve, top } from './support/browser.mjs';

const artifacts = process.env.TESSIVAR_WEB_ARTIFACTS ?? join(top, 'build/web-test');
const voicePath = join(top, 'data/voice.wav');

const floats = (text) => {
  const bytes = Buffer.from(text, 'base64');
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
};

function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; ++i) if (!Object.is(a[i], b[i])) return `frame ${i}: ${a[i]} against ${b[i]}`;
  return null;
}

// The median over the windows voiced in both of the output's fundamental
// over the input's, as the engine measures them.
function medianRatio(output, input) {
  const ratios = [];
  for (let i = 0; i < Math.min(output.f0.length, input.f0.length); ++i) {
    if (output.f0[i] > 0 && input.f0[i] > 0) ratios.push(output.f0[i] / input.f0[i]);
  }
  ratios.sort((a, b) => a - b);
  return ratios.length ? ratios[Math.floor(ratios.length / 2)] : 0;
}

let server;
let browser;
test.before(async () => {
  server = await serve();
  browser = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    `--use-file-for-fake-audio-capture=${voicePath}`]);
});
test.after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(path) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(`${server.url}${path}`);
  return { page, errors };
}

async function renderPage(query) {
  const opened = await open(`/web/test/pages/worklet.html${query}`);
  await opened.page.waitForFunction(() => window.pageReady === true);
  return opened;
}

test('the worklet renders the API\'s samples offline, latency frames late, mono and stereo', async () => {
  const { page, errors } = await renderPage('');
  const { channels: [voice] } = decodeWav(new Uint8Array(await import('node:fs').then((fs) => fs.readFileSync(voicePath))));
  const cases = [
    { semitones: 7, analysis: 'robust', channels: 1, change: { semitones: -4, seconds: 2 } },
    { semitones: -5, analysis: 'design', channels: 2 },
    { semitones: 0, analysis: 'robust', channels: 1 },
    { semitones: 4, analysis: 'robust', channels: 1, plain: true },
  ];
  const plain = await renderPage('?plain');
  for (const options of cases) {
    const got = await (options.plain ? plain.page : page).evaluate((o) => window.render(o), options);
    const where = JSON.stringify(options);
    assert.equal(got.analysis, options.analysis);
    assert.equal(got.latency, 5 * Math.floor((got.rate * 1024) / 44100) + 1, where);
    assert.equal(got.latencySeconds, got.latency / got.rate);
    assert.equal(got.kernels, options.plain ? 'plain' : 'simd128');
    assert.equal(got.stats.memoryGrew, false, `the engine's memory grew while rendering: ${where}`);
    assert.ok(got.stats.quanta * 128 >= voice.length, where);
    const inputs = options.channels === 1 ? [voice] : [voice, voice.map((v) => 0.5 * v)];
    inputs.forEach((input, c) => {
      const rendered = floats(got.output[c]);
      // The Shifter's stream over the same frames, the pitch changed where
      // the parameter's k-rate value changes: at the first render quantum
      // starting at or after the asked time.
      const s = new Shifter(got.rate, { semitones: options.semitones, analysis: options.analysis });
      const want = new Float32Array(rendered.length);
      const at = options.change ? Math.ceil((options.change.seconds * got.rate) / 128) * 128 : want.length;
      const padded = new Float32Array(rendered.length);
      padded.set(input);
      want.set(s.process(padded.subarray(0, at)));
      if (at < want.length) {
        s.semitones = options.change.semitones;
        want.set(s.process(padded.subarray(at)), at);
      }
      assert.equal(firstDifference(rendered, want), null, `${where}, channel ${c}`);
      if (options.semitones === 0) {
        assert.equal(firstDifference(rendered.subarray(got.latency, got.latency + input.length), input), null, where);
      }
    });
  }
  assert.deepEqual(await page.evaluate(() => window.refusals()), [
    ['TypeError', 'context must be an AudioContext or OfflineAudioContext, not Object'],
    ['RangeError', 'channels 3 is neither 1 nor 2'],
    ['TypeError', 'channels must be 1 or 2, not string'],
    ['RangeError', "analysis 'yin' is neither 'design' nor 'robust'"],
    ['RangeError', 'semitones 20 is outside -19.19 to +15.86'],
    ['TypeError', 'TessivarNode options must be an object, not null'],
    ['RangeError', "the context's sample rate 3000 Hz is outside 4000 to 192000 Hz"],
  ]);
  assert.deepEqual([...errors, ...plain.errors], []);
  await page.close();
  await plain.page.close();
});

test('the demo page shifts the microphone live and draws the contours', async () => {
  mkdirSync(artifacts, { recursive: true });
  const { page, errors } = await open('/web/demo/index.html');
  await page.waitForFunction(() => window.tessivarDemo?.ready);
  await page.evaluate(() => window.tessivarDemo.ready);

  const setPitch = (semitones) => page.evaluate((v) => {
    const slider = document.getElementById('pitch');
    slider.value = String(v);
    slider.dispatchEvent(new Event('input'));
  }, semitones);
  // A take of about 2.5 s; `later` moves the slider 1 s in.
  const take = async (semitones, later) => {
    await setPitch(semitones);
    await page.click('#mic');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Listening'));
    if (later !== undefined) {
      await page.waitForTimeout(1000);
      await setPitch(later);
    }
    await page.waitForTimeout(later === undefined ? 2500 : 1500);
    return page.evaluate(async () => {
      const t = await window.tessivarDemo.stopTake();
      const b64 = (lane) => {
        const bytes = new Uint8Array(lane.buffer, lane.byteOffset, lane.byteLength);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      };
      return { input: b64(t.input), output: b64(t.output), latency: t.latency, rate: t.rate };
    });
  };

  // At 0 semitones the voice comes back unchanged, exactly the latency late.
  const still = await take(0);
  const input = floats(still.input);
  const output = floats(still.output);
  assert.equal(still.latency, 5 * Math.floor((still.rate * 1024) / 44100) + 1);
  assert.ok(input.length > still.latency + still.rate, `a take of ${input.length} frames`);
  assert.ok(input.some((v) => v !== 0), 'the fake microphone gave silence');
  assert.equal(firstDifference(output.subarray(still.latency), input.subarray(0, input.length - still.latency)), null);

  // The slider moved to a fifth up during the take: from then on the
  // voice's fundamental is 2^(7/12) times the input's, its length the same.
  const fifth = await take(0, 7);
  const heard = floats(fifth.input);
  const all = floats(fifth.output);
  assert.equal(all.length, heard.length);
  const from = heard.length - Math.round(1.2 * fifth.rate);
  const ratio = medianRatio(contour(all.subarray(from), fifth.rate),
    contour(heard.subarray(from - fifth.latency, heard.length - fifth.latency), fifth.rate));
  assert.ok(Math.abs(ratio / 2 ** (7 / 12) - 1) < 0.04, `the output's pitch is ${ratio.toFixed(3)} times the input's`);

  const svg = await page.locator('#contours svg');
  assert.ok((await svg.locator('g.contour polyline').count()) >= 2, 'no contours drawn');
  assert.equal(await page.locator('#download').isHidden(), false);

  // A recording from a file: its contours and its download.
  await page.setInputFiles('#file', voicePath);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('voice.wav'));
  const wav = await page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch(document.getElementById('download').href)).arrayBuffer());
    return { riff: String.fromCharCode(...bytes.subarray(0, 4)), bytes: bytes.length,
      frames: window.tessivarDemo.state.voice.channels[0].length };
  });
  assert.deepEqual(wav, { riff: 'RIFF', bytes: 44 + 2 * wav.frames, frames: wav.frames });
  await page.screenshot({ path: join(artifacts, 'demo.png'), fullPage: true });
  assert.deepEqual(errors, []);
  await page.close();
});
