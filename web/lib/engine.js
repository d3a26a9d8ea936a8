// The WebAssembly engine and the little it needs from its host: shared by
// the API (index.js) in Node.js and on a page, and by the AudioWorklet
// processor (processor.js), which gets the compiled module from the page and
// instantiates it synchronously.
//
// Two builds of one engine: tessivar-simd.wasm runs the four-lane kernels on
// SIMD128, tessivar.wasm on plain lanes; both give the same samples, so the
// choice is speed only, made by asking the runtime whether it validates a
// SIMD instruction.

// (func (result v128) v128.const 0): valid exactly where SIMD128 is.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, 0x03, 0x02, 0x01, 0x00,
  0x0a, 0x16, 0x01, 0x14, 0x00, 0xfd, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x0b,
]);

// The pitch range in semitones: the engine's 33 to 250 percent. Written
// out because an AudioWorklet's parameter descriptors are read before any
// engine exists; the tests hold them to the engine's.
export const MIN_SEMITONES = 12 * Math.log2(0.33);
export const MAX_SEMITONES = 12 * Math.log2(2.5);

/** Whether this runtime runs WebAssembly SIMD128. */
export function simdSupported() {
  return typeof WebAssembly === 'object' && WebAssembly.validate(SIMD_PROBE);
}

function isNodeFile(url) {
  return url.protocol === 'file:' && typeof process === 'object' && typeof process.versions?.node === 'string';
}

async function compileFrom(url) {
  if (isNodeFile(url)) {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`tessivar: cannot load ${url.href}: HTTP ${response.status}`);
  // Streaming compilation needs the server to say application/wasm; the
  // bytes compile the same either way.
  if (typeof WebAssembly.compileStreaming === 'function' &&
      (response.headers.get('content-type') || '').startsWith('application/wasm')) {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

/**
 * Compiles the engine for this runtime: the SIMD128 build where it runs,
 * else the plain one (`simd: false` asks for the plain one anyway).
 * Resolves to { module, kernels } with kernels 'simd128' or 'plain'.
 */
export async function compileEngine({ simd = simdSupported() } = {}) {
  // Both addresses are written out whole, so that bundlers see the two
  // files as assets of this module.
  const url = simd ? new URL('./tessivar-simd.wasm', import.meta.url) : new URL('./tessivar.wasm', import.meta.url);
  return { module: await compileFrom(url), kernels: simd ? 'simd128' : 'plain' };
}

/** The engine's failure, or a bug of ours: a trap inside the module. */
export class EngineError extends Error {}

/**
 * An instance of the compiled engine with typed views on its memory. The
 * imports are the host services the C++ runtime links: a clock (the
 * offline engine's thread pool asks it, which on one thread it never waits
 * on), the end of the process (only on an engine failure) and word of
 * memory growth (views are made anew after any call that may grow it).
 */
export class Engine {
  /** On a page's main thread or in Node.js. */
  static async create(module, kernels) {
    const box = {};
    return new Engine(await WebAssembly.instantiate(module, imports(box)), kernels, box);
  }

  /** Where waiting is no option (an AudioWorklet's constructor). */
  static createSync(module, kernels) {
    const box = {};
    return new Engine(new WebAssembly.Instance(module, imports(box)), kernels, box);
  }

  constructor(instance, kernels, box) {
    this.exports = instance.exports;
    this.kernels = kernels;
    this.memory = this.exports.memory;
    box.memory = this.memory;
    this.exports._initialize();
    this.minRate = this.exports.tv_min_rate();
    this.maxRate = this.exports.tv_max_rate();
    this.minPitch = this.exports.tv_min_pitch();
    this.maxPitch = this.exports.tv_max_pitch();
  }

  /** `count` floats of the module's memory: returns their address. */
  allocFloats(count) {
    const at = this.exports.tv_alloc_floats(count);
    if (at === 0) throw new RangeError(`tessivar: no memory for ${count} samples`);
    return at;
  }

  free(at) {
    this.exports.tv_free(at);
  }

  /** A view of `count` floats at `at`; valid until the memory next grows. */
  floats(at, count) {
    return new Float32Array(this.memory.buffer, at, count);
  }
}

function imports(box) {
  const now = typeof performance === 'object' ? () => performance.now() : () => Date.now();
  return {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      clock_time_get(_id, _precision, out) {
        new DataView(box.memory.buffer).setBigUint64(out, BigInt(Math.round(now() * 1e6)), true);
        return 0;
      },
      proc_exit(code) {
        throw new EngineError(`tessivar: the engine stopped (code ${code})`);
      },
    },
  };
}
