// The npm package as a user gets it: `npm pack` gives a tarball holding the
// module, its declarations and both WebAssembly builds beside it, which
// installs without the network into an empty project and works there, in
// Node.js, on a plain page in Chromium and bundled by Vite; the
// declarations type-check a user's TypeScript (Debian's tsc).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import test from 'node:test';

import { launch, serve } from './support/browser.mjs';

const web = fileURLToPath(new URL('..', import.meta.url));
const pkg = JSON.parse(readFileSync(join(web, 'package.json'), 'utf8'));

const dir = mkdtempSync(join(tmpdir(), 'tessivar-pack-'));
test.after(() => rmSync(dir, { recursive: true, force: true }));

const npm = (args, cwd) => execFileSync('npm', args, {
  cwd, encoding: 'utf8', env: { ...process.env, npm_config_update_notifier: 'false', npm_config_fund: 'false' },
});

test('npm pack holds the module, its declarations and both builds; it installs offline and runs', async () => {
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', dir], web));
  const files = packed.files.map((f) => f.path).sort();
  for (const wanted of ['package.json', 'LICENSE', 'README.md', 'lib/index.js', 'lib/index.d.ts', 'lib/engine.js', 'lib/node.js',
    'lib/tessivar-processor.js', 'lib/tessivar.wasm', 'lib/tessivar-simd.wasm']) {
    assert.ok(files.includes(wanted), `${wanted} missing from the tarball: ${files.join(', ')}`);
  }
  assert.ok(files.every((f) => !f.startsWith('test/') && !f.startsWith('node_modules/')), files.join(', '));
  assert.equal(packed.name, 'tessivar');
  assert.equal(packed.version, pkg.version);

  const project = join(dir, 'project');
  mkdirSync(project);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'user', private: true, type: 'module' }));
  npm(['install', '--offline', '--no-audit', join(dir, packed.filename)], project);
  writeFileSync(join(project, 'use.js'), `
    import { shift, Shifter, contour, VERSION, kernels } from 'tessivar';
    const rate = 16000;
    const x = Float32Array.from({ length: rate }, (_, i) => 0.3 * Math.sign(Math.sin(2 * Math.PI * 120 * i / rate)));
    const y = shift(x, rate, { semitones: 12 });
    const s = new Shifter(rate, { pitch: 150 });
    const z = s.process(x);
    const f = contour(y, rate);
    console.log(JSON.stringify({ VERSION, kernels, length: y.length, streamed: z.length, latency: s.latency,
      windows: f.f0.length, finite: y.every(Number.isFinite) }));
  `);
  const ran = JSON.parse(execFileSync(process.execPath, ['use.js'], { cwd: project, encoding: 'utf8' }));
  assert.deepEqual(ran, { VERSION: pkg.version, kernels: 'simd128', length: 16000, streamed: 16000, latency: 5 * 371 + 1,
    windows: ran.windows, finite: true });
  assert.ok(ran.windows > 10, `${ran.windows} contour windows`);

  // The same package in Chromium: on a plain page, a module script that
  // imports it from node_modules, and bundled by Vite; each runs a voice
  // through the worklet.
  const app = (from) => `
    import { shift, TessivarNode, kernels } from '${from}';
    const rate = 16000;
    const x = Float32Array.from({ length: rate }, (_, i) => 0.3 * Math.sign(Math.sin(2 * Math.PI * 120 * i / rate)));
    const context = new OfflineAudioContext(1, rate, rate);
    const node = await TessivarNode.create(context, { semitones: 0 });
    const buffer = context.createBuffer(1, rate, rate);
    buffer.copyToChannel(x, 0);
    const source = new AudioBufferSourceNode(context, { buffer });
    source.connect(node).connect(context.destination);
    source.start();
    const out = (await context.startRendering()).getChannelData(0);
    const same = out.subarray(node.latency).every((v, i) => v === x[i]);
    window.result = { kernels, latency: node.latency, same, shifted: shift(x, rate, { pitch: 150 }).length };
  `;
  const page = (script) => `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,">${script}`;
  writeFileSync(join(project, 'plain.html'), page(`<script type="module">${app('./node_modules/tessivar/lib/index.js')}</script>`));
  writeFileSync(join(project, 'index.html'), page('<script type="module" src="./main.js"></script>'));
  writeFileSync(join(project, 'main.js'), app('tessivar'));
  execFileSync(join(web, 'node_modules/.bin/vite'), ['build', '--base', './', '--logLevel', 'error'], { cwd: project });
  assert.ok(readdirSync(join(project, 'dist/assets')).filter((f) => f.endsWith('.wasm')).length === 2,
    'Vite did not copy both WebAssembly builds');
  const server = await serve(project);
  const browser = await launch();
  try {
    for (const path of ['/plain.html', '/dist/index.html']) {
      const tab = await browser.context.newPage();
      const errors = [];
      tab.on('pageerror', (e) => errors.push(e.message));
      await tab.goto(`${server.url}${path}`);
      await tab.waitForFunction(() => window.result !== undefined || null, null, { timeout: 20000 });
      assert.deepEqual(await tab.evaluate(() => window.result), { kernels: 'simd128', latency: 5 * 371 + 1, same: true,
        shifted: 16000 }, path);
      assert.deepEqual(errors, [], path);
      await tab.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
});

test('the declarations type-check a user\'s TypeScript and refuse a wrong call', { skip: !existsSync('/usr/bin/tsc') && 'no tsc' }, () => {
  const project = join(dir, 'types');
  mkdirSync(project);
  const check = (source) => {
    writeFileSync(join(project, 'use.ts'), source);
    try {
      execFileSync('/usr/bin/tsc', ['--noEmit', '--strict', '--target', 'es2022', '--module', 'es2022',
        '--moduleResolution', 'node', '--lib', 'es2022,dom', join(project, 'use.ts')],
      { cwd: project, encoding: 'utf8' });
      return '';
    } catch (e) {
      return e.stdout;
    }
  };
  const types = join(web, 'lib/index.js').replace(/\.js$/, '');
  assert.equal(check(`
    import { shift, Shifter, TessivarNode, contour, load, type Analysis } from '${types}';
    const a: Float32Array = shift(new Float32Array(8), 8000, { pitch: 150 });
    const b: Float32Array[] = shift([a, a], 8000, { semitones: -3, analysis: 'design' });
    const s = new Shifter(44100, { channels: 2, analysis: 'robust' });
    s.pitch = 120;
    const out: Float32Array[] = s.process(b, [new Float32Array(8), new Float32Array(8)]);
    const latency: number = s.latency;
    const c: { times: Float64Array; f0: Float64Array; seconds: number } = contour(a, 8000);
    const analysis: Analysis = 'robust';
    async function live(context: BaseAudioContext) {
      const node = await TessivarNode.create(context, { analysis, channels: 2, semitones: 3 });
      node.pitch.setValueAtTime(5, 0);
      return node.latencySeconds + (await load({ simd: false })).MIN_RATE + out.length + latency + c.seconds;
    }
    void live;
  `), '');
  assert.match(check(`
    import { shift } from '${types}';
    shift(new Float32Array(8), 8000, { pitch: 150, analysis: 'yin' });
  `), /'"yin"' is not assignable to type 'Analysis/);
});
