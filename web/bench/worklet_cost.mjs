// The AudioWorklet node's real-time cost in Debian's Chromium, headless:
// the share of one core its render calls take, from offline renders of a
// voice with the node and with a GainNode in its place (medians of 3).
//
//   node web/bench/worklet_cost.mjs     (after web/build.sh and npm ci in web/)
import { launch, serve } from '../test/support/browser.mjs';

const server = await serve();
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/web/bench/worklet_cost.html`);
  await page.waitForFunction(() => window.pageReady === true);
  console.log('rate   channels analysis  node s  gain s  share of one core');
  for (const [rate, channels, analysis] of [[48000, 1, 'robust'], [48000, 1, 'design'], [48000, 2, 'robust'],
    [44100, 1, 'robust'], [16000, 1, 'robust']]) {
    const r = await page.evaluate((o) => window.cost(o), { seconds: 60, rate, channels, analysis });
    console.log(`${String(rate).padEnd(6)} ${String(channels).padEnd(8)} ${analysis.padEnd(9)} ${r.shifted.toFixed(3).padStart(6)}  ` +
      `${r.plain.toFixed(3).padStart(6)}  ${(100 * r.share).toFixed(2)} %`);
  }
} finally {
  await browser.close();
  await server.close();
}
