// Keeps the site for playing without a network: every file of it is cached on install, and
// served from the cache first. The version changes with the build, so a new build replaces
// the old files as a whole. Of the two layouts' programs only the one the page opened is
// kept (the page registers this worker with ?layout=); opening the other adds it.
const VERSION = 'tonkel-@BUILD@';
const FILES = [
  './', './index.html', './app.js', './draw.js', './render.js', './tilt.js', './processor.js',
  './delivery.js', './contract.js', './midi.js', './render-worker.js', './style.css', './manifest.webmanifest', './icon.svg',
];
const LAYOUT_FILES = {
  trigger: ['./worklet-trigger.js', './tonkel.js', './tonkel.wasm'],
  'two-button': ['./worklet-two-button.js', './tonkel-two-button.js', './tonkel-two-button.wasm'],
};
const layout = new URL(self.location.href).searchParams.get('layout') === 'two-button' ? 'two-button' : 'trigger';

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(VERSION).then((c) => c.addAll([...FILES, ...LAYOUT_FILES[layout]])).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== VERSION).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

// The page is cross-origin isolated wherever it is served from (the worklet then takes
// gestures through shared memory): these headers on everything this worker serves, so that a
// plain static host that sets none does too, from the second load on.
function isolated(response) {
  if (!response || response.type === 'opaque' || response.status === 0) return response;
  const headers = new Headers(response.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  // credentialless rather than require-corp: WebKit, which lacks it, then stays as it was
  // (the message port), where require-corp from here left its reloaded page without scripts.
  headers.set('Cross-Origin-Embedder-Policy', 'credentialless');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener('fetch', (e) => {
  if (e.request.method !== 'GET') return;
  e.respondWith(caches.open(VERSION).then(async (cache) => {
    const hit = await cache.match(e.request, { ignoreSearch: true });
    return isolated(hit || await fetch(e.request));
  }));
});
