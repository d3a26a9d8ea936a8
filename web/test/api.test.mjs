// The JavaScript API on its own: argument checks and their messages, the
// stream against the whole-signal shift, pitch changes, the two builds.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import test from 'node:test';

import * as tessivar from '../lib/index.js';
import { MAX_SEMITONES, MIN_SEMITONES } from '../lib/engine.js';

const { shift, Shifter } = tessivar;

// A seeded vowel-like signal: a 140 Hz pulse train through a resonance,
// with a little noise.
function voice(rate, seconds, f0 = 140) {
  const out = new Float32Array(Math.round(rate * seconds));
  let seed = 7;
  let y1 = 0;
  let y2 = 0;
  const r = 0.97;
  const w = (2 * Math.PI * 700) / rate;
  for (let i = 0; i < out.length; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const pulse = Math.floor((i * f0) / rate) !== Math.floor(((i - 1) * f0) / rate) ? 1 : 0;
    const y = pulse + 2 * r * Math.cos(w) * y1 - r * r * y2 + 1e-3 * (seed / 2 ** 32 - 0.5);
    y2 = y1;
    y1 = y;
    out[i] = 0.05 * y;
  }
  return out;
}

function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; ++i) if (!Object.is(a[i], b[i])) return `frame ${i}: ${a[i]} against ${b[i]}`;
  return null;
}

test('bad arguments are refused with an error naming what was wrong', () => {
  const x = new Float32Array(100);
  const cases = [
    [() => shift(x, '44100', { pitch: 150 }), TypeError, /^rate must be a whole number of Hz, not string$/],
    [() => shift(x, 44100.5, { pitch: 150 }), RangeError, /^rate 44100.5 is not a whole number of Hz$/],
    [() => shift(x, 3999, { pitch: 150 }), RangeError, /^rate 3999 Hz is outside 4000 to 192000 Hz$/],
    [() => shift(x, 192001, { pitch: 150 }), RangeError, /outside 4000 to 192000 Hz/],
    [() => shift(x, 44100, {}), TypeError, /^give pitch \(percent\) or semitones$/],
    [() => shift(x, 44100), TypeError, /^give pitch \(percent\) or semitones$/],
    [() => shift(x, 44100, 150), TypeError, /^shift options must be an object, not number$/],
    [() => shift(x, 44100, { pitch: 150, semitones: 7 }), TypeError, /^give pitch or semitones, not both$/],
    [() => shift(x, 44100, { pitch: '150' }), TypeError, /^pitch must be a number \(percent\), not string$/],
    [() => shift(x, 44100, { pitch: 32 }), RangeError, /^pitch 32 is outside 33 to 250 \(percent\)$/],
    [() => shift(x, 44100, { pitch: NaN }), RangeError, /^pitch NaN is outside 33 to 250/],
    [() => shift(x, 44100, { semitones: 16 }), RangeError, /^semitones 16 is outside -19.19 to \+15.86 \(a pitch of 33 to 250 percent\)$/],
    [() => shift(x, 44100, { semitones: Infinity }), RangeError, /^semitones Infinity is outside/],
    [() => shift(x, 44100, { pitch: 150, analysis: 1 }), TypeError, /^analysis must be 'design' or 'robust', not number$/],
    [() => shift(x, 44100, { pitch: 150, analysis: 'yin' }), RangeError, /^analysis 'yin' is neither 'design' nor 'robust'$/],
    [() => shift(new Float64Array(10), 44100, { pitch: 150 }), TypeError, /^samples must be a Float32Array or an array of them \(one per channel\), not Float64Array$/],
    [() => shift([x, [0, 1]], 44100, { pitch: 150 }), TypeError, /^samples\[1\] must be a Float32Array, not Array: convert it with Float32Array.from\(\)$/],
    [() => shift([], 44100, { pitch: 150 }), RangeError, /^samples has no channels$/],
    [() => shift([x, new Float32Array(99)], 44100, { pitch: 150 }), RangeError, /^samples\[1\] has 99 frames, samples\[0\] 100: channels must be of one length$/],
    [() => shift(Float32Array.of(0, 0, NaN), 44100, { pitch: 150 }), RangeError, /^samples has a non-finite sample \(NaN\) at frame 2; replace such samples first$/],
    [() => shift([x, Float32Array.of(-Infinity)], 44100, { pitch: 150 }), RangeError, /samples\[1\] has 1 frames/],
    [() => shift(Array.from({ length: 65 }, () => x), 44100, { pitch: 150 }), RangeError, /^samples has 65 channels; tessivar takes 1 to 64$/],
    [() => new Shifter(44100, { channels: 0 }), RangeError, /^channels 0 is outside 1 to 64$/],
    [() => new Shifter(44100, { channels: '2' }), TypeError, /^channels must be a whole number, not string$/],
    [() => new Shifter(44100, { channels: 2 }).process(x), RangeError, /^block has 1 channel; this Shifter was made for 2$/],
    [() => new Shifter(44100).process([x, x]), RangeError, /^block has 2 channels; this Shifter was made for 1$/],
    [() => new Shifter(44100).process(Float32Array.of(1, Infinity)), RangeError, /^block has a non-finite sample \(Infinity\) at frame 1/],
    [() => new Shifter(44100).process(x, new Float32Array(99)), TypeError, /^output must have the block's shape: 1 Float32Array of 100 frames$/],
    [() => { new Shifter(44100).pitch = 251; }, RangeError, /^pitch 251 is outside 33 to 250 \(percent\)$/],
    [() => { new Shifter(44100).semitones = null; }, TypeError, /^semitones must be a number, not null$/],
    [() => { const s = new Shifter(8000); s.free(); return s.latency; }, TypeError, /^this Shifter has been freed$/],
  ];
  for (const [call, type, message] of cases) {
    assert.throws(call, (e) => e instanceof type && message.test(e.message), `expected ${type.name} ${message}`);
  }
});

test('the limits are the engine\'s, and the worklet\'s pitch range matches them', () => {
  assert.equal(tessivar.MIN_RATE, 4000);
  assert.equal(tessivar.MAX_RATE, 192000);
  assert.equal(tessivar.MIN_PITCH, 33);
  assert.equal(tessivar.MAX_PITCH, 250);
  assert.equal(MIN_SEMITONES, tessivar.MIN_SEMITONES);
  assert.equal(MAX_SEMITONES, tessivar.MAX_SEMITONES);
});

test('one version in the package, the module and the CMake project', () => {
  const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url)));
  const cmake = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
  const project = /project\(\s*Tessivar\s+VERSION\s+([0-9.]+)/.exec(cmake);
  assert.ok(project, 'no project(Tessivar VERSION ...) in CMakeLists.txt');
  assert.equal(pkg.version, project[1]);
  assert.equal(tessivar.VERSION, project[1]);
  assert.equal(pkg.license, 'MIT');
});

test('pitch 100 passes every channel through, bit for bit; output has the input\'s shape', () => {
  const left = voice(16000, 0.5);
  const right = voice(16000, 0.5, 200);
  const out = shift([left, right], 16000, { pitch: 100 });
  assert.equal(out.length, 2);
  assert.equal(firstDifference(out[0], left), null);
  assert.equal(firstDifference(out[1], right), null);
  const mono = shift(left, 16000, { semitones: 0 });
  assert.ok(mono instanceof Float32Array);
  assert.equal(firstDifference(mono, left), null);
  assert.equal(shift(new Float32Array(0), 8000, { pitch: 150 }).length, 0);
});

test('a Shifter gives shift()\'s samples, latency frames late, in blocks of any length', () => {
  for (const [rate, analysis, percent] of [[22050, 'design', 150], [48000, 'robust', 70], [8000, 'robust', 250]]) {
    const x = voice(rate, 1.2);
    const whole = shift(x, rate, { pitch: percent, analysis });
    const s = new Shifter(rate, { pitch: percent, analysis });
    assert.equal(s.latency, 5 * Math.floor((rate * 1024) / 44100) + 1);
    const parts = [];
    const lengths = [1, 127, 128, 1000, 4096, 20000];
    for (let at = 0, k = 0; at < x.length; at += lengths[k++ % lengths.length]) {
      parts.push(s.process(x.subarray(at, Math.min(x.length, at + lengths[k % lengths.length]))));
    }
    parts.push(s.flush());
    const streamed = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
    parts.reduce((at, p) => (streamed.set(p, at), at + p.length), 0);
    assert.equal(streamed.length, x.length + s.latency);
    assert.equal(firstDifference(streamed.subarray(s.latency), whole), null, `${rate} Hz ${analysis} ${percent}`);
    // After flush the Shifter is as new.
    const again = new Float32Array(x.length + s.latency);
    again.set(s.process(x));
    again.set(s.flush(), x.length);
    assert.equal(firstDifference(again, streamed), null);
    s.free();
  }
});

test('process into given arrays allocates nothing in the module and never grows its memory', async () => {
  const own = await tessivar.load();
  const s = new own.Shifter(48000, { semitones: -5, channels: 2, analysis: 'robust' });
  const x = [voice(48000, 2), voice(48000, 2, 180)];
  const out = [new Float32Array(128), new Float32Array(128)];
  const { memory } = own.engine;
  const buffer = memory.buffer;
  const bytes = buffer.byteLength;
  for (let at = 0; at + 128 <= x[0].length; at += 128) {
    s.process([x[0].subarray(at, at + 128), x[1].subarray(at, at + 128)], out);
    if (at === 48000) s.semitones = 3;
  }
  assert.equal(memory.buffer, buffer, 'the module\'s memory grew');
  assert.equal(memory.buffer.byteLength, bytes);
  s.free();
});

test('a pitch change acts from the next block and the Shifter reports it', () => {
  const rate = 22050;
  const s = new Shifter(rate, { pitch: 150, analysis: 'design' });
  assert.equal(s.pitch, 150);
  s.semitones = 12;
  assert.equal(s.pitch, 200);
  assert.equal(s.semitones, 12);
  s.pitch = 100;
  // At exactly 100 from the start of a stream the input comes back whole.
  const x = voice(rate, 0.5);
  const y = s.process(x);
  assert.equal(firstDifference(y.subarray(s.latency), x.subarray(0, x.length - s.latency)), null);
  assert.equal(String(s), "Shifter(rate=22050, pitch=100, channels=1, analysis='design')");
});

test('the plain build gives the SIMD build\'s samples', async () => {
  const plain = await tessivar.load({ simd: false });
  assert.equal(plain.kernels, 'plain');
  for (const [rate, analysis] of [[16000, 'design'], [44100, 'robust']]) {
    const x = voice(rate, 1.5);
    const a = shift(x, rate, { pitch: 135, analysis });
    const b = plain.shift(x, rate, { pitch: 135, analysis });
    assert.equal(firstDifference(a, b), null, `${rate} Hz ${analysis}`);
  }
});

test('outside Web Audio the node is refused with a TypeError', async () => {
  await assert.rejects(tessivar.TessivarNode.create({}), { name: 'TypeError', message: 'TessivarNode needs the Web Audio API (AudioWorkletNode)' });
});

test('the default analysis is the robust one', () => {
  assert.equal(new Shifter(8000).analysis, 'robust');
  const x = voice(8000, 1);
  const a = shift(x, 8000, { pitch: 150 });
  const b = shift(x, 8000, { pitch: 150, analysis: 'robust' });
  const c = shift(x, 8000, { pitch: 150, analysis: 'design' });
  assert.equal(firstDifference(a, b), null);
  assert.notEqual(firstDifference(a, c), null);
});
