// Tessivar for JavaScript: change the pitch of a voice, keeping its timing
// and its formants, in Node.js and in browsers.
//
//   import { shift, Shifter, TessivarNode } from 'tessivar';
//   const [higher] = shift([voice], 44100, { semitones: 7 });
//
// Audio is a Float32Array per channel (or one Float32Array for mono).
// Pitch is in percent of the input's (33 to 250; 100 passes the audio
// through unchanged, bit for bit) or in semitones (a ratio of 2^(s/12)),
// each converted by the engine's own conversion.
// The analysis, how the voice's periods are measured, is 'robust' (the
// default: a YIN period tracker with a voicing decision, for low voices,
// telephone speech and noisy recordings) or 'design' (the plug-in's own).
// Each channel is shifted by an engine of its own, so a stereo image stays.
// The samples are the native engine's for the same input, pitch and
// analysis (docs/web.md says where the native build's flushing of subnormal
// numbers to zero parts them).
//
// The module loads its WebAssembly engine when it is imported (top-level
// await): the SIMD128 build where the runtime has SIMD, else the plain one.
import { Engine, EngineError, compileEngine } from './engine.js';

export { EngineError };

/** The package's version (that of the engine it carries). */
export const VERSION = '5.0.0';

const ANALYSES = { design: 0, robust: 1 };
const DEFAULT_ANALYSIS = 'robust';
const MAX_CHANNELS = 64;
// Frames per channel moved through the module's memory at a time: the
// scratch stays small however long the signal is.
const CHUNK = 16384;

function typeName(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'Array';
  if (typeof value === 'object') return value.constructor?.name ?? 'object';
  return typeof value;
}

function numberText(v) {
  return Number.isFinite(v) ? String(Math.round(v * 1e6) / 1e6) : String(v);
}

/** Makes the API over one instance of the engine. */
function api(engine) {
  const x = engine.exports;
  const MIN_RATE = engine.minRate;
  const MAX_RATE = engine.maxRate;
  const MIN_PITCH = engine.minPitch;
  const MAX_PITCH = engine.maxPitch;
  const MIN_SEMITONES = 12 * Math.log2(MIN_PITCH / 100);
  const MAX_SEMITONES = 12 * Math.log2(MAX_PITCH / 100);

  function checkedRate(rate) {
    if (typeof rate !== 'number') throw new TypeError(`rate must be a whole number of Hz, not ${typeName(rate)}`);
    if (!Number.isInteger(rate)) throw new RangeError(`rate ${rate} is not a whole number of Hz`);
    if (rate < MIN_RATE || rate > MAX_RATE) {
      throw new RangeError(`rate ${rate} Hz is outside ${MIN_RATE} to ${MAX_RATE} Hz`);
    }
    return rate;
  }

  function checkedPercent(pitch) {
    if (typeof pitch !== 'number') throw new TypeError(`pitch must be a number (percent), not ${typeName(pitch)}`);
    if (!(pitch >= MIN_PITCH && pitch <= MAX_PITCH)) {
      throw new RangeError(`pitch ${pitch} is outside ${MIN_PITCH} to ${MAX_PITCH} (percent)`);
    }
    return pitch;
  }

  function percentOfSemitones(semitones) {
    if (typeof semitones !== 'number') throw new TypeError(`semitones must be a number, not ${typeName(semitones)}`);
    const percent = Number.isFinite(semitones) && Math.abs(semitones) < 1000 ? 100 * 2 ** (semitones / 12) : NaN;
    if (!(percent >= MIN_PITCH && percent <= MAX_PITCH)) {
      throw new RangeError(`semitones ${semitones} is outside ${MIN_SEMITONES.toFixed(2)} to +${MAX_SEMITONES.toFixed(2)} ` +
        `(a pitch of ${MIN_PITCH} to ${MAX_PITCH} percent)`);
    }
    return percent;
  }

  function checkedOptions(options, where) {
    if (options === undefined) return {};
    if (options === null || typeof options !== 'object' || Array.isArray(options)) {
      throw new TypeError(`${where} options must be an object, not ${typeName(options)}`);
    }
    return options;
  }

  // { percent, ratio }: the ratio by the engine's own conversion of the
  // way the pitch was said, as every other door converts it.
  const ofPercent = (percent) => ({ percent, ratio: x.tv_ratio_from_percent(percent) });
  const ofSemitones = (semitones) => ({
    percent: percentOfSemitones(semitones), ratio: x.tv_ratio_from_semitones(semitones),
  });

  function pitchFrom(options, required) {
    const { pitch, semitones } = options;
    if (pitch !== undefined && semitones !== undefined) throw new TypeError('give pitch or semitones, not both');
    if (semitones !== undefined) return ofSemitones(semitones);
    if (pitch === undefined) {
      if (required) throw new TypeError('give pitch (percent) or semitones');
      return ofPercent(100);
    }
    return ofPercent(checkedPercent(pitch));
  }

  function checkedAnalysis(analysis) {
    if (analysis === undefined) return DEFAULT_ANALYSIS;
    if (typeof analysis !== 'string') {
      throw new TypeError(`analysis must be 'design' or 'robust', not ${typeName(analysis)}`);
    }
    if (!(analysis in ANALYSES)) throw new RangeError(`analysis '${analysis}' is neither 'design' nor 'robust'`);
    return analysis;
  }

  // The channels of `audio` (a Float32Array, or an array of them, one per
  // channel, of one length), checked; `channels` the count wanted, or 0.
  function checkedAudio(audio, name, channels) {
    const mono = audio instanceof Float32Array;
    if (!mono && !Array.isArray(audio)) {
      throw new TypeError(`${name} must be a Float32Array or an array of them (one per channel), not ${typeName(audio)}`);
    }
    const lanes = mono ? [audio] : audio;
    if (lanes.length === 0) throw new RangeError(`${name} has no channels`);
    if (channels === 0 && lanes.length > MAX_CHANNELS) {
      throw new RangeError(`${name} has ${lanes.length} channels; tessivar takes 1 to ${MAX_CHANNELS}`);
    }
    if (channels !== 0 && lanes.length !== channels) {
      throw new RangeError(`${name} has ${lanes.length} channel${lanes.length === 1 ? '' : 's'}; ` +
        `this Shifter was made for ${channels}`);
    }
    lanes.forEach((lane, c) => {
      if (!(lane instanceof Float32Array)) {
        const hint = ArrayBuffer.isView(lane) || Array.isArray(lane) ? ': convert it with Float32Array.from()' : '';
        throw new TypeError(`${mono ? name : `${name}[${c}]`} must be a Float32Array, not ${typeName(lane)}${hint}`);
      }
      if (lane.length !== lanes[0].length) {
        throw new RangeError(`${name}[${c}] has ${lane.length} frames, ${name}[0] ${lanes[0].length}: ` +
          'channels must be of one length');
      }
    });
    for (let c = 0; c < lanes.length; ++c) {
      const lane = lanes[c];
      for (let i = 0; i < lane.length; ++i) {
        if (!Number.isFinite(lane[i])) {
          throw new RangeError(`${mono ? name : `${name}[${c}]`} has a non-finite sample (${lane[i]}) at frame ${i}; ` +
            'replace such samples first');
        }
      }
    }
    return { lanes, mono };
  }

  /**
   * Returns `audio` with its pitch changed, as long as it and aligned with
   * it (the engine's delay compensated): the samples of the native command
   * line for the same input. Runs on this thread, on the offline engine.
   */
  function shift(audio, rate, options) {
    const { lanes, mono } = checkedAudio(audio, 'samples', 0);
    checkedRate(rate);
    options = checkedOptions(options, 'shift');
    const { ratio } = pitchFrom(options, true);
    const analysis = ANALYSES[checkedAnalysis(options.analysis)];
    const frames = lanes[0].length;
    const results = [];
    const chunk = engine.allocFloats(CHUNK);
    try {
      for (const lane of lanes) {
        const out = new Float32Array(frames);
        const shifter = x.tv_offline_new(rate, ratio, analysis);
        if (shifter === 0) throw new RangeError('tessivar: no memory for the engine');
        try {
          let done = 0;
          const collect = () => {
            for (let got; done < frames && (got = x.tv_offline_read(shifter, chunk, Math.min(CHUNK, frames - done))) > 0;
              done += got) {
              out.set(engine.floats(chunk, got), done);
            }
          };
          for (let at = 0; at < frames; at += CHUNK) {
            const length = Math.min(CHUNK, frames - at);
            engine.floats(chunk, length).set(lane.subarray(at, at + length));
            x.tv_offline_write(shifter, chunk, length);
            collect();
          }
          x.tv_offline_finish(shifter);
          collect();
        } finally {
          x.tv_offline_delete(shifter);
        }
        results.push(out);
      }
    } finally {
      engine.free(chunk);
    }
    return mono ? results[0] : results;
  }

  // Engines that a Shifter left to the collector are freed with it.
  const unreleased = typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry(({ engines, scratch }) => {
      for (const s of engines) x.tv_shifter_delete(s);
      engine.free(scratch);
    })
    : null;

  /**
   * A pitch shifter for a stream, fed block by block: output frame t is
   * the processed input frame t - latency.
   */
  class Shifter {
    #rate;
    #percent;
    #analysis;
    #state;

    constructor(rate, options) {
      this.#rate = checkedRate(rate);
      options = checkedOptions(options, 'Shifter');
      const pitch = pitchFrom(options, false);
      this.#percent = pitch.percent;
      this.#analysis = checkedAnalysis(options.analysis);
      const channels = options.channels ?? 1;
      if (typeof channels !== 'number') throw new TypeError(`channels must be a whole number, not ${typeName(channels)}`);
      if (!Number.isInteger(channels) || channels < 1 || channels > MAX_CHANNELS) {
        throw new RangeError(`channels ${channels} is outside 1 to ${MAX_CHANNELS}`);
      }
      const engines = [];
      const scratch = engine.allocFloats(CHUNK);
      const state = { engines, scratch };
      try {
        for (let c = 0; c < channels; ++c) {
          const s = x.tv_shifter_new(rate, pitch.ratio, ANALYSES[this.#analysis]);
          if (s === 0) throw new RangeError('tessivar: no memory for the engine');
          engines.push(s);
        }
      } catch (e) {
        for (const s of engines) x.tv_shifter_delete(s);
        engine.free(scratch);
        throw e;
      }
      this.#state = state;
      unreleased?.register(this, state, this);
    }

    #live() {
      if (!this.#state) throw new TypeError('this Shifter has been freed');
      return this.#state;
    }

    /** Sample rate in Hz. */
    get rate() { return this.#rate; }
    /** Channels per block: a Float32Array (for 1) or an array of this many. */
    get channels() { return this.#live().engines.length; }
    /** 'design' or 'robust'; fixed for the Shifter's life. */
    get analysis() { return this.#analysis; }
    /** Frames from an input frame to its output: 5N + 1, N = floor(rate * 1024 / 44100). */
    get latency() { return x.tv_shifter_latency(this.#live().engines[0]); }

    /** Output pitch in percent of the input's; a new one acts from the engine's next block, without a click. */
    get pitch() { return this.#percent; }
    set pitch(pitch) { this.#setPitch(ofPercent(checkedPercent(pitch))); }
    /** The pitch as an interval in semitones; settable like pitch. */
    get semitones() { return 12 * Math.log2(this.#percent / 100); }
    set semitones(semitones) { this.#setPitch(ofSemitones(semitones)); }

    #setPitch({ percent, ratio }) {
      for (const s of this.#live().engines) x.tv_shifter_set_pitch(s, ratio);
      this.#percent = percent;
    }

    /**
     * Shifts the next block and returns as many frames, `latency` behind
     * the input, in new arrays shaped as the block. With `output` (arrays
     * of the block's shape) writes there instead and returns it, allocating
     * nothing. A refused block leaves the stream as it was.
     */
    process(block, output) {
      const { engines } = this.#live();
      const { lanes, mono } = checkedAudio(block, 'block', engines.length);
      const frames = lanes[0].length;
      let outs;
      if (output === undefined) {
        outs = lanes.map(() => new Float32Array(frames));
      } else {
        outs = output instanceof Float32Array ? [output] : output;
        if (!Array.isArray(outs) || outs.length !== lanes.length ||
            outs.some((o) => !(o instanceof Float32Array) || o.length !== frames)) {
          throw new TypeError(`output must have the block's shape: ${lanes.length} Float32Array of ${frames} frames`);
        }
      }
      this.#pump(lanes, outs, frames);
      return output !== undefined ? output : mono ? outs[0] : outs;
    }

    /**
     * Returns the stream's last `latency` frames (the engine fed silence)
     * and starts a new stream, at the current pitch.
     */
    flush() {
      const { engines } = this.#live();
      const frames = this.latency;
      const outs = engines.map(() => new Float32Array(frames));
      this.#pump(null, outs, frames);
      for (const s of engines) x.tv_shifter_reset(s);
      return engines.length === 1 ? outs[0] : outs;
    }

    /** Drops the stream's state without its tail; the pitch stays. */
    reset() {
      for (const s of this.#live().engines) x.tv_shifter_reset(s);
    }

    /** Frees the engines now rather than when the Shifter is collected. */
    free() {
      if (!this.#state) return;
      unreleased?.unregister(this);
      for (const s of this.#state.engines) x.tv_shifter_delete(s);
      engine.free(this.#state.scratch);
      this.#state = null;
    }

    #pump(lanes, outs, frames) {
      const { engines, scratch } = this.#state;
      for (let at = 0; at < frames; at += CHUNK) {
        const length = Math.min(CHUNK, frames - at);
        const view = engine.floats(scratch, length);
        engines.forEach((s, c) => {
          if (lanes) {
            view.set(lanes[c].subarray(at, at + length));
            x.tv_shifter_process(s, scratch, scratch, length);
          } else {
            x.tv_shifter_process(s, 0, scratch, length);
          }
          outs[c].set(view, at);
        });
      }
    }

    toString() {
      return `Shifter(rate=${this.#rate}, pitch=${numberText(this.#percent)}, channels=${this.channels}, ` +
        `analysis='${this.#analysis}')`;
    }
  }

  /**
   * The pitch contour of a mono signal as the engine's period measurement
   * sees it (the one `tessivar inspect` draws): every engine block, the
   * middle of its window in seconds and the fundamental in Hz (0 where
   * nothing was measured: silence, or unvoiced with the robust analysis).
   */
  function contour(samples, rate, options) {
    if (!(samples instanceof Float32Array)) {
      throw new TypeError(`samples must be a Float32Array (one channel), not ${typeName(samples)}`);
    }
    checkedRate(rate);
    options = checkedOptions(options, 'contour');
    const analysis = ANALYSES[checkedAnalysis(options.analysis)];
    checkedAudio(samples, 'samples', 1);
    const at = engine.allocFloats(Math.max(samples.length, 1));
    let measured = 0;
    try {
      engine.floats(at, samples.length).set(samples);
      measured = x.tv_contour_new(at, samples.length, rate, analysis);
      if (measured === 0) throw new RangeError('tessivar: no memory for the contour');
      const windows = x.tv_contour_windows(measured);
      const read = (p) => new Float64Array(engine.memory.buffer, p, windows).slice();
      return {
        times: read(x.tv_contour_times(measured)), f0: read(x.tv_contour_f0(measured)),
        seconds: x.tv_contour_seconds(measured),
      };
    } finally {
      if (measured) x.tv_contour_delete(measured);
      engine.free(at);
    }
  }

  return {
    shift, Shifter, contour, MIN_RATE, MAX_RATE, MIN_PITCH, MAX_PITCH, MIN_SEMITONES, MAX_SEMITONES,
    kernels: engine.kernels, engine,
  };
}

/**
 * The whole API over an engine of its own: { shift, Shifter, kernels, ... }.
 * `simd: false` takes the plain build where SIMD128 would run (to compare
 * the two); the module's own exports use the SIMD build where it runs.
 */
export async function load(options = {}) {
  const { module, kernels } = await compileEngine(options);
  return api(await Engine.create(module, kernels));
}

const standard = await load();

export const {
  shift, Shifter, contour, MIN_RATE, MAX_RATE, MIN_PITCH, MAX_PITCH, MIN_SEMITONES, MAX_SEMITONES, kernels,
} = standard;

export { TessivarNode } from './node.js';
