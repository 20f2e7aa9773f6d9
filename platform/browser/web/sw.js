// Keeps the site for playing without a network: every file of it is cached on install, and
// served from the cache first. The version changes with the build, so a new build replaces
// the old files as a whole.
const VERSION = 'tonkel-@BUILD@';
const FILES = [
  './', './index.html', './app.js', './draw.js', './render.js', './tilt.js', './processor.js', './delivery.js',
  './render-worker.js', './worklet-trigger.js', './worklet-two-button.js', './style.css', './manifest.webmanifest', './icon.svg',
  './tonkel.js', './tonkel.wasm', './tonkel-two-button.js', './tonkel-two-button.wasm',
];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(VERSION).then((c) => c.addAll(FILES)).then(() => self.skipWaiting()));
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
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener('fetch', (e) => {
  if (e.request.method !== 'GET') return;
  e.respondWith(caches.open(VERSION).then(async (cache) => {
    const hit = await cache.match(e.request, { ignoreSearch: true });
    return isolated(hit || await fetch(e.request));
  }));
});
