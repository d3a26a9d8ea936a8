// TessivarNode: the pitch shifter as a Web Audio node, an AudioWorkletNode
// whose processor (processor.js, loaded as tessivar-processor.js with the
// engine loader in the same file) runs one streaming engine per channel on
// the audio thread. Made by `await TessivarNode.create(context, options)`,
// which compiles the engine once per page and adds the processor once per
// context.
import { MAX_SEMITONES, MIN_SEMITONES, compileEngine } from './engine.js';

const ANALYSES = { design: 0, robust: 1 };

// Outside the Web Audio API (Node.js) the class exists, so that the module
// loads everywhere, but cannot be made.
const Base = typeof AudioWorkletNode === 'function' ? AudioWorkletNode : class {
  constructor() {
    throw new TypeError('TessivarNode needs the Web Audio API (AudioWorkletNode)');
  }
};

let compiled = null;
const added = new WeakMap();

function typeName(value) {
  if (value === null) return 'null';
  if (typeof value === 'object') return value.constructor?.name ?? 'object';
  return typeof value;
}

function checked(context, options) {
  if (typeof BaseAudioContext !== 'function') {
    throw new TypeError('TessivarNode needs the Web Audio API (AudioWorkletNode)');
  }
  if (!(context instanceof BaseAudioContext)) {
    throw new TypeError(`context must be an AudioContext or OfflineAudioContext, not ${typeName(context)}`);
  }
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError(`TessivarNode options must be an object, not ${typeName(options)}`);
  }
  const rate = context.sampleRate;
  if (!Number.isInteger(rate) || rate < 4000 || rate > 192000) {
    throw new RangeError(`the context's sample rate ${rate} Hz is outside 4000 to 192000 Hz`);
  }
  const { analysis = 'robust', channels = 1, semitones = 0 } = options;
  if (typeof analysis !== 'string') {
    throw new TypeError(`analysis must be 'design' or 'robust', not ${typeName(analysis)}`);
  }
  if (!(analysis in ANALYSES)) throw new RangeError(`analysis '${analysis}' is neither 'design' nor 'robust'`);
  if (typeof channels !== 'number') throw new TypeError(`channels must be 1 or 2, not ${typeName(channels)}`);
  if (channels !== 1 && channels !== 2) throw new RangeError(`channels ${channels} is neither 1 nor 2`);
  if (typeof semitones !== 'number') throw new TypeError(`semitones must be a number, not ${typeName(semitones)}`);
  if (!(semitones >= MIN_SEMITONES && semitones <= MAX_SEMITONES)) {
    throw new RangeError(`semitones ${semitones} is outside ${MIN_SEMITONES.toFixed(2)} to +${MAX_SEMITONES.toFixed(2)}`);
  }
  return { analysis, channels, semitones };
}

export class TessivarNode extends Base {
  /**
   * A node on `context` (an AudioContext or OfflineAudioContext at 4000 to
   * 192000 Hz). Options: analysis ('robust', the default, or 'design'),
   * channels (1, the default, or 2: one engine each) and semitones (the
   * pitch parameter's first value, 0 by default).
   */
  static async create(context, options = {}) {
    const { analysis, channels, semitones } = checked(context, options);
    // A failed load is tried again by the next create, not kept.
    compiled ??= compileEngine().catch((e) => {
      compiled = null;
      throw e;
    });
    const { module, kernels } = await compiled;
    if (!added.has(context)) {
      added.set(context, context.audioWorklet.addModule(new URL('./tessivar-processor.js', import.meta.url)).catch((e) => {
        added.delete(context);
        throw e;
      }));
    }
    await added.get(context);
    const node = new TessivarNode(context, 'tessivar', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [channels],
      channelCount: channels,
      channelCountMode: 'explicit',
      channelInterpretation: 'speakers',
      parameterData: { pitch: semitones },
      processorOptions: { module, kernels, analysis: ANALYSES[analysis], channels, semitones },
    });
    await new Promise((resolve, reject) => {
      node.onprocessorerror = (event) => reject(new Error(`tessivar: the processor failed: ${event.message ?? event}`));
      node.port.onmessage = (event) => {
        if (event.data?.type !== 'ready') return;
        node.#latency = event.data.latency;
        resolve();
      };
    });
    node.port.onmessage = null;
    node.#analysis = analysis;
    node.#kernels = kernels;
    return node;
  }

  #latency = 0;
  #analysis = 'robust';
  #kernels = 'plain';

  /** The pitch in semitones (k-rate; 0 passes the input through, bit for bit). */
  get pitch() { return this.parameters.get('pitch'); }
  /** Frames from an input frame to its output: 5N + 1, N = floor(rate * 1024 / 44100). */
  get latency() { return this.#latency; }
  /** The latency in seconds. */
  get latencySeconds() { return this.#latency / this.context.sampleRate; }
  /** 'design' or 'robust'; fixed for the node's life. */
  get analysis() { return this.#analysis; }
  /** The engine build running: 'simd128' or 'plain'. */
  get kernels() { return this.#kernels; }

  /** For tests: the processor's render calls and whether its engine's memory grew since it was made. */
  stats() {
    return new Promise((resolve) => {
      const previous = this.port.onmessage;
      this.port.onmessage = (event) => {
        if (event.data?.type !== 'stats') return;
        this.port.onmessage = previous;
        resolve(event.data);
      };
      this.port.postMessage('stats');
    });
  }
}
