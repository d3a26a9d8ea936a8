// The WebAssembly engine against the native one, on the bundled recording
// resampled to rates across the engine's range, with both analyses.
//
// The native engine sets the processor to flush subnormal numbers to zero
// (for speed); WebAssembly has no such mode and keeps them. Built to keep
// them too (web/reference/shift_floats.cpp), the native engine gives the
// WebAssembly engine's samples bit for bit: the same IEEE operations in the
// same order, and the math library's results the same where the engine
// uses them. Against the command line itself the samples differ only
// where a filter decays into digital silence, below 2^-100 (about
// -600 dB).
//
// Needs the native build (build/linux, or TESSIVAR_NATIVE_BIN: the
// command line and tessivar_shift_floats) and sox.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import test from 'node:test';

import { decodeWav } from '../demo/wav.js';
import * as tessivar from '../lib/index.js';

const top = fileURLToPath(new URL('../../', import.meta.url));
const bin = process.env.TESSIVAR_NATIVE_BIN ?? join(top, 'build/linux/bin');
const TINY = 2 ** -100;

// The lowest to the highest rate the engine takes, the common ones, and
// 48928 Hz, one of the rates where emscripten's exp() and glibc's differ in
// the last bit of the robust analysis's spectrum memory.
const CASES = [
  [4000, 'design', 150], [8000, 'robust', 67], [11025, 'design', 200], [16000, 'robust', 125],
  [22050, 'design', 150], [22050, 'robust', 150], [32000, 'design', 80], [44100, 'design', 150],
  [44100, 'robust', 150], [48000, 'robust', 40], [48928, 'robust', 150], [96000, 'design', 240],
  [192000, 'robust', 90], [192000, 'design', 33],
];

const dir = mkdtempSync(join(tmpdir(), 'tessivar-web-'));
test.after(() => rmSync(dir, { recursive: true, force: true }));

const inputs = new Map();
function input(rate) {
  if (!inputs.has(rate)) {
    const wav = join(dir, `in-${rate}.wav`);
    execFileSync('sox', [join(top, 'data/voice.wav'), '-e', 'floating-point', '-b', '32', wav, 'rate', String(rate)]);
    inputs.set(rate, { wav, samples: decodeWav(readFileSync(wav)).channels[0] });
  }
  return inputs.get(rate);
}

function firstDifference(got, want, tolerated = 0) {
  if (got.length !== want.length) return `${got.length} frames, native ${want.length}`;
  for (let i = 0; i < got.length; ++i) {
    if (Object.is(got[i], want[i])) continue;
    if (Math.abs(got[i]) < tolerated && Math.abs(want[i]) < tolerated) continue;
    return `frame ${i}: ${got[i]}, native ${want[i]}`;
  }
  return null;
}

test('both WebAssembly builds give the native engine\'s samples bit for bit, subnormals kept', async () => {
  const plain = await tessivar.load({ simd: false });
  for (const [rate, analysis, pitch] of CASES) {
    const { samples } = input(rate);
    const out = execFileSync(join(bin, 'tessivar_shift_floats'), [String(rate), String(pitch), analysis],
      { input: new Uint8Array(samples.buffer), maxBuffer: 1 << 30 });
    const want = new Float32Array(out.buffer, out.byteOffset, out.byteLength / 4);
    const where = `${rate} Hz, ${analysis}, pitch ${pitch}`;
    assert.equal(firstDifference(tessivar.shift(samples, rate, { pitch, analysis }), want), null, `SIMD build, ${where}`);
    if (rate <= 22050) assert.equal(firstDifference(plain.shift(samples, rate, { pitch, analysis }), want), null, `plain build, ${where}`);
  }
});

test('against the command line, only samples below 2^-100 differ', () => {
  for (const [rate, pitch] of [[8000, 150], [22050, 70], [44100, 150], [96000, 200]]) {
    const { wav, samples } = input(rate);
    const output = join(dir, `out-${rate}-${pitch}.wav`);
    execFileSync(join(bin, 'tessivar'), ['process', wav, output, '--pitch', String(pitch), '--analysis', 'design',
      '--encoding', 'float', '--quiet']);
    const want = decodeWav(readFileSync(output)).channels[0];
    assert.equal(firstDifference(tessivar.shift(samples, rate, { pitch, analysis: 'design' }), want, TINY), null,
      `${rate} Hz, pitch ${pitch}`);
  }
});
