// The first visit is small: served by tools/web_serve.py (brotli where the engine takes it, as
// static hosts send it; gzip otherwise), only the layout opened is fetched, and everything on
// the wire, service worker's cache included, stays under 180 KB (the goal is 150).
// The bytes are counted on the connection itself, by a relay between Chromium and the server.
import { spawn } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { launch, run, assert, SITE, PHONE, installed } from './harness.mjs';

const SERVE = new URL('../../tools/web_serve.py', import.meta.url).pathname;
const LIMIT = 180 * 1024;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function serve() {
  const port = await freePort();
  const server = spawn('python3', [SERVE, SITE, '127.0.0.1', String(port)], { stdio: ['ignore', 'ignore', 'pipe'] });
  // The server logs each request on stderr; the first connection that answers is enough.
  const end = Date.now() + 30000;
  for (;;) {
    const up = await new Promise((resolve) => {
      const c = connect(port, '127.0.0.1', () => { c.end(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (up) break;
    if (Date.now() > end || server.exitCode !== null) throw new Error('tools/web_serve.py does not answer');
    await new Promise((r) => setTimeout(r, 50));
  }
  const wire = { bytes: 0, paths: [] };
  const relay = createServer((client) => {
    const upstream = connect(port, '127.0.0.1');
    client.on('data', (d) => {
      for (const m of d.toString('latin1').matchAll(/^(?:GET|HEAD) (\S+) HTTP/gm)) wire.paths.push(m[1]);
    });
    upstream.on('data', (d) => { wire.bytes += d.length; });
    client.pipe(upstream);
    upstream.pipe(client);
    client.on('error', () => upstream.destroy());
    upstream.on('error', () => client.destroy());
  });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${relay.address().port}/`,
    wire,
    close: async () => {
      relay.close();
      server.kill();
      await new Promise((r) => (server.exitCode !== null ? r() : server.once('exit', r)));
    },
  };
}

const browser = await launch();
const site = await serve();
try {
  await run('weight', [
    ['a first visit: one layout, compressed, at most 180 KB on the wire', async () => {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.setViewport(PHONE);
      await page.goto(site.url, { waitUntil: 'load' });
      await installed(page);
      const { bytes, paths } = site.wire;
      assert(paths.some((p) => p === '/tonkel.wasm'), `the layout's program was not fetched: ${paths}`);
      assert(!paths.some((p) => /two-button/.test(p)), `the other layout was fetched: ${paths}`);
      assert(bytes <= LIMIT, `${bytes} bytes on the wire (${paths.join(' ')})`);
      console.log(`     ${Math.round(bytes / 1024)} KB on the wire for ${paths.length} requests`);
      // The other layout, when asked for.
      await page.goto(`${site.url}?layout=two-button`, { waitUntil: 'load' });
      await page.evaluate(() => window.tonkel.ready);
      assert(site.wire.paths.some((p) => p === '/tonkel-two-button.wasm'), `the other layout, asked for, was not fetched: ${site.wire.paths}`);
      await context.close();
    }],
  ]);
} finally {
  await site.close();
  await browser.close();
}
