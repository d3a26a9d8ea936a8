// What one render quantum (128 frames) costs the worklet's engine, call by
// call, in Node.js's V8 (as in Chromium's): the Shifter fed as the
// processor feeds its engines, into arrays of its own, over 60 s of a
// voice. Most calls only move samples through the engine's buffer; the one
// that completes an engine block (N frames) does the block's work, and
// that one must fit in a quantum's time (2.7 ms at 48 kHz) with room to
// spare.
//
//   node web/bench/quantum_cost.mjs     (after web/build.sh)
import { readFileSync } from 'node:fs';

import { decodeWav } from '../demo/wav.js';
import { Shifter, kernels } from '../lib/index.js';

const { channels: [voice], rate: voiceRate } = decodeWav(readFileSync(new URL('../../data/voice.wav', import.meta.url)));
console.log(`kernels ${kernels}; per 128-frame call, microseconds`);
console.log('rate   analysis  mean  p99   p99.9  max   quantum  (after the first second)');
for (const [rate, analysis] of [[48000, 'robust'], [48000, 'design'], [44100, 'robust'], [16000, 'robust']]) {
  // The recording held at its own samples, played at `rate`: only the
  // block sizes matter here, not the voice's pitch.
  const frames = 60 * rate;
  const x = Float32Array.from({ length: frames }, (_, i) => voice[Math.floor((i * voiceRate) / rate) % voice.length]);
  const s = new Shifter(rate, { semitones: 7, analysis });
  const out = new Float32Array(128);
  const times = new Float64Array(Math.floor(frames / 128));
  for (let k = 0; k < times.length; ++k) {
    const block = x.subarray(128 * k, 128 * k + 128);
    const t0 = performance.now();
    s.process(block, out);
    times[k] = performance.now() - t0;
  }
  const settled = times.slice(Math.ceil(rate / 128)).sort();
  const us = (v) => (1000 * v).toFixed(0).padStart(5);
  const mean = settled.reduce((a, b) => a + b, 0) / settled.length;
  const at = (q) => settled[Math.floor(settled.length * q)];
  console.log(`${String(rate).padEnd(6)} ${analysis.padEnd(9)} ${us(mean)} ${us(at(0.99))} ${us(at(0.999))}  ` +
    `${us(settled.at(-1))}  ${us((128 / rate) * 1000)}`);
  s.free();
}
