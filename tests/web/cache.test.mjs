// A damaged copy of the site, in every engine (TONKEL_WEB_ENGINES picks): the service worker's
// cache with a file replaced by garbage, cut short, emptied or gone. With a network, the next
// load is whole again and so is the cache; without one, the page says in words that it cannot
// load. A host that serves a damaged file is said in words too.
import { createHash } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serveSite, assert, installed, SITE } from './harness.mjs';
import { ENGINES, missing, openEngine, within } from './engines.mjs';

class Skip extends Error {}
const skip = (why) => { throw new Skip(why); };

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
const siteFile = (path) => readFileSync(join(SITE, path || 'index.html'));

// Asks the page until `fn` answers; a page that is being replaced (a navigation, an engine
// moving the reloaded page to another process) counts as no answer yet.
async function until(page, fn, arg, what, timeout = 30000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    const v = await page.evaluate(fn, arg).catch((e) => { last = e; return null; });
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (${last.message.split('\n')[0]})` : ''}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Loads `url` again: only the new document counts.
async function reload(page, url) {
  await page.evaluate(() => { window.__left = true; }).catch(() => {});
  await page.goto(url).catch(() => {});
  await until(page, () => document.readyState !== 'loading' && !window.__left, null, 'the new document');
}

// In the page: the cache's copies of `paths` ('' is the index) damaged as `how` says.
async function damage({ paths, how }) {
  const keys = await caches.keys();
  if (!keys.length) throw new Error('nothing is cached');
  for (const key of keys) {
    const cache = await caches.open(key);
    for (const path of paths) {
      const url = new URL(path, `${location.origin}/`).href;
      const real = await cache.match(url);
      if (!real) throw new Error(`${url} is not cached`);
      if (how === 'gone') { await cache.delete(url); continue; }
      const bytes = new Uint8Array(await real.arrayBuffer());
      let body;
      if (how === 'kept as an error') { await cache.put(url, new Response(bytes, { status: 500, headers: { 'Content-Type': 'text/plain' } })); continue; }
      if (how === 'empty') body = new Uint8Array(0);
      else if (how === 'cut short') body = bytes.slice(0, bytes.length >> 1);
      // Garbage: as long as the file, bytes no parser takes.
      else body = Uint8Array.from(bytes, (_, i) => (i * 2654435761 >>> 24) | 0x80);
      await cache.put(url, new Response(body, { headers: real.headers }));
    }
  }
}

// In the page: the SHA-256 of each of the cache's copies of `paths`.
async function cached(paths) {
  const out = {};
  for (const path of paths) {
    const r = await caches.match(new URL(path, `${location.origin}/`).href);
    const digest = r ? new Uint8Array(await crypto.subtle.digest('SHA-256', await r.arrayBuffer())) : null;
    out[path] = digest ? Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') : null;
  }
  return out;
}

// What the page shows: the audio status, the start control, whether tonkel is up, the body's text.
function shown() {
  const line = document.querySelector('[data-status="audio"]');
  const start = document.querySelector('[data-action="start"]');
  return {
    status: line ? line.textContent : null, bad: !!line && line.classList.contains('bad'),
    start: start ? start.textContent : null, tonkel: !!window.tonkel, views: document.querySelectorAll('[data-view]').length,
    body: document.body ? document.body.textContent.trim().replace(/\s+/g, ' ').slice(0, 400) : '',
  };
}

const RAW = /RuntimeError|Aborted|CompileError|^loading…$/;
const AGAIN = 'reload the page (with a network)';
const LOADED = (s) => s.tonkel && s.views > 0 && /^(tap start to play|start)$/.test(s.status) && s.status;

// [what, cached paths damaged, how, what the page shows without a network (a test of shown())]
const DAMAGES = [
  ['tonkel.wasm replaced by garbage', ['tonkel.wasm'], 'garbage',
    (s) => s.bad && s.status.startsWith('no sound: tonkel.wasm did not load (503') && s.status.endsWith(AGAIN)],
  ['tonkel.wasm cut short', ['tonkel.wasm'], 'cut short', (s) => s.bad && s.status.startsWith('no sound: tonkel.wasm did not load (503')],
  ['tonkel.wasm gone from the cache', ['tonkel.wasm'], 'gone', (s) => s.bad && /^no sound: tonkel\.wasm did not load/.test(s.status)],
  ['tonkel.js (the module\'s loader) replaced by garbage', ['tonkel.js'], 'garbage',
    (s) => s.bad && /^no sound: tonkel\.js did not load/.test(s.status) && s.status.endsWith(AGAIN)],
  ['app.js replaced by garbage', ['app.js'], 'garbage',
    (s) => s.bad && s.status === `cannot start: the page's scripts did not load (app.js or a script it imports did not load); ${AGAIN}` && s.start === 'no sound'],
  ['draw.js (which app.js imports) emptied', ['draw.js'], 'empty', (s) => s.bad && /^cannot start: the page's scripts did not load \(app\.js/.test(s.status)],
  ['processor.js (the worklet\'s) replaced by garbage', ['processor.js'], 'garbage',
    (s) => s.bad && /^no sound: the audio worklet's worklet-trigger\.js \(or a script it imports\) did not load/.test(s.status)],
  ['app.js kept as a server error of another type, its bytes whole', ['app.js'], 'kept as an error',
    (s) => s.tonkel && !s.bad && /^(tap start to play|start)$/.test(s.status)],
  ['index.html emptied', ['', 'index.html'], 'empty',
    (s) => /^tonkel cannot load: the offline copy is damaged or missing, and the network cannot be reached\. Reload the page once the network is back\.$/.test(s.body)],
];

// [what, file the host serves damaged, what the page says]
const HOSTED = [
  ['tonkel.wasm as garbage', 'tonkel.wasm',
    (s) => s.bad && /^no sound: tonkel\.wasm is damaged \(\d+ bytes that are no WebAssembly module\); /.test(s.status) && s.status.endsWith(AGAIN)],
  ['app.js as garbage', 'app.js',
    (s) => s.bad && /^cannot start: the page's scripts did not load \(app\.js: .*SyntaxError.*\); /.test(s.status) && s.start === 'no sound'],
  ['render.js (which app.js imports) as garbage', 'render.js',
    (s) => s.bad && /^cannot start: the page's scripts did not load \(render\.js: .*SyntaxError.*\); /.test(s.status)],
];

const work = mkdtempSync(join(tmpdir(), 'tonkel-cache-'));

function cases(engine) {
  // A site of its own for every case: a new origin, so a service worker and a cache of its own.
  const installedAt = async (page) => {
    const site = await serveSite();
    await page.goto(site.url);
    await until(page, () => !!window.tonkel, null, 'window.tonkel');
    if (!await installed(page)) { await site.close(); skip('no service worker in this engine here'); }
    return site;
  };
  return [
    ...DAMAGES.map(([what, paths, how]) => [`the cache's ${what}: the next load is whole, and so is the cache`, async (page) => {
      const site = await installedAt(page);
      try {
        await page.evaluate(damage, { paths, how });
        await reload(page, site.url);
        const s = await until(page, () => window.tonkel && window.tonkel.ready.then(() => true, () => true), null, 'the page');
        const seen = await page.evaluate(shown);
        assert(s && LOADED(seen), `after the damage the page shows ${JSON.stringify(seen)}`);
        const bytes = await page.evaluate(async () => (await window.tonkel.render('0 accel 0 0 -1\n0.01 end\n')).length);
        assert(bytes === 88 + 441 * 8, `a render gave ${bytes} bytes`);
        // (What the page did not ask for is mended after its load.)
        const want = Object.fromEntries(paths.map((path) => [path, sha(siteFile(path))]));
        await until(page, async (w) => {
          const now = await (0, eval)(`(${w.cached})`)(Object.keys(w.want));
          return Object.keys(w.want).every((path) => now[path] === w.want[path]);
        }, { cached: cached.toString(), want }, `the cache's ${paths.map((p) => p || './').join(', ')} to be the site's again`);
      } finally {
        await site.close();
      }
    }]),
    ...DAMAGES.map(([what, paths, how, says]) => [`the cache's ${what}, no network: the page loads, or says in words why it cannot`, async (page) => {
      const site = await installedAt(page);
      await page.evaluate(damage, { paths, how });
      await site.close();
      await reload(page, site.url);
      const seen = await until(page, (f) => {
        const s = (0, eval)(`(${f})`)();
        return document.readyState === 'complete' && !/loading…/.test(s.status || '') && s;
      }, shown.toString(), 'the page to settle');
      assert(says(seen) && !RAW.test(seen.status || ''), `the page shows ${JSON.stringify(seen)}`);
    }]),
    ['a new build replaces the cached copies, though the browser\'s HTTP cache still holds the old build\'s', async (page) => {
      const dir = join(work, `${engine.name}-builds`);
      cpSync(SITE, dir, { recursive: true });
      const site = await serveSite(dir);
      try {
        await page.goto(site.url);
        await until(page, () => !!window.tonkel, null, 'window.tonkel');
        if (!await installed(page)) skip('no service worker in this engine here');
        // The next build: app.js changed, and the worker stamped as the build stamps it.
        const app = Buffer.concat([readFileSync(join(dir, 'app.js')), Buffer.from('// the next build\n')]);
        const worker = readFileSync(join(dir, 'sw.js'), 'utf8');
        const version = /const VERSION = '([^']+)'/.exec(worker)[1];
        writeFileSync(join(dir, 'app.js'), app);
        writeFileSync(join(dir, 'sw.js'), worker.replace(`"app.js":"${sha(siteFile('app.js'))}"`, `"app.js":"${sha(app)}"`)
          .replace(`'${version}'`, `'${version}-next'`));
        await reload(page, site.url);
        const kept = await until(page, async (v) => {
          const keys = await caches.keys();
          if (keys.length !== 1 || keys[0] !== `${v}-next`) return null;
          const r = await caches.match(new URL('app.js', `${location.origin}/`).href);
          return new Uint8Array(await r.arrayBuffer()).length;
        }, version, 'the next build\'s cache alone');
        assert(kept === app.length, `the cached app.js is ${kept} bytes, the next build's ${app.length}`);
      } finally {
        await site.close();
        rmSync(dir, { recursive: true, force: true });
      }
    }],
    ...HOSTED.map(([what, file, says]) => [`a host that serves ${what}: the page says so in words`, async (page) => {
      const dir = join(work, `${engine.name}-${file}`);
      cpSync(SITE, dir, { recursive: true });
      const real = readFileSync(join(dir, file));
      writeFileSync(join(dir, file), Buffer.from(real.map((_, i) => (i * 2654435761 >>> 24) | 0x80)));
      const site = await serveSite(dir);
      try {
        await page.goto(`${site.url}?no-offline`);
        const seen = await until(page, (f) => {
          const s = (0, eval)(`(${f})`)();
          return document.readyState === 'complete' && (s.bad || !s.tonkel) && !/loading…/.test(s.status || '') && s;
        }, shown.toString(), 'the page to say why it cannot load');
        assert(says(seen) && !RAW.test(seen.status || ''), `the page shows ${JSON.stringify(seen)}`);
      } finally {
        await site.close();
        rmSync(dir, { recursive: true, force: true });
      }
    }]),
  ];
}

const CASE_MS = 180000;
let failed = 0;
for (const name of ENGINES) {
  const why = missing(name);
  if (why) { console.log(`skip ${name}: every case (${why})`); continue; }
  let engine;
  try {
    engine = await openEngine(name);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}: the engine does not start\n     ${e.stack || e}`);
    continue;
  }
  try {
    for (const [caseName, fn] of cases(engine)) {
      const page = await engine.newPage();
      try {
        await page.size(393, 851);
        await within(fn(page), CASE_MS, () => `the case to end (${page.waiting || 'it was not waiting for the page'})`);
        console.log(`ok   ${name}: cache: ${caseName}`);
      } catch (e) {
        if (e instanceof Skip) console.log(`skip ${name}: cache: ${caseName}: ${e.message}`);
        else { failed++; console.log(`FAIL ${name}: cache: ${caseName}\n     ${e && e.stack || e}`); }
      } finally {
        await page.close().catch(() => {});
      }
    }
  } finally {
    await engine.close();
  }
}
rmSync(work, { recursive: true, force: true });
if (failed) process.exitCode = 1;
