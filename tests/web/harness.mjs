// What every web test needs: the site served by a small server in this
// process, Debian's Chromium headless with a phone's viewport and touch, the page's console
// watched for errors.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import puppeteer from 'puppeteer-core';

export const SITE = process.env.TONKEL_WEB_SITE || new URL('../../build-web/site', import.meta.url).pathname;
export const NATIVE = process.env.TONKEL_NATIVE_DIR || new URL('../../build', import.meta.url).pathname;
export const EXAMPLES = new URL('../../examples', import.meta.url).pathname;

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json',
};

// The headers tools/web_serve.py sends: cross-origin isolation, which gives the page its shared
// ring and its clock's finest resolution.
export const ISOLATED = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };

// `extra`: more pages by path ({'/frames.html': '<!doctype html>...'}), beside the site's;
// `headers`: sent with every file; `mounts`: more folders by path prefix ({'/bench/': dir}).
export async function serveSite(site = SITE, extra = {}, { headers = {}, mounts = {} } = {}) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    if (Object.hasOwn(extra, path)) {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(extra[path]);
      return;
    }
    const mount = Object.keys(mounts).find((prefix) => path.startsWith(prefix));
    const file = mount ? join(mounts[mount], path.slice(mount.length))
      : join(site, path.endsWith('/') ? path + 'index.html' : path);
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', ...headers });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    // Closed, open connections and all: the network is gone for the page.
    close: () => new Promise((r) => { server.close(r); server.closeAllConnections(); }),
  };
}

// Once the page is ready and its service worker active: every file of the site is in the
// cache. False where the engine has no service worker.
export function installed(page) {
  return page.evaluate(async () => {
    if (!('serviceWorker' in navigator)) return false;
    await window.tonkel.ready;
    const registration = await navigator.serviceWorker.ready;
    await new Promise((resolve) => {
      if (registration.active && registration.active.state === 'activated') resolve();
      else registration.active.addEventListener('statechange', resolve);
    });
    return true;
  });
}

// A phone: portrait, touch, a mobile browser's user agent (Android: the W3C motion signs).
export const PHONE = { width: 393, height: 851, deviceScaleFactor: 2.75, isMobile: true, hasTouch: true };
const PHONE_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36';

// `env`: Chromium's environment (HOME names the NSS database of the certificates it trusts).
export async function launch({ fakeMedia = true, env = process.env } = {}) {
  const args = ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio',
    '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'];
  if (fakeMedia) args.push('--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream');
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    env,
  });
}

// The page's size, scale and touch. Firefox ESR before 141 (Debian 12's before its updates) has
// no screen orientation override, which puppeteer sets with the size: there the size and scale
// are set, and the page keeps its own orientation, portrait at these sizes.
export async function setViewport(page, viewport) {
  try {
    await page.setViewport(viewport);
  } catch (e) {
    if (!/unknown command emulation\.setScreenOrientationOverride/.test(String(e && e.message))) throw e;
  }
}

// Opens the page in `layout` and waits for window.tonkel.ready; `errors` collects every
// console error and uncaught exception.
export async function openPage(browser, url, layout, { errors = [], beforeLoad } = {}) {
  const page = await browser.newPage();
  await page.setUserAgent(PHONE_UA);
  await setViewport(page, PHONE);
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e && e.message || e)));
  if (beforeLoad) await beforeLoad(page);
  await page.goto(url + (layout === 'two-button' ? '?layout=two-button&no-offline' : '?no-offline'), { waitUntil: 'load' });
  await page.evaluate(() => window.tonkel.ready);
  return page;
}

// A tiny test runner: named cases, run in order, a summary, a failing exit status.
export async function run(name, cases) {
  let failed = 0;
  for (const [caseName, fn] of cases) {
    try {
      await fn();
      console.log(`ok   ${name}: ${caseName}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}: ${caseName}\n     ${e && e.stack || e}`);
    }
  }
  if (failed) process.exitCode = 1;
}

// ---- the page's screen, in points

// Client coordinates of screen point (x, y).
export async function clientPoint(page, x, y) {
  return page.evaluate((px, py) => {
    const r = document.querySelector('#screen').getBoundingClientRect();
    const s = r.width / 320;
    return { x: r.left + px * s, y: r.top + py * s };
  }, x, y);
}

// Fingers as the touchscreen gives them (CDP touch events): touch(page, 'touchStart', [{id, x, y}])
// with x, y in screen points.
export async function touch(page, type, fingers) {
  const cdp = page._tonkelCdp || (page._tonkelCdp = await page.createCDPSession());
  const touchPoints = [];
  for (const f of fingers) {
    const c = await clientPoint(page, f.x, f.y);
    touchPoints.push({ x: c.x, y: c.y, id: f.id, radiusX: 4, radiusY: 4, force: 1 });
  }
  await cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' || type === 'touchCancel' ? [] : touchPoints });
}

// The phone's motion sensors, through the browser's own sensor pipeline (CDP's sensor
// overrides): enableSensors before the page listens, then sensorReading(page, {x, y, z}) with
// accelerationIncludingGravity in m/s² (the W3C sign); the devicemotion events follow from it.
const MOTION_SENSORS = ['accelerometer', 'linear-acceleration', 'gyroscope'];
export async function enableSensors(page) {
  const cdp = page._tonkelCdp || (page._tonkelCdp = await page.createCDPSession());
  for (const type of MOTION_SENSORS) await cdp.send('Emulation.setSensorOverrideEnabled', { enabled: true, type });
}

export async function sensorReading(page, a) {
  const cdp = page._tonkelCdp;
  await cdp.send('Emulation.setSensorOverrideReadings', { type: 'accelerometer', reading: { xyz: a } });
  for (const type of ['linear-acceleration', 'gyroscope']) {
    await cdp.send('Emulation.setSensorOverrideReadings', { type, reading: { xyz: { x: 0, y: 0, z: 0 } } });
  }
}

export async function tap(page, x, y) {
  await touch(page, 'touchStart', [{ id: 1, x, y }]);
  await touch(page, 'touchEnd', [{ id: 1, x, y }]);
}

// The centre of view `id`, in screen points.
export async function viewCentre(page, id) {
  return page.evaluate((viewId) => {
    const screen = document.querySelector('#screen').getBoundingClientRect();
    const r = document.querySelector(`[data-view="${viewId}"]`).getBoundingClientRect();
    const s = screen.width / 320;
    return { x: (r.left - screen.left + r.width / 2) / s, y: (r.top - screen.top + r.height / 2) / s };
  }, id);
}

// Taps the start control and waits until the audio runs.
export async function start(page) {
  await page.click('[data-action="start"]');
  await page.waitForFunction(() => window.tonkel.playing, { timeout: 10000 });
}

// Polls `fn` in the page until it returns a truthy value.
export async function until(page, fn, arg, timeout = 5000) {
  const handle = await page.waitForFunction(fn, { timeout, polling: 20 }, arg);
  return handle.jsonValue();
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export function near(a, b, tolerance, what) {
  if (!(Math.abs(a - b) <= tolerance)) throw new Error(`${what}: ${a} is not ${b} (within ${tolerance})`);
}

// The cases of kind `kind` in tests/data/FILE (shared with the native tests).
export async function caseTable(file, kind) {
  const text = await readFile(new URL(`../data/${file}`, import.meta.url), 'utf8');
  return text.split('\n')
    .map((line) => line.replace(/#.*/, '').trim().split(/\s+/))
    .filter((f) => f[0] === kind)
    .map((f) => f.slice(1));
}
