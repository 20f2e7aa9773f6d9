// Keeps the site for playing without a network: every file of it is cached on install, and
// served from the cache first. The version changes with the build, so a new build replaces
// the old files as a whole. Of the two layouts' programs only the one the page opened is
// kept (the page registers this worker with ?layout=); opening the other adds it.
// What the cache holds is served only when it is the build's own: each file's SHA-256, from the
// build, is below. A copy that is not (a damaged disk, a cache an extension or a crash left
// half written) is fetched again and replaced; without a network, the page hears in words
// that its copy is damaged, rather than running on garbage.
const VERSION = 'tonkel-@BUILD@';
const HASHES = {/*@HASHES@*/};
const FILES = [
  './', './app.js', './status.js', './screen.js', './fingers.js', './motion.js', './audio.js', './start.js',
  './figure.js', './saving.js', './hooks.js', './draw.js', './render.js', './tilt.js', './processor.js',
  './delivery.js', './screen_state.js', './contract.js', './midi.js', './midi-in.js', './render-worker.js', './style.css', './manifest.webmanifest', './icon.svg',
];
const LAYOUT_FILES = {
  trigger: ['./worklet-trigger.js', './tonkel.js', './tonkel.wasm'],
  'two-button': ['./worklet-two-button.js', './tonkel-two-button.js', './tonkel-two-button.wasm'],
};
const layout = new URL(self.location.href).searchParams.get('layout') === 'two-button' ? 'two-button' : 'trigger';
// A worker made from the plain source folder (no build stamped the hashes) cannot check.
const checked = Object.keys(HASHES).length > 0;

async function sha256(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The site's file that a URL names ('' is the index), where the build hashed it; or null.
function fileOf(href) {
  const url = new URL(href), base = new URL(self.registration.scope);
  if (url.origin !== base.origin || !url.pathname.startsWith(base.pathname)) return null;
  let name;
  try { name = decodeURIComponent(url.pathname.slice(base.pathname.length)) || 'index.html'; } catch { return null; }
  return checked && Object.hasOwn(HASHES, name) ? name : null;
}

// The cache's key for a URL: without its query, as the install keys them.
const keyOf = (href) => { const url = new URL(href); return url.origin + url.pathname; };

// From the network past the browser's HTTP cache, which may hold the same damage.
const fresh = (href) => fetch(keyOf(href), { cache: 'reload', credentials: 'same-origin' });

function copy(response, body, headers = response.headers) {
  return new Response(body, { status: response.status, statusText: response.statusText, headers });
}

// Each file the build's own bytes, or the install fails (the site changed under it: the next
// build's worker follows). What the page has just loaded is taken from the HTTP cache without
// asking the host again, and from the host only when it is not the build's.
async function keep(cache, path) {
  const href = new URL(path, self.location.href).href, name = fileOf(href);
  for (const mode of checked ? ['force-cache', 'reload'] : ['default']) {
    const response = await fetch(href, { cache: mode, credentials: 'same-origin' });
    if (!response.ok) throw new Error(`${path}: ${response.status}`);
    const body = await response.arrayBuffer();
    if (name && await sha256(body) !== HASHES[name]) continue;
    await cache.put(keyOf(href), copy(response, body));
    return;
  }
  throw new Error(`${path} is not this build's`);
}

self.addEventListener('install', (e) => {
  e.waitUntil((async () => {
    const cache = await caches.open(VERSION);
    await Promise.all([...FILES, ...LAYOUT_FILES[layout]].map((path) => keep(cache, path)));
    // The index under its own name too, the same bytes.
    await cache.put(new URL('./index.html', self.location.href).href, await cache.match(new URL('./', self.location.href).href));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== VERSION).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

// The page is cross-origin isolated wherever it is served from (the worklet then takes
// gestures through shared memory): these headers on everything this worker serves, so that a
// plain static host that sets none does too, from the second load on.
function isolated(response, body = response.body) {
  if (!response || response.type === 'opaque' || response.status === 0) return response;
  const headers = new Headers(response.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  // credentialless rather than require-corp: WebKit, which lacks it, then stays as it was
  // (the message port), where require-corp from here left its reloaded page without scripts.
  headers.set('Cross-Origin-Embedder-Policy', 'credentialless');
  return copy(response, body, headers);
}

// A damaged copy and no network: the index says so in words; any other file fails with the
// reason, which the page tells.
const DAMAGED = 'the offline copy is damaged or missing, and the network cannot be reached';
function unreachable(name) {
  if (name === 'index.html') {
    const page = '<!doctype html><html lang="en"><head><meta charset="utf-8">' +
      '<meta name="viewport" content="width=device-width, initial-scale=1"><title>tonkel</title></head>' +
      '<body style="background:#0c0c0e;color:#e6e6e6;font:16px system-ui,sans-serif;padding:1em">' +
      `<p id="cannot-load">tonkel cannot load: ${DAMAGED}. Reload the page once the network is back.</p></body></html>`;
    return isolated(new Response(page, { status: 503, statusText: 'Service Unavailable', headers: { 'Content-Type': 'text/html; charset=utf-8' } }));
  }
  return new Response(`${name}: ${DAMAGED}`, { status: 503, statusText: DAMAGED, headers: { 'Content-Type': 'text/plain' } });
}

// A file of the build, its bytes checked: served as the build's, whatever status and type the
// copy was kept with.
const TYPES = {
  html: 'text/html; charset=utf-8', js: 'text/javascript', css: 'text/css', wasm: 'application/wasm',
  svg: 'image/svg+xml', webmanifest: 'application/manifest+json',
};
function served(name, body) {
  const type = TYPES[name.split('.').pop()];
  return isolated(new Response(body, { status: 200, headers: type ? { 'Content-Type': type } : {} }));
}

// The network's copy of a site's file when it is this build's (kept in the cache then), or
// whatever else the network says (another build's copy, as it is: this worker is about to be
// replaced by that build's); throws without a network.
async function refetch(cache, href, name) {
  const response = await fresh(href);
  if (!response.ok) return isolated(response);
  const body = await response.arrayBuffer();
  if (await sha256(body) !== HASHES[name]) return isolated(response, body);
  await cache.put(keyOf(href), copy(response, body)).catch(() => {});
  return served(name, body);
}

// `damaged(true)` once the cache's copy is found wanting: the rest of the cache is checked then.
async function fromBuild(request, name, damaged) {
  let cache = null;
  try {
    cache = await caches.open(VERSION);
    const hit = await cache.match(request, { ignoreSearch: true });
    if (hit) {
      const body = await hit.arrayBuffer();
      if (await sha256(body) === HASHES[name]) return served(name, body);
      damaged(true);
    }
  } catch {
    damaged(true);  // a cache that cannot be read
  }
  try {
    return await refetch(cache || { put: async () => {} }, request.url, name);
  } catch {
    return unreachable(name);
  }
}

// Every copy the cache holds, checked, and fetched again where it is not the build's (what
// cannot be fetched now stays for the next time).
let healing = null;
function healAll() {
  healing = healing || (async () => {
    const cache = await caches.open(VERSION);
    for (const request of await cache.keys()) {
      const name = fileOf(request.url);
      if (!name) continue;
      const hit = await cache.match(request);
      const body = hit ? await hit.arrayBuffer().catch(() => null) : null;
      if (body && await sha256(body) === HASHES[name]) continue;
      await refetch(cache, request.url, name).catch(() => {});
    }
  })().finally(() => { healing = null; });
  return healing;
}

self.addEventListener('fetch', (e) => {
  if (e.request.method !== 'GET') return;
  const name = fileOf(e.request.url);
  if (name) {
    let damaged;
    const found = new Promise((resolve) => { damaged = resolve; });
    e.waitUntil(found.then((yes) => yes && healAll()));
    e.respondWith(fromBuild(e.request, name, damaged).finally(() => damaged(false)));
    return;
  }
  e.respondWith(caches.open(VERSION).then(async (cache) => {
    const hit = await cache.match(e.request, { ignoreSearch: true });
    return isolated(hit || await fetch(e.request));
  }));
});
