// tonkel.render() gives the native program's samples for every example, with the same header;
// a bad script is refused with the native message.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, serveSite, openPage, run, assert, NATIVE, EXAMPLES } from './harness.mjs';

const HEADER = 88;
const work = mkdtempSync(join(tmpdir(), 'tonkel-web-'));
const micBytes = readFileSync(join(EXAMPLES, 'voice.wav'));

// The layout a script is written for, and whether it is played with the voice as microphone
// (as README and the native tests play them).
function how(name) {
  return { layout: name.startsWith('two-button') ? 'two-button' : 'trigger', mic: name === 'gate.tks' || name === 'demo.tks' };
}
const program = (layout) => join(NATIVE, layout === 'two-button' ? 'tonkel-two-button' : 'tonkel');

// A mono 16-bit WAV of a sine at `rate` Hz, `seconds` long.
function sineWav(rate, seconds, hz) {
  const frames = Math.round(rate * seconds);
  const b = Buffer.alloc(44 + frames * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + frames * 2, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) b.writeInt16LE(Math.round(16000 * Math.sin(2 * Math.PI * hz * i / rate)), 44 + 2 * i);
  return b;
}

async function pageRender(page, text, options) {
  const base64 = await page.evaluate(async (t, o) => {
    const opts = { name: o.name };
    if (o.mic) opts.mic = Uint8Array.from(atob(o.mic), (c) => c.charCodeAt(0)).buffer;
    try {
      const wav = await window.tonkel.render(t, opts);
      let s = '';
      for (let i = 0; i < wav.length; i += 0x8000) s += String.fromCharCode.apply(null, wav.subarray(i, i + 0x8000));
      return { wav: btoa(s) };
    } catch (e) {
      return { error: e.message };
    }
  }, text, { name: options.name, mic: options.mic ? (options.micBytes || micBytes).toString('base64') : undefined });
  return base64.error !== undefined ? { error: base64.error } : { wav: Buffer.from(base64.wav, 'base64') };
}

const site = await serveSite();
const browser = await launch();
const pages = {};
const pageFor = async (layout) => (pages[layout] ||= await openPage(browser, site.url, layout));
const summary = [];

try {
  const scripts = readdirSync(EXAMPLES).filter((f) => f.endsWith('.tks')).sort();
  assert(scripts.length > 0, 'no examples');
  await run('render', [
    ...scripts.map((name) => [`${name} gives the native samples`, async () => {
      const { layout, mic } = how(name);
      const out = join(work, name.replace('.tks', '.wav'));
      const args = ['--script', join(EXAMPLES, name), '--out', out];
      if (mic) args.push('--in', join(EXAMPLES, 'voice.wav'));
      execFileSync(program(layout), args, { stdio: ['ignore', 'ignore', 'ignore'] });
      const native = readFileSync(out);
      const page = await pageFor(layout);
      const web = await pageRender(page, readFileSync(join(EXAMPLES, name), 'utf8'), { name, mic });
      assert(!web.error, web.error);
      assert(web.wav.length === native.length, `${web.wav.length} bytes, natively ${native.length}`);
      assert(web.wav.subarray(0, HEADER).equals(native.subarray(0, HEADER)), 'the headers differ');
      const a = new Float32Array(web.wav.buffer.slice(web.wav.byteOffset + HEADER, web.wav.byteOffset + web.wav.length));
      const b = new Float32Array(native.buffer.slice(native.byteOffset + HEADER, native.byteOffset + native.length));
      let worst = 0, same = 0;
      for (let i = 0; i < a.length; i++) {
        const d = Math.abs(a[i] - b[i]);
        if (d > worst || Number.isNaN(d)) worst = Number.isNaN(d) ? Infinity : d;
        if (Object.is(a[i], b[i])) same++;
      }
      summary.push(`${name}: ${same} of ${a.length} samples bit-identical, worst difference ${worst}`);
      assert(worst <= 1e-6, `samples differ by up to ${worst}`);
    }]),
    ['a microphone at another rate is converted and passes the open gate', async () => {
      // The switch on, the trigger never held: the microphone is the output.
      const text = '0 switch on\n1 end\n';
      const web = await pageRender(await pageFor('trigger'), text, { name: 'mic.tks', mic: true, micBytes: sineWav(22050, 2, 441) });
      assert(!web.error, web.error);
      assert(web.wav.length === HEADER + 44100 * 8, `${web.wav.length} bytes`);
      const samples = new Float32Array(web.wav.buffer.slice(web.wav.byteOffset + HEADER, web.wav.byteOffset + web.wav.length));
      const peak = samples.slice(2 * 4410).reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      assert(Math.abs(peak - 16000 / 32768) < 0.02, `the microphone comes out at ${peak}`);
    }],
    ['a microphone file that is no sound is refused plainly', async () => {
      const web = await pageRender(await pageFor('trigger'), '0 end\n', { name: 'x.tks', mic: true, micBytes: Buffer.from('not a sound file at all') });
      assert(web.error && /tonkel: /.test(web.error), `"${web.error}"`);
    }],
    ...[
      ['a bad line', 'trigger', 'bad.tks', '0 accel 0 0 -1\n1 wobble\n2 end\n'],
      ['a control the layout has not', 'two-button', 'layout.tks', '0 switch on\n1 end\n'],
      ['no end', 'trigger', 'open.tks', '0 accel 0 0 -1\n'],
    ].map(([what, layout, name, text]) => [`${what} is refused with the native message`, async () => {
      writeFileSync(join(work, name), text);
      const native = spawnSync(program(layout), ['--script', name, '--out', 'x.wav'], { cwd: work, encoding: 'utf8' });
      assert(native.status === 2, `the native program exited with ${native.status}`);
      // The message is the last line: the application's log may come first.
      const message = native.stderr.trim().split('\n').pop();
      const web = await pageRender(await pageFor(layout), text, { name });
      assert(web.error === message, `"${web.error}" is not "${message}"`);
    }]),
  ]);
  for (const line of summary) console.log(`     ${line}`);
} finally {
  await browser.close();
  await site.close();
}
