// The web page's benchmark: node bench/web/bench.mjs SITE [SECONDS] (tools/web.sh bench).
// 1. The worklet's render cycle per 128-frame quantum (its share of the quantum's 2.9 ms),
//    median and worst over SECONDS of play with a reading every 16 ms, in headless Chromium.
// 2. The page's weight: every byte the first load of index.html fetches, as sent here and
//    as a static host sends it compressed (gzip).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch } from '../../tests/web/harness.mjs';

const site = process.argv[2];
const seconds = Number(process.argv[3] || 60);
const benchDir = new URL('.', import.meta.url).pathname;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json' };

// Cross-origin isolation gives the page's clock its finest resolution.
const server = createServer(async (req, res) => {
  let path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  const file = path.startsWith('/bench/') ? join(benchDir, path.slice(7)) : join(site, path.endsWith('/') ? path + 'index.html' : path);
  try {
    const body = await readFile(file);
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
      'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;
const browser = await launch();
try {
  const quantumMs = 128 / 44100 * 1000;
  const page = await browser.newPage();
  await page.goto(url + 'bench/bench.html' + (process.env.BENCH_QUERY || ''), { waitUntil: 'load' });
  const r = await page.evaluate((s) => window.bench(s), seconds);
  const share = (ms) => `${(ms * 1000).toFixed(1)} µs = ${(100 * ms / quantumMs).toFixed(2)} %`;
  console.log(`render cycle per quantum (${r.quanta} quanta, ${r.readings} readings, ${seconds} s, isolated clock: ${r.crossOriginIsolated}):`);
  console.log(`  median ${share(r.median)}, 99th percentile ${share(r.p99)}, worst ${share(r.worst)} (at ${r.worstAt.toFixed(2)} s) of ${quantumMs.toFixed(2)} ms`);
  console.log(`  after the first second: median ${share(r.warmMedian)}, 99th percentile ${share(r.warmP99)}, worst ${share(r.warmWorst)}; ${r.overGoal} quanta over 10 %`);

  // The worklet itself: its scope's only clock counts milliseconds, so the mean over bursts.
  const live = await browser.newPage();
  await live.goto(url + '?no-offline', { waitUntil: 'load' });
  await live.evaluate(() => window.tonkel.ready);
  await live.click('[data-action="start"]');
  await live.waitForFunction(() => window.tonkel.playing);
  const means = [];
  for (let i = 0; i < 5; i++) means.push(await live.evaluate(() => window.tonkel.measureWorklet(20000)));
  means.sort((a, b) => a - b);
  console.log(`in the AudioWorklet itself: mean ${share(means[2])} per quantum (median of 5 bursts of 20000 quanta)`);
  await live.close();

  const weight = await browser.newPage();
  const fetched = [];
  weight.on('response', (resp) => { if (resp.url().startsWith(url)) fetched.push(new URL(resp.url()).pathname); });
  await weight.goto(url + '?no-offline', { waitUntil: 'networkidle0' });
  await weight.evaluate(() => window.tonkel.ready);
  let raw = 0, gz = 0;
  for (const p of new Set(fetched)) {
    const body = await readFile(join(site, p.endsWith('/') ? p + 'index.html' : p));
    raw += body.length;
    gz += gzipSync(body, { level: 9 }).length;
  }
  console.log(`page weight, first load: ${new Set(fetched).size} files, ${(raw / 1024).toFixed(0)} KB as sent here, ${(gz / 1024).toFixed(0)} KB gzip-compressed`);
} finally {
  await browser.close();
  server.close();
}
