// Tessivar: a voice pitch shifter that keeps timing and formants.
/// <reference lib="dom" />

/** How the voice's periods are measured. 'robust' (the default) tracks the
 * period with a voicing decision, for low voices, telephone speech and noisy
 * recordings; 'design' is the plug-in's own detector. */
export type Analysis = 'design' | 'robust';

/** Audio: one Float32Array (mono) or one per channel, all of one length. */
export type Audio = Float32Array | Float32Array[];

export interface PitchOptions {
  /** Output pitch in percent of the input's, MIN_PITCH (33) to MAX_PITCH (250);
   * 100 passes the audio through unchanged, bit for bit. */
  pitch?: number;
  /** Instead of pitch: the interval, MIN_SEMITONES to MAX_SEMITONES (about
   * -19.19 to +15.86); the pitch is then 100 * 2^(semitones / 12) percent. */
  semitones?: number;
  /** Default 'robust'. */
  analysis?: Analysis;
}

export interface ShifterOptions extends PitchOptions {
  /** Channels per block, 1 (the default) to 64; each gets an engine of its own. */
  channels?: number;
}

/** The package's version. */
export const VERSION: string;
/** Sample rates the engine takes, in Hz (whole numbers). */
export const MIN_RATE: number;
export const MAX_RATE: number;
/** The pitch range in percent, and in semitones. */
export const MIN_PITCH: number;
export const MAX_PITCH: number;
export const MIN_SEMITONES: number;
export const MAX_SEMITONES: number;
/** The WebAssembly build this module runs: SIMD128 kernels or plain ones (the same samples). */
export const kernels: 'simd128' | 'plain';

/**
 * Returns `samples` with the pitch changed, of the same shape, as long as
 * the input and aligned with it: the samples of the native `tessivar
 * process` for the same input, pitch and analysis. Runs on the calling
 * thread.
 * @throws TypeError for a wrong type or a missing or doubled pitch;
 *   RangeError for a rate, pitch or analysis out of range, channels of
 *   unequal length, or a sample that is NaN or infinite.
 */
export function shift(samples: Float32Array, rate: number, options: PitchOptions): Float32Array;
export function shift(samples: Float32Array[], rate: number, options: PitchOptions): Float32Array[];

/** A pitch contour: every engine block (N = floor(rate * 1024 / 44100) frames). */
export interface Contour {
  /** Seconds: the middle of each measured window of 3N frames. */
  times: Float64Array;
  /** Hz; 0 where nothing was measured (silence; unvoiced with the robust analysis). */
  f0: Float64Array;
  /** The signal's length in seconds. */
  seconds: number;
}

/**
 * The pitch contour of a mono signal as the engine's period measurement sees
 * it: the one `tessivar inspect` draws. The design's analysis has no voicing
 * decision (every window not silent gets a period); windows more than 50 dB
 * below the loudest are silence.
 */
export function contour(samples: Float32Array, rate: number, options?: { analysis?: Analysis }): Contour;

/** A pitch shifter for a stream: output frame t is input frame t - latency. */
export class Shifter {
  /** `rate` in Hz, MIN_RATE to MAX_RATE; pitch 100 unless given. */
  constructor(rate: number, options?: ShifterOptions);
  readonly rate: number;
  readonly channels: number;
  readonly analysis: Analysis;
  /** Frames from an input frame to its output: 5N + 1, N = floor(rate * 1024 / 44100). */
  readonly latency: number;
  /** Percent; a change acts from the engine's next block, without a click. */
  pitch: number;
  /** The pitch as an interval. */
  semitones: number;
  /** Shifts the next block (any length); returns as many frames, `latency` behind.
   * With `output` (of the block's shape) writes there and allocates nothing. */
  process(block: Float32Array, output?: Float32Array): Float32Array;
  process(block: Float32Array[], output?: Float32Array[]): Float32Array[];
  /** The last `latency` frames; then the Shifter starts a new stream. */
  flush(): Float32Array | Float32Array[];
  /** Drops the stream without its tail. */
  reset(): void;
  /** Frees the engines now (else when the Shifter is collected). */
  free(): void;
}

export interface LoadOptions {
  /** false: the plain build even where SIMD128 runs. */
  simd?: boolean;
}

/** The API over an engine instance of its own. */
export interface Tessivar {
  shift: typeof shift;
  Shifter: typeof Shifter;
  contour: typeof contour;
  MIN_RATE: number;
  MAX_RATE: number;
  MIN_PITCH: number;
  MAX_PITCH: number;
  MIN_SEMITONES: number;
  MAX_SEMITONES: number;
  kernels: 'simd128' | 'plain';
}
export function load(options?: LoadOptions): Promise<Tessivar>;

/** The engine stopped inside the WebAssembly module (out of memory). */
export class EngineError extends Error {}

export interface TessivarNodeOptions {
  /** Default 'robust'; fixed for the node's life. */
  analysis?: Analysis;
  /** 1 (the default) or 2; one engine per channel. */
  channels?: 1 | 2;
  /** The pitch parameter's first value, default 0. */
  semitones?: number;
}

/** The pitch shifter as a Web Audio node (an AudioWorkletNode). */
export class TessivarNode extends AudioWorkletNode {
  /** On an AudioContext or OfflineAudioContext at MIN_RATE to MAX_RATE Hz. */
  static create(context: BaseAudioContext, options?: TessivarNodeOptions): Promise<TessivarNode>;
  private constructor();
  /** Semitones, k-rate, MIN_SEMITONES to MAX_SEMITONES; 0 passes the input through. */
  readonly pitch: AudioParam;
  /** Frames from an input frame to its output. */
  readonly latency: number;
  readonly latencySeconds: number;
  readonly analysis: Analysis;
  readonly kernels: 'simd128' | 'plain';
  /** The processor's render calls so far and whether its engine's memory grew since it was made. */
  stats(): Promise<{ quanta: number; memoryBytes: number; memoryGrew: boolean }>;
}
