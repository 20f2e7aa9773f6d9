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

export async function serveSite(site = SITE) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(site, path.endsWith('/') ? path + 'index.html' : path);
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

// A phone: portrait, touch, a mobile browser's user agent (Android: the W3C motion signs).
export const PHONE = { width: 393, height: 851, deviceScaleFactor: 2.75, isMobile: true, hasTouch: true };
const PHONE_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36';

export async function launch({ fakeMedia = true } = {}) {
  const args = ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio',
    '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'];
  if (fakeMedia) args.push('--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream');
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
  });
}

// Opens the page in `layout` and waits for window.tonkel.ready; `errors` collects every
// console error and uncaught exception.
export async function openPage(browser, url, layout, { errors = [], beforeLoad } = {}) {
  const page = await browser.newPage();
  await page.setUserAgent(PHONE_UA);
  await page.setViewport(PHONE);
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
