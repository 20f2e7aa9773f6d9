// The site over HTTPS on this machine's network (tools/web.sh serve --lan, tools/web_lan.py):
// a Chromium that trusts the machine's certificate authority, as a phone does once it is
// installed (here: in Chromium's NSS database, where a full verification of the server's
// certificate follows), opens the printed address as a secure page and its service worker
// registers; a Chromium that does not trust it refuses the certificate.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, run, assert, installed, SITE } from './harness.mjs';

const LAN = new URL('../../tools/web_lan.py', import.meta.url).pathname;
const scratch = mkdtempSync(join(tmpdir(), 'tonkel-lan-'));

// Starts the server on a free port; resolves with what it printed once it serves, or with its
// exit status and message when it stops first.
function serve() {
  const server = spawn('python3', [LAN, SITE, '0'], {
    env: { ...process.env, XDG_CONFIG_HOME: join(scratch, 'config') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '', err = '';
  server.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve) => {
    server.stdout.on('data', (d) => {
      out += d;
      if (/serving .*\n/.test(out)) resolve({ server, out });
    });
    server.on('exit', (status) => resolve({ status, err, out }));
  });
}

// A HOME whose NSS database trusts `authority` (none: a database without it).
function home(name, authority) {
  const dir = join(scratch, name), db = `sql:${join(dir, '.pki', 'nssdb')}`;
  mkdirSync(join(dir, '.pki', 'nssdb'), { recursive: true });
  execFileSync('certutil', ['-d', db, '-N', '--empty-password']);
  if (authority) execFileSync('certutil', ['-d', db, '-A', '-t', 'C,,', '-n', 'tonkel local authority', '-i', authority]);
  return dir;
}

const started = await serve();
try {
  if (started.status !== undefined) {
    assert(/no address on a private network/.test(started.err), `the server stopped (${started.status}): ${started.err}`);
    console.log('skip lan: every case (this machine has no address on a private network)');
  } else {
    const url = started.out.match(/https:\/\/\S+\//)[0];
    const authority = started.out.match(/^ +(\/\S+\.crt)$/m)[1];
    await run('lan', [
      ['a Chromium that trusts the authority opens the printed address, a secure page, and the service worker registers', async () => {
        const browser = await launch({ env: { ...process.env, HOME: home('trusting', authority) } });
        try {
          const page = await browser.newPage();
          await page.goto(url, { waitUntil: 'load' });
          assert(await page.evaluate(() => window.isSecureContext), 'the page is not a secure context');
          assert(await installed(page), 'no service worker');
          const scope = await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).scope);
          assert(scope === url, `the service worker's scope is ${scope}, not ${url}`);
        } finally {
          await browser.close();
        }
      }],
      ['a Chromium that does not trust it refuses the certificate', async () => {
        const browser = await launch({ env: { ...process.env, HOME: home('untrusting') } });
        try {
          const page = await browser.newPage();
          const refused = await page.goto(url).then(() => null, (e) => String(e.message));
          assert(/ERR_CERT_AUTHORITY_INVALID/.test(refused), `the page opened, or failed otherwise: ${refused}`);
        } finally {
          await browser.close();
        }
      }],
      ['the address is printed as a QR code too', async () => {
        let qrencode = true;
        try { execFileSync('sh', ['-c', 'command -v qrencode']); } catch { qrencode = false; }
        assert(qrencode ? /█/.test(started.out) : /qrencode is not installed/.test(started.out), started.out);
      }],
    ]);
  }
} finally {
  if (started.server) {
    started.server.kill();
    await new Promise((r) => (started.server.exitCode !== null ? r() : started.server.once('exit', r)));
  }
  rmSync(scratch, { recursive: true, force: true });
}
