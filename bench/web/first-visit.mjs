// A phone's first visit on a slow network, and the page hidden, in headless Chromium and
// Firefox: the site from tools/web_serve.py (gzip, as a host sends it) through a relay that
// gives every connection one link's round trip and bandwidth, shared (DevTools' presets: slow 4G,
// 562.5 ms and 1.44 Mbit/s down; Slow 3G, 2000 ms and 400 kbit/s).
//   node bench/web/first-visit.mjs SITE [TRIES]
// For each engine and network: TRIES fresh visits, each with a tap on start as soon as the start
// control is painted; how many of them sound, navigation to ready (median), and the bytes on
// the wire (the service worker's precache included). Then the page hidden 10 s while it plays
// (another tab in front): the audio clock's advance, the context's state, and whether it plays
// again once shown without a tap.
import { spawn } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const puppeteer = createRequire(new URL('../../tests/web/package.json', import.meta.url))('puppeteer-core');

const site = process.argv[2];
const TRIES = Number(process.argv[3] || 10);
const SERVE = new URL('../../tools/web_serve.py', import.meta.url).pathname;
const NETWORKS = [['slow 4G', 562.5, 1.6e6 * 0.9 / 8], ['Slow 3G', 2000, 500e3 * 0.8 / 8]];

const freePort = () => new Promise((resolve) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

async function serve() {
  const port = await freePort();
  const server = spawn('python3', [SERVE, site, '127.0.0.1', String(port)], { stdio: 'ignore' });
  for (let i = 0; i < 300; i++) {
    const up = await new Promise((resolve) => { const c = connect(port, '127.0.0.1', () => { c.end(); resolve(true); }); c.on('error', () => resolve(false)); });
    if (up) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  return { port, close: () => server.kill() };
}

// One link for every connection: requests reach the host half a round trip later, answers are
// sent at the link's rate and arrive half a round trip after.
async function relay(port, rttMs, bytesPerSecond) {
  const wire = { bytes: 0 };
  let free = 0;  // when the downlink has sent what it was given
  const server = createServer((client) => {
    const upstream = connect(port, '127.0.0.1');
    let last = Promise.resolve();
    const later = (ms, fn) => new Promise((r) => setTimeout(() => { fn(); r(); }, Math.max(0, ms)));
    client.on('data', (d) => setTimeout(() => upstream.write(d), rttMs / 2));
    upstream.on('data', (d) => {
      wire.bytes += d.length;
      const now = Date.now();
      free = Math.max(free, now) + 1000 * d.length / bytesPerSecond;
      const at = free + rttMs / 2;
      last = last.then(() => later(at - Date.now(), () => client.write(d)));
    });
    upstream.on('end', () => { last = last.then(() => client.end()); });
    client.on('end', () => setTimeout(() => upstream.end(), rttMs / 2));
    client.on('error', () => upstream.destroy());
    upstream.on('error', () => client.destroy());
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, wire, close: () => { server.close(); } };
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function visit(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e.message || e)));
  const going = page.goto(url, { waitUntil: 'load', timeout: 120000 }).catch((e) => errors.push(e.message));
  // The tap as soon as the page is painted (its first paint, the start control in it).
  for (;;) {
    const there = await page.evaluate(() => location.protocol === 'http:' && performance.getEntriesByType('paint').length > 0
      && !!document.querySelector('[data-action="start"]')).catch(() => false);
    if (there) break;
    await new Promise((r) => setTimeout(r, 10));
  }
  const tapped = await page.evaluate(() => performance.now());
  await page.click('[data-action="start"]');
  let readyAt = NaN;
  for (;;) {
    const t = await page.evaluate(() => (window.tonkel ? window.tonkel.ready.then(() => performance.now()) : null)).catch(() => null);
    if (t !== null) { readyAt = t; break; }
    await new Promise((r) => setTimeout(r, 10));
  }
  const played = await page.waitForFunction(() => window.tonkel.playing, { timeout: 60000 }).then(() => true, () => false);
  await going;
  // The service worker's precache, once it is done.
  await page.evaluate(async () => {
    if (!('serviceWorker' in navigator)) return;
    const r = await navigator.serviceWorker.ready;
    if (r.active.state !== 'activated') await new Promise((resolve) => r.active.addEventListener('statechange', resolve));
  }).catch(() => {});
  const said = await page.evaluate(() => document.querySelector('[data-status="audio"]').textContent);
  // TONKEL_BENCH_TIMELINE=1: each request's start and end, in ms from the navigation.
  if (process.env.TONKEL_BENCH_TIMELINE) {
    console.log(await page.evaluate(() => performance.getEntriesByType('resource')
      .map((e) => `  ${e.name.replace(location.origin, '')} ${e.startTime.toFixed(0)}-${e.responseEnd.toFixed(0)} (${e.initiatorType}, ${e.transferSize} B)`).join('\n')));
  }
  await context.close();
  return { played, readyAt, tapped, said, errors };
}

async function hidden(browser, url) {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(() => window.tonkel.ready);
  await page.click('[data-action="start"]');
  await page.waitForFunction(() => window.tonkel.playing, { timeout: 20000 });
  const t0 = (await page.evaluate(() => window.tonkel.state())).now;
  const other = await browser.newPage();
  await other.bringToFront();
  const state = await page.evaluate(() => document.visibilityState);
  await new Promise((r) => setTimeout(r, 10000));
  const during = await page.evaluate(async () => ({ now: (await window.tonkel.state()).now, audio: window.tonkel.audio }));
  await page.bringToFront();
  await other.close();
  const back = await page.waitForFunction(() => window.tonkel.audio === 'running' && window.tonkel.playing, { timeout: 5000 }).then(() => true, () => false);
  const script = await page.evaluate(() => window.tonkel.recording());
  await page.close();
  return `visibility while behind: ${state}; the audio clock moved ${(during.now - t0).toFixed(1)} s in 10 s, context ${during.audio}; ` +
    `shown again: ${back ? 'plays, no tap' : 'does not play'}; the application heard ${/ interruption begin/.test(script) ? 'an interruption' : 'no interruption'}`;
}

async function engine(name, launch) {
  const host = await serve();
  let browser;
  try {
    browser = await launch();
    for (const [network, rtt, rate] of NETWORKS) {
      const link = await relay(host.port, rtt, rate);
      const runs = [];
      for (let i = 0; i < TRIES; i++) {
        const before = link.wire.bytes;
        const r = await visit(browser, link.url);
        runs.push({ ...r, bytes: link.wire.bytes - before });
      }
      link.close();
      const sounded = runs.filter((r) => r.played).length;
      console.log(`${name}, ${network}: ${sounded} of ${TRIES} start taps after first paint sounded; navigation to ready median ${(median(runs.map((r) => r.readyAt)) / 1000).toFixed(2)} s` +
        ` (tap at ${(median(runs.map((r) => r.tapped)) / 1000).toFixed(2)} s); first visit ${(median(runs.map((r) => r.bytes)) / 1024).toFixed(0)} KB on the wire`);
      for (const r of runs.filter((x) => !x.played)) console.log(`  not sounded: "${r.said}" ${r.errors.join(' | ')}`);
    }
    const plain = await relay(host.port, 0, 1e9);
    console.log(`${name}, hidden 10 s: ${await hidden(browser, plain.url + '?no-offline')}`);
    plain.close();
  } catch (e) {
    console.log(`${name}: not measured: ${String(e.message).split('\n')[0]}`);
  } finally {
    if (browser) await browser.close();
    host.close();
  }
}

await engine('chromium', () => puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'],
}));
const firefox = ['/usr/bin/firefox-esr', '/usr/bin/firefox'].find((p) => existsSync(p));
if (firefox) {
  // Firefox headless needs a sound server: PulseAudio with a null sink on a socket of its own.
  const dir = mkdtempSync(join(tmpdir(), 'tonkel-bench-fv-'));
  const socket = join(dir, 'pulse');
  const pulse = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`, '-L', 'module-null-sink sink_name=tonkel_bench'],
  { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: dir }, stdio: 'ignore' });
  pulse.on('error', () => {});
  for (let i = 0; i < 100 && !existsSync(socket); i++) await new Promise((r) => setTimeout(r, 100));
  await engine('firefox', () => puppeteer.launch({
    browser: 'firefox', executablePath: firefox, headless: true,
    env: { ...process.env, HOME: dir, PULSE_SERVER: `unix:${socket}` },
    extraPrefsFirefox: { 'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0 },
  }));
  pulse.kill();
  rmSync(dir, { recursive: true, force: true });
}
