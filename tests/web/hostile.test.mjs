// What a hostile user hands tonkel.render(): microphone files whose chunks lie about their
// lengths, scripts with NUL bytes and lone surrogates, renders too long for the page. Each
// case is run by the native program too: the page gives its bytes or its message.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, serveSite, openPage, run, assert, NATIVE } from './harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'tonkel-web-hostile-'));
const tonkel = join(NATIVE, 'tonkel');

// ---- RIFF pieces
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v); return b; };
const chunk = (tag, length, payload = Buffer.alloc(0)) => Buffer.concat([Buffer.from(tag), u32(length), payload]);
const fmtBody = (channels = 1, bits = 16) => {
  const b = Buffer.alloc(16);
  b.writeUInt16LE(1, 0); b.writeUInt16LE(channels, 2); b.writeUInt32LE(44100, 4);
  b.writeUInt32LE(44100 * channels * bits / 8, 8); b.writeUInt16LE(channels * bits / 8, 12); b.writeUInt16LE(bits, 14);
  return b;
};
const fmt = (channels, bits) => chunk('fmt ', 16, fmtBody(channels, bits));
const riff = (...body) => { const b = Buffer.concat(body); return Buffer.concat([Buffer.from('RIFF'), u32(4 + b.length), Buffer.from('WAVE'), b]); };
// Samples that are heard: a 16-bit ramp, the switch on passing the microphone through.
const samples = (n) => { const b = Buffer.alloc(2 * n); for (let i = 0; i < n; i++) b.writeInt16LE(300 * i - 9000, 2 * i); return b; };
const S = samples(64);

const MIC_FILES = [
  // [what, bytes]
  ['a chunk of 0xFFFFFFF8 bytes in a 28-byte file', riff(chunk('junk', 0xFFFFFFF8, Buffer.alloc(8)))],
  ['a data chunk claiming 0xFFFFFFF7 bytes', riff(fmt(), chunk('data', 0xFFFFFFF7, S.subarray(0, 4)))],
  ['a data chunk claiming 2 GB, stereo, a frame cut short', riff(fmt(2), chunk('data', 0x80000000, S.subarray(0, 7)))],
  ['a fmt chunk of 0xFFFFFFF8 bytes', riff(chunk('fmt ', 0xFFFFFFF8, fmtBody()))],
  ['a fmt chunk of 0x7FFFFFFF bytes', riff(chunk('fmt ', 0x7FFFFFFF, fmtBody()), chunk('data', S.length, S))],
  ['a fmt chunk of 14 bytes', riff(chunk('fmt ', 14, fmtBody().subarray(0, 14)), chunk('data', S.length, S))],
  ['a fmt chunk longer than the file', riff(chunk('fmt ', 256, fmtBody()), chunk('data', S.length, S))],
  ['a chunk of 0xFFFFFFF0 bytes before the data', riff(fmt(), chunk('junk', 0xFFFFFFF0), chunk('data', S.length, S))],
  ['a chunk of 1000 bytes before the data', riff(fmt(), chunk('junk', 1000), chunk('data', S.length, S))],
  ['a chunk that ends past the data it hides', riff(fmt(), chunk('junk', 40, Buffer.alloc(8)), chunk('data', S.length, S))],
  ['a chunk of 0xFFFFFFF8 bytes after the data', riff(fmt(), chunk('data', S.length, S), chunk('junk', 0xFFFFFFF8))],
  ['an odd chunk without its pad byte', riff(fmt(), chunk('junk', 3, Buffer.from('abc')), chunk('data', S.length, S))],
  ['an odd chunk with its pad byte', riff(fmt(), chunk('junk', 3, Buffer.from('abc\0')), chunk('data', S.length, S))],
  ['data before its format', riff(chunk('data', S.length, S), fmt())],
  ['no data', riff(fmt())],
  ['an empty data chunk', riff(fmt(), chunk('data', 0))],
  ['a RIFF length of 0xFFFFFFF8', Buffer.concat([Buffer.from('RIFF'), u32(0xFFFFFFF8), Buffer.from('WAVE'), fmt(), chunk('data', S.length, S)])],
];

const SCRIPTS = [
  // [what, text]: the page's text as the browser encodes it, the native program the same bytes
  ['a NUL byte', '0 accel 0 0 -1\n0.02 slider 3\u0000\n0.05 end\n'],
  ['a NUL byte in a comment', '0 accel 0 0 -1 # \u0000\n0.02 slider 3\n0.05 end\n'],
  ['a lone high surrogate ending a comment', '0 accel 0.2 -0.1 -0.97 # \uD800\n0 switch on\n0.02 slider 3\n0.05 end\n'],
  ['a lone low surrogate ending a comment', '0 accel 0 0 -1 # \uDFFF\n0.02 slider 3\n0.05 end\n'],
  ['a lone surrogate in an event', '0 accel 0 0 -1\n0.02 sl\uD83Dider 3\n0.05 end\n'],
  ['a lone surrogate at the very end', '0 accel 0 0 -1\n0.05 end\n#\uD83D'],
  ['a pair of surrogates (one emoji) in a comment', '0 accel 0 0 -1 # \uD83C\uDFB5\n0.02 slider 3\n0.05 end\n'],
];

// The native program's answer: {sha, status, message}.
function native(name, scriptBytes, micBytes) {
  writeFileSync(join(work, name), scriptBytes);
  const args = ['--script', name, '--out', 'out.wav'];
  if (micBytes) { writeFileSync(join(work, 'mic.wav'), micBytes); args.push('--in', 'mic.wav'); }
  spawnSync('rm', ['-f', join(work, 'out.wav')]);
  const r = spawnSync(tonkel, args, { cwd: work, encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) return { status: r.status, message: r.stderr.trim().split('\n').pop() };
  return { status: 0, sha: createHash('sha256').update(readFileSync(join(work, 'out.wav'))).digest('hex') };
}

// The page's answer, the same shape; `progress` collects what the render told of itself.
// `ticks` counts the page's own timer ticks at each report (window.ticks, where a test runs them).
async function page(p, text, { name, mic, micName, progressEvery } = {}) {
  return frozenAfter(DEADLINE_MS, p.evaluate(async (t, o) => {
    const opts = { name: o.name, micName: o.micName };
    if (o.mic) opts.mic = Uint8Array.from(atob(o.mic), (c) => c.charCodeAt(0)).buffer;
    if (o.progressEvery !== undefined) { opts.progressAfter = 0; opts.progressEvery = o.progressEvery; }
    const progress = [], ticks = [];
    opts.progress = (f) => { progress.push(f); ticks.push(window.ticks); };
    try {
      const wav = await window.tonkel.render(t, opts);
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', wav));
      return { status: 0, sha: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join(''), bytes: wav.length, progress, ticks };
    } catch (e) {
      return { status: 2, message: e.message, progress, ticks };
    }
  }, text, { name, micName, progressEvery, mic: mic ? mic.toString('base64') : undefined }));
}

// A page that freezes fails its case (and those after it) instead of holding the file forever.
const DEADLINE_MS = Number(process.env.TONKEL_CASE_DEADLINE_MS || 120000);
function frozenAfter(ms, promise) {
  let timer;
  const frozen = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no answer in ${ms / 1000} s: the page froze`)), ms); });
  return Promise.race([promise, frozen]).finally(() => clearTimeout(timer));
}

function same(web, nat) {
  if (nat.status === 0) {
    assert(web.status === 0, `the page refused it ("${web.message}"); the native program rendered it`);
    assert(web.sha === nat.sha, 'the page rendered other bytes than the native program');
  } else {
    assert(web.status !== 0, `the page rendered it; the native program said "${nat.message}"`);
    assert(web.message === nat.message, `"${web.message}" is not "${nat.message}"`);
  }
}

const site = await serveSite();
const browser = await launch();
let p;
try {
  p = await openPage(browser, site.url, 'trigger');
  const mic = '0 switch on\n0.01 end\n';
  await run('hostile', [
    ...MIC_FILES.map(([what, bytes]) => [`microphone: ${what}: as natively`, async () => {
      const nat = native('mic.tks', mic, bytes);
      const web = await page(p, mic, { name: 'mic.tks', mic: bytes, micName: 'mic.wav' });
      same(web, nat);
    }]),
    ...SCRIPTS.map(([what, text]) => [`script: ${what}: as natively`, async () => {
      const nat = native('S', Buffer.from(text, 'utf8'));
      same(await page(p, text, { name: 'S' }), nat);
    }]),
    ['script: a file\'s bytes that are no UTF-8 are read as they are', async () => {
      const bytes = Buffer.concat([Buffer.from('0 accel 0 0 -1 # '), Buffer.from([0xff, 0xc3]), Buffer.from('\n0.02 slider 3\n0.05 end\n')]);
      const nat = native('S', bytes);
      const web = await p.evaluate(async (b64) => {
        const wav = await window.tonkel.render(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)), { name: 'S' });
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', wav));
        return { status: 0, sha: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
      }, bytes.toString('base64'));
      same(web, nat);
    }],
    ...['6087', '12173.962', '36000'].map((end) => [`a render of ${end} s is refused up front, plainly`, async () => {
      const web = await page(p, `0 accel 0 0 -1\n${end} end\n`, { name: 'long.tks' });
      const expected = `tonkel: long.tks: a render of ${end} s is longer than the page makes (at most 6086 s, a 2 GB WAV file); ` +
        'the native program renders it (tonkel --script long.tks --out OUT.wav)';
      assert(web.message === expected, `"${web.message}"`);
      // The page is still whole: a short render after it is the native one.
      same(await page(p, '0 accel 0 0 -1\n0.05 end\n', { name: 'S' }), native('S', '0 accel 0 0 -1\n0.05 end\n'));
    }]),
    ['a long render runs beside the page, tells its progress and gives the native bytes', async () => {
      const text = '0 accel 0.2 -0.1 -0.97\n0 switch on\n1 slider 3\n400 slider 1\n900 end\n';
      const nat = native('long.tks', text);
      // The page's own thread runs its timers while the render runs: between the first report
      // and the last, it ticked (on the page's thread, the render would hold every tick back).
      await p.evaluate(() => { window.ticks = 0; window.ticker = setInterval(() => window.ticks++, 10); });
      const web = await page(p, text, { name: 'long.tks', progressEvery: 20 });
      await p.evaluate(() => clearInterval(window.ticker));
      same(web, nat);
      assert(web.progress.length >= 2, `progress told ${web.progress.length} times`);
      assert(web.progress.every((f, i) => f > 0 && f <= 1 && (i === 0 || f > web.progress[i - 1])), `progress ${web.progress}`);
      const ticked = web.ticks[web.ticks.length - 1] - web.ticks[0];
      assert(ticked >= 2, `the page ticked ${ticked} times between the first report and the last`);
    }],
  ]);
} finally {
  await browser.close();
  await site.close();
}
