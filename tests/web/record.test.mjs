// A performance played in the page is recorded as a script on the audio clock; rendered by the
// native program it gives the samples the page's own render gives, and that render ends with
// the parameters the page had when the recording was taken.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, serveSite, openPage, run, assert, start, touch, tap, viewCentre, NATIVE, enableSensors, sensorReading } from './harness.mjs';

const G = 9.80665;
const HEADER = 88;
const work = mkdtempSync(join(tmpdir(), 'tonkel-web-record-'));
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const site = await serveSite();
const browser = await launch();

async function play(page, layout) {
  await sensorReading(page, { x: -0.2 * G, y: 0.1 * G, z: 0.97 * G });
  await pause(150);
  await touch(page, 'touchStart', [{ id: 1, x: 40, y: 200 }]);
  for (let i = 1; i <= 5; i++) {
    await touch(page, 'touchMove', [{ id: 1, x: 40 + 30 * i, y: 200 + 10 * i }]);
    await pause(20);
  }
  await touch(page, 'touchEnd', [{ id: 1, x: 190, y: 250 }]);
  if (layout === 'trigger') {
    const sw = await viewCentre(page, 'switch');
    await tap(page, sw.x, sw.y);
    const slider = await viewCentre(page, 'slider');
    await tap(page, slider.x + 30, slider.y);
    const trigger = await viewCentre(page, 'trigger');
    await touch(page, 'touchStart', [{ id: 3, ...trigger }]);
    await pause(60);
    await touch(page, 'touchEnd', [{ id: 3, ...trigger }]);
  } else {
    const sine = await viewCentre(page, 'sine');
    await tap(page, sine.x, sine.y);
  }
  await sensorReading(page, { x: 0.3 * G, y: -0.25 * G, z: 0.9 * G });
  await pause(200);
}

try {
  await run('record', ['trigger', 'two-button'].map((layout) => [`${layout}: recorded in the page, rendered natively`, async () => {
    const page = await openPage(browser, site.url, layout);
    await enableSensors(page);
    await start(page);
    await play(page, layout);
    // Saved once half way: the recording goes on, and the next one holds all of this one.
    const first = await page.evaluate(() => window.tonkel.recording());
    await touch(page, 'touchStart', [{ id: 1, x: 250, y: 300 }]);
    const middle = await page.evaluate(() => window.tonkel.recording());
    await touch(page, 'touchMove', [{ id: 1, x: 210, y: 320 }]);
    await touch(page, 'touchEnd', [{ id: 1, x: 210, y: 320 }]);
    await pause(50);
    const had = await page.evaluate(() => window.tonkel.parameters());
    const script = await page.evaluate(() => window.tonkel.recording());
    const firstBody = first.trim().split('\n').slice(0, -1).join('\n');
    assert(middle.startsWith(firstBody) && script.startsWith(firstBody), 'a later recording does not begin with an earlier one');
    assert(script.split('\n').filter((l) => l.startsWith('#')).length === 1, `the opening comment is not alone:\n${script}`);
    const lines = script.trim().split('\n');
    assert(/ end$/.test(lines[lines.length - 1]), `the recording ends with "${lines[lines.length - 1]}"`);
    assert(lines.some((l) => / accel /.test(l)) && lines.some((l) => / touch down /.test(l)), script);

    const replay = await page.evaluate(async (text) => {
      const r = await window.tonkel.render(text, { name: 'mine.tks', withParameters: true });
      let s = '';
      for (let i = 0; i < r.wav.length; i += 0x8000) s += String.fromCharCode.apply(null, r.wav.subarray(i, i + 0x8000));
      return { wav: btoa(s), parameters: r.parameters };
    }, script);
    for (const k of ['fc', 'fm', 'fcOffset', 'fmOffset', 'beta']) {
      assert(replay.parameters[k] === had[k], `${k}: the replay ends at ${replay.parameters[k]}, the page had ${had[k]}\n${script}`);
    }

    writeFileSync(join(work, 'mine.tks'), script);
    const program = join(NATIVE, layout === 'two-button' ? 'tonkel-two-button' : 'tonkel');
    execFileSync(program, ['--script', join(work, 'mine.tks'), '--out', join(work, 'mine.wav')], { stdio: 'ignore' });
    const native = readFileSync(join(work, 'mine.wav'));
    const web = Buffer.from(replay.wav, 'base64');
    assert(native.length === web.length, `${web.length} bytes, natively ${native.length}`);
    const a = new Float32Array(web.buffer.slice(web.byteOffset + HEADER, web.byteOffset + web.length));
    const b = new Float32Array(native.buffer.slice(native.byteOffset + HEADER, native.byteOffset + native.length));
    let worst = 0;
    for (let i = 0; i < a.length; i++) worst = Math.max(worst, Math.abs(a[i] - b[i]));
    assert(worst <= 1e-6, `the native render differs by up to ${worst}`);
    await page.close();
  }]));
} finally {
  await browser.close();
  await site.close();
}
