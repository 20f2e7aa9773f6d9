// The web page's benchmark: node bench/web/bench.mjs SITE [SECONDS] (tools/web.sh bench).
// 1. The worklet's render cycle per 128-frame quantum (its share of the quantum's 2.9 ms),
//    median and worst over SECONDS of play with a reading every 16 ms, in headless Chromium.
// 2. The page's weight: every byte the first load of index.html fetches, as sent here and
//    as a static host sends it compressed (gzip).
// 3. Gesture latency, in headless Chromium and (where it starts) Firefox, through the shared
//    ring and through the message port: the quantum that applies a pointer move, counted from
//    the post (1: the next quantum rendered), and post to sound by the engine's own clock
//    (getOutputTimestamp), beside the figure the page shows (output + base latency + delivery).
// 4. The whole worklet, what it sends included, offline in Chromium, Firefox ESR and WebKitGTK
//    (worklet.mjs; BENCH_OFFLINE_SECONDS of sound, 20 unless told).
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { launch, serveSite, ISOLATED } from '../../tests/web/harness.mjs';
import { offlineWorklet } from './worklet.mjs';

// puppeteer-core is the tests' package (tests/web/node_modules).
const puppeteer = createRequire(new URL('../../tests/web/package.json', import.meta.url))('puppeteer-core');

const site = process.argv[2];
const MOVES = Number(process.env.BENCH_MOVES || 200);
const seconds = Number(process.argv[3] || 60);
const benchDir = new URL('.', import.meta.url).pathname;
// Cross-origin isolation gives the page's clock its finest resolution.
const server = await serveSite(site, {}, { headers: ISOLATED, mounts: { '/bench/': benchDir } });
const url = server.url;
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

  await latency('chromium', browser);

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
}
await firefoxLatency();
await server.close();
await offlineWorklet(site, Number(process.env.BENCH_OFFLINE_SECONDS || 20));

// ---- gesture latency

async function latency(engine, b) {
  const runs = [['shared ring', ''], ['message port', '']];
  // What Chromium gives for the hint the page used to ask for.
  if (engine === 'chromium') runs.push(['shared ring', 'interactive'], ['message port', 'interactive']);
  for (const [path, hint] of runs) {
    const page = await b.newPage();
    await page.setViewport({ width: 393, height: 851 });
    await page.goto(url + '?no-offline' + (path === 'message port' ? '&no-ring' : '') + (hint ? `&latency=${hint}` : ''), { waitUntil: 'load' });
    await page.evaluate(() => window.tonkel.ready);
    await page.click('[data-action="start"]');
    await page.waitForFunction(() => window.tonkel.playing);
    const box = await page.evaluate(() => { const r = document.querySelector('#screen').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    // A finger down in the screen's middle, then moves at uneven times, as a hand makes them.
    const at = (i) => ({ x: box.x + box.w * (0.3 + 0.4 * ((i * 37) % 100) / 100), y: box.y + box.h * 0.45 });
    await page.mouse.move(at(0).x, at(0).y);
    await page.mouse.down();
    for (let i = 1; i <= MOVES; i++) {
      await page.mouse.move(at(i).x, at(i).y);
      await new Promise((r) => setTimeout(r, 8 + ((i * 7919) % 23)));
    }
    await page.mouse.up();
    await page.waitForFunction((n) => window.tonkel.latency().events >= n, { timeout: 10000 }, Math.min(MOVES, 150)).catch(() => {});
    const f = await page.evaluate(() => window.tonkel.latency());
    const q = 128 / 44100 * 1000;
    const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : 'n/a');
    console.log(`${engine}, ${f.path}${f.path !== path ? ` (asked for the ${path})` : ''}, latencyHint ${hint || 'as the page asks'}, ${f.events} moves:`);
    console.log(`  post to applying quantum: median ${f.quantaMedian} quanta (${ms(f.quantaMedian * q)}), p90 ${f.quantaP90} (${ms(f.quantaP90 * q)})`);
    console.log(`  event to post (the browser's input path): median ${ms(f.inputMedian)}, p90 ${ms(f.inputP90)}`);
    console.log(`  post to output (getOutputTimestamp): median ${ms(f.toOutputMedian)}, p90 ${ms(f.toOutputP90)}; event to output: median ${ms(f.eventToOutputMedian)}, p90 ${ms(f.eventToOutputP90)}`);
    const off = 100 * (f.totalMs - f.toOutputMedian) / f.toOutputMedian;
    const against = !(f.toOutputMedian > 0) ? 'getOutputTimestamp puts the sound before the post: no check'
      : `${off >= 0 ? '+' : ''}${off.toFixed(0)} % of getOutputTimestamp's`;
    console.log(`  the page shows ${ms(f.totalMs)} (output ${f.outputKnown === false ? 'not known' : ms(f.outputMs)} + base ${ms(f.baseMs)} + delivery ${ms(f.deliveryMs)}): ${against}`);
    await page.close();
  }
}

// Firefox headless needs a sound server: PulseAudio with a null sink on a socket of its own.
async function firefoxLatency() {
  const firefox = process.env.FIREFOX || '/usr/bin/firefox-esr';
  if (!existsSync(firefox)) { console.log('firefox: not installed, not measured'); return; }
  const dir = mkdtempSync(join(tmpdir(), 'tonkel-bench-ff-'));
  const socket = join(dir, 'pulse');
  let pulse = null;
  try {
    pulse = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
      '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`, '-L', 'module-null-sink sink_name=tonkel_bench'],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: dir }, stdio: 'ignore' });
    pulse.on('error', () => {});
    for (let i = 0; i < 100 && !existsSync(socket); i++) await new Promise((r) => setTimeout(r, 100));
    if (!existsSync(socket)) console.log('firefox: no PulseAudio here: measured without a sound server');
    const b = await puppeteer.launch({
      browser: 'firefox', executablePath: firefox, headless: true,
      env: { ...process.env, HOME: dir, PULSE_SERVER: `unix:${socket}` },
      extraPrefsFirefox: { 'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0 },
    });
    try {
      await latency('firefox', b);
    } finally {
      await b.close();
    }
  } catch (e) {
    console.log(`firefox: not measured: ${e.message.split('\n')[0]}`);
  } finally {
    if (pulse) pulse.kill();
    rmSync(dir, { recursive: true, force: true });
  }
}
