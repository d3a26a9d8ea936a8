// The AudioWorklet processor behind TessivarNode (node.js): one streaming
// engine per channel, in an engine instance of its own, made from the
// module the page compiled. Everything is reserved in the constructor:
// process() allocates nothing, in JavaScript or in the module's memory,
// so the module's memory never grows on the audio thread.
import { Engine, MAX_SEMITONES, MIN_SEMITONES } from './engine.js';

class TessivarProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return [{
      name: 'pitch', defaultValue: 0, minValue: MIN_SEMITONES, maxValue: MAX_SEMITONES, automationRate: 'k-rate',
    }];
  }

  constructor(options) {
    super();
    const { module, kernels, analysis, channels, semitones } = options.processorOptions;
    const engine = Engine.createSync(module, kernels);
    const x = engine.exports;
    this.x = x;
    this.engine = engine;
    this.semitones = semitones;
    const ratio = x.tv_ratio_from_semitones(semitones);
    this.shifters = [];
    this.buffers = [];
    for (let c = 0; c < channels; ++c) {
      const s = x.tv_shifter_new(sampleRate, ratio, analysis);
      if (s === 0) throw new RangeError('tessivar: no memory for the engine');
      this.shifters.push(s);
      this.buffers.push(engine.allocFloats(128));
    }
    this.viewFrames = 0;
    this.views = null;
    this.makeViews(128);
    this.memoryAtStart = engine.memory.buffer;
    this.quanta = 0;
    this.port.onmessage = (event) => {
      if (event.data === 'stats') {
        this.port.postMessage({
          type: 'stats', quanta: this.quanta, memoryBytes: engine.memory.buffer.byteLength,
          memoryGrew: engine.memory.buffer !== this.memoryAtStart,
        });
      }
    };
    this.port.postMessage({ type: 'ready', latency: x.tv_shifter_latency(this.shifters[0]), kernels });
  }

  makeViews(frames) {
    // Render quanta are 128 frames; a runtime that renders more at a time
    // gets views (and buffers) of its length once, on its first call.
    if (frames > 128 && this.viewFrames < frames) {
      for (let c = 0; c < this.buffers.length; ++c) {
        this.engine.free(this.buffers[c]);
        this.buffers[c] = this.engine.allocFloats(frames);
      }
      this.memoryAtStart = this.engine.memory.buffer;
    }
    this.views = this.buffers.map((at) => this.engine.floats(at, frames));
    this.viewFrames = frames;
  }

  process(inputs, outputs, parameters) {
    const input = inputs[0];
    const output = outputs[0];
    const frames = output[0].length;
    if (frames !== this.viewFrames) this.makeViews(frames);
    const semitones = parameters.pitch[0];
    if (semitones !== this.semitones) {
      this.semitones = semitones;
      // The engine's conversion, as the API's; the engine holds the ratio to
      // its range, which the parameter's ends round to.
      const ratio = this.x.tv_ratio_from_semitones(semitones);
      for (let c = 0; c < this.shifters.length; ++c) this.x.tv_shifter_set_pitch(this.shifters[c], ratio);
    }
    for (let c = 0; c < this.shifters.length; ++c) {
      const view = this.views[c];
      const at = this.buffers[c];
      if (input.length > 0) {
        // A channel the input lacks is silence (the node's channel count
        // mode is explicit, so a connected input has them all).
        if (c < input.length) view.set(input[c]);
        else view.fill(0);
        this.x.tv_shifter_process(this.shifters[c], at, at, frames);
      } else {
        this.x.tv_shifter_process(this.shifters[c], 0, at, frames);
      }
      output[c].set(view);
    }
    ++this.quanta;
    return true;
  }
}

registerProcessor('tessivar', TessivarProcessor);
