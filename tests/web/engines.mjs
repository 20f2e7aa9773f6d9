// The three engines a phone runs, driven the same way: Chromium (puppeteer-core over CDP),
// Firefox ESR (puppeteer-core over WebDriver BiDi) and WebKitGTK (WebKitWebDriver's classic
// WebDriver, MiniBrowser under a private Xvfb). Each gives pages with the same few verbs:
// goto, evaluate, click, tap, size, close. TONKEL_WEB_ENGINES picks some (comma-separated).
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { setViewport } from './harness.mjs';

export const ENGINES = (process.env.TONKEL_WEB_ENGINES || 'chromium,firefox,webkit').split(',').filter(Boolean);

const MINIBROWSER = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/libexec/webkit2gtk-4.1/MiniBrowser'].find((p) => existsSync(p));
const FIREFOX = ['/usr/bin/firefox-esr', '/usr/bin/firefox'].find((p) => existsSync(p));
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// Why an engine cannot run here at all, or null.
export function missing(engine) {
  if (engine === 'chromium') return existsSync(CHROMIUM) ? null : `no ${CHROMIUM}`;
  if (engine === 'firefox') return FIREFOX ? null : 'no firefox-esr';
  if (engine === 'webkit') {
    if (!MINIBROWSER) return 'no MiniBrowser (libwebkit2gtk-4.1-0)';
    if (!existsSync('/usr/bin/WebKitWebDriver')) return 'no WebKitWebDriver (webkit2gtk-driver)';
    if (!existsSync('/usr/bin/Xvfb')) return 'no Xvfb (xvfb)';
    return null;
  }
  return `unknown engine ${engine}`;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// Waits for `check` to return a truthy value, polling; a deadline for a loaded machine.
async function waitFor(check, what, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    try { const v = await check(); if (v) return v; } catch { /* not yet */ }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A case's own deadline, and each answer's: a page that stops answering (its thread stuck, or
// a promise it awaits never settling) fails within this long, saying what it was asked, rather
// than at the protocol's timeout minutes later. Generous for a loaded 2-core machine running
// three engines, where the slowest answer, an example's render, takes some seconds.
export const ANSWER_MS = 90000;

// `promise`, or a failure naming `what` once `ms` have passed without it.
export function within(promise, ms, what) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms / 1000} s waiting for ${typeof what === 'function' ? what() : what}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const asked = (fn) => String(fn).replace(/\s+/g, ' ').slice(0, 120);

// The verbs that ask the page, each with its deadline; `waiting` says what the page was last
// asked and has not answered, for a case that runs out of time.
function withDeadlines(page) {
  const { evaluate, click, close } = page;
  const ask = (promise, what) => {
    page.waiting = what;
    return within(promise, ANSWER_MS, what).finally(() => { if (page.waiting === what) page.waiting = null; });
  };
  return Object.assign(page, {
    waiting: null,
    evaluate: (fn, ...args) => ask(evaluate(fn, ...args), `the page's answer to ${asked(fn)}`),
    click: (selector) => ask(click(selector), `a click on ${selector}`),
    close: () => within(close(), ANSWER_MS, 'the page to close'),
  });
}

function startProcess(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  child.output = () => output;
  return child;
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await gone;
  clearTimeout(timer);
}

// A PulseAudio server of our own on a private socket, with a null sink: a live audio output for
// Firefox (and WebKit's GStreamer) where the machine has no sound server.
async function privatePulse(dir) {
  if (!existsSync('/usr/bin/pulseaudio')) return null;
  const socket = join(dir, 'pulse.sock');
  const env = { PULSE_RUNTIME_PATH: dir, PULSE_STATE_PATH: dir, HOME: dir, XDG_RUNTIME_DIR: dir };
  const child = startProcess('/usr/bin/pulseaudio', ['--daemonize=no', '-n', '--use-pid-file=no', '--exit-idle-time=-1',
    '--disable-shm=yes', `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '--load=module-null-sink sink_name=tonkel_null', '--load=module-always-sink'], env);
  try {
    await waitFor(() => existsSync(socket), 'the PulseAudio socket', 15000);
  } catch {
    await stopProcess(child);
    return null;
  }
  return { child, server: `unix:${socket}` };
}

// An X server of our own for MiniBrowser: -displayfd names a free display. -noreset: an X
// server resets when its last client leaves, and a MiniBrowser opening for the next case in
// that moment found no display ("cannot open display").
async function privateX() {
  const child = startProcess('/usr/bin/Xvfb', ['-displayfd', '1', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset']);
  const display = await waitFor(() => { const m = /^(\d+)\s*$/m.exec(child.output()); return m && `:${m[1]}`; }, 'Xvfb', 20000);
  return { child, display };
}

// ---- Chromium and Firefox: puppeteer-core
function puppeteerPage(engine, page) {
  return {
    engine,
    raw: page,
    // A loaded 2-core machine running three engines takes its time over a load.
    goto: (url) => page.goto(url, { waitUntil: 'load', timeout: 120000 }),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    click: (selector) => page.click(selector),
    size: (width, height) => setViewport(page, { width, height, isMobile: engine === 'chromium', hasTouch: true, deviceScaleFactor: 2 }),
    // One finger, down and up, at client point (x, y).
    tap: (x, y) => page.touchscreen.tap(x, y),
    close: () => page.close(),
  };
}

async function launchPuppeteer(engine, env) {
  if (engine === 'chromium') {
    return puppeteer.launch({
      executablePath: CHROMIUM, headless: true, protocolTimeout: 300000,
      args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio', '--disable-gpu', '--no-first-run',
        '--disable-dev-shm-usage', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
    });
  }
  return puppeteer.launch({
    browser: 'firefox', protocol: 'webDriverBiDi', executablePath: FIREFOX, headless: true, protocolTimeout: 300000,
    env: { ...process.env, ...env },
    extraPrefsFirefox: {
      'media.navigator.streams.fake': true, 'media.navigator.permission.disabled': true,
      'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0,
    },
  });
}

// ---- WebKitGTK: the classic WebDriver protocol over HTTP
class WebDriver {
  constructor(base) { this.base = base; }

  async call(method, path, body) {
    const r = await fetch(this.base + path, {
      method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (json.value && json.value.error) throw new Error(`WebDriver ${path}: ${json.value.error}: ${json.value.message}`);
    return json.value;
  }
}

function webkitPage(driver, session) {
  const s = `/session/${session}`;
  return {
    engine: 'webkit',
    goto: (url) => driver.call('POST', `${s}/url`, { url }),
    // The function's source runs in the page; its promise is awaited there.
    evaluate: async (fn, ...args) => {
      const script = `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (${fn.toString()})(...${JSON.stringify(args)}))
          .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ thrown: String(e) + (e && e.stack ? '\\n' + e.stack : '') }));`;
      const r = await driver.call('POST', `${s}/execute/async`, { script, args: [] });
      if (r && r.thrown) throw new Error(`the page threw ${r.thrown}`);
      return r ? r.ok : undefined;
    },
    click: async (selector) => {
      const el = await driver.call('POST', `${s}/element`, { using: 'css selector', value: selector });
      await driver.call('POST', `${s}/element/${Object.values(el)[0]}/click`, {});
    },
    size: (width, height) => driver.call('POST', `${s}/window/rect`, { width, height }),
    tap: (x, y) => driver.call('POST', `${s}/actions`, {
      actions: [{
        type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' },
        actions: [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y) }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
      }],
    }),
    close: async () => {},
  };
}

async function launchWebKit(env) {
  const x = await privateX();
  const port = await freePort();
  const driverProcess = startProcess('/usr/bin/WebKitWebDriver', [`--port=${port}`], { ...env, DISPLAY: x.display });
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  try {
    await waitFor(() => driver.call('GET', '/status').then((v) => v && v.ready), 'WebKitWebDriver');
    // A browser of its own for every case, as the other engines give each case a page of its
    // own: nothing of one case's page (its audio, its document) is left for the next, and a web
    // process that a loaded machine hangs ends with its case.
    // A browser that never comes up fails within a deadline, with what the driver said, rather
    // than at the HTTP client's own timeout minutes later.
    const open = async () => {
      const created = await within(driver.call('POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
      }), ANSWER_MS, 'WebKitWebDriver to open a MiniBrowser').catch((e) => {
        const xvfb = x.child.exitCode === null && x.child.signalCode === null ? 'runs' : `ended (${x.child.exitCode ?? x.child.signalCode})`;
        throw new Error(`${e.message}; Xvfb on ${x.display} ${xvfb}: ${x.child.output().slice(-1000)}\n${driverProcess.output().slice(-4000)}`);
      });
      const session = created.sessionId;
      await driver.call('POST', `/session/${session}/timeouts`, { script: 120000, pageLoad: 120000 });
      return session;
    };
    await driver.call('DELETE', `/session/${await open()}`);
    return {
      newPage: async () => {
        const session = await open();
        const page = webkitPage(driver, session);
        page.close = () => driver.call('DELETE', `/session/${session}`).catch(() => {});
        return page;
      },
      close: async () => {
        await stopProcess(driverProcess);
        await stopProcess(x.child);
      },
    };
  } catch (e) {
    await stopProcess(driverProcess);
    await stopProcess(x.child);
    throw new Error(`${e.message}\n${driverProcess.output()}`);
  }
}

// One engine, started: {name, newPage(), close()}. Firefox and WebKit get a sound server of
// their own when the machine has none to give.
export async function openEngine(name) {
  const dir = await mkdtemp(join(tmpdir(), `tonkel-${name}-`));
  const pulse = name === 'chromium' ? null : await privatePulse(dir);
  const env = pulse ? { PULSE_SERVER: pulse.server } : {};
  let engine;
  try {
    if (name === 'webkit') {
      engine = await launchWebKit(env);
    } else {
      const browser = await launchPuppeteer(name, env);
      engine = {
        newPage: async () => puppeteerPage(name, await within(browser.newPage(), ANSWER_MS, 'a new page')),
        close: () => browser.close(),
        browser,
      };
    }
  } catch (e) {
    if (pulse) await stopProcess(pulse.child);
    await rm(dir, { recursive: true, force: true });
    throw e;
  }
  return {
    name,
    sound: !!pulse || name === 'chromium',
    ...engine,
    newPage: async () => withDeadlines(await engine.newPage()),
    close: async () => {
      await engine.close().catch(() => {});
      if (pulse) await stopProcess(pulse.child);
      await rm(dir, { recursive: true, force: true });
    },
  };
}
