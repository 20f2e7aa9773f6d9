// A flood of fingers, in every engine (TONKEL_WEB_ENGINES picks): tens of thousands of pointer
// events dispatched back to back, faster than the worklet takes them, so that the shared ring
// fills and gestures go through the port and back to the ring. Whatever the path, the
// application hears them in the order they happened: every finger that went down is up again,
// and its recording holds each finger's lines in the order sent. A message lost on the way
// holds the rest back for a moment only.
import { serveSite, assert, SITE, ISOLATED } from './harness.mjs';
import { ENGINES, missing, openEngine, within } from './engines.mjs';

class Skip extends Error {}
const skip = (why) => { throw new Skip(why); };

async function until(page, fn, arg, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Opens the page and starts its sound; a skip where the engine has no live audio here (the
// page then sends every gesture through the port, at once: no flood to overtake).
async function playing(engine, page, url) {
  await page.goto(url);
  await until(page, () => !!window.tonkel, null, 'window.tonkel');
  await page.evaluate(() => window.tonkel.ready);
  await page.click('[data-action="start"]');
  await until(page, () => window.tonkel.playing || document.querySelector('[data-action="start"]').dataset.phase === 'retry', null, 'the sound');
  if (!await page.evaluate(() => window.tonkel.playing)) {
    assert(engine.name !== 'chromium', 'the audio does not run');
    skip('no live audio output in this engine here');
  }
}

// In the page: `rounds` rounds of fingers on the playing surface, each round two new fingers
// overlapping (down A, move A, down B, up A, move B, up B); every pointer event dispatched
// synchronously, one after the other. Returns what was sent, as "action id" per event, and how
// many fingers went through the port.
function flood(rounds) {
  const screen = document.querySelector('#screen'), r = screen.getBoundingClientRect(), s = r.width / 320;
  let port = 0;
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function counted(m, ...rest) {
    if (m && m.type === 'finger') port++;
    return post.call(this, m, ...rest);
  };
  const sent = [];
  const event = (type, pointerId, x, y) => {
    screen.dispatchEvent(new PointerEvent(type, { clientX: r.left + x * s, clientY: r.top + y * s, pointerId, bubbles: true, cancelable: true }));
    // The application's fingers are the pointers' ids + 1.
    sent.push(`${{ pointerdown: 'down', pointermove: 'move', pointerup: 'up' }[type]} ${pointerId + 1}`);
  };
  try {
    for (let i = 0; i < rounds; i++) {
      const a = 20 + 2 * i, b = a + 1;
      // Within the surface below the controls: x 20..220, y 220..300 points.
      const x = 20 + (i % 50) * 4, y = 220 + (i % 20) * 4;
      event('pointerdown', a, x, y);
      event('pointermove', a, x + 1, y + 1);
      event('pointerdown', b, x + 2, y);
      event('pointerup', a, x + 1, y + 1);
      event('pointermove', b, x + 3, y + 2);
      event('pointerup', b, x + 3, y + 2);
    }
  } finally {
    MessagePort.prototype.postMessage = post;
  }
  return { sent, port };
}

const ROUNDS = 7000;  // 42,000 pointer events

function cases(engine, isolated, plain) {
  return [
    ...[
      // [what, url, path, whether the ring must overflow]
      ['a cross-origin isolated page (the shared ring, overflowing into the port)', `${isolated.url}?no-offline`, 'shared ring'],
      ['a page without the isolation headers (the port alone)', `${plain.url}?no-offline`, 'message port'],
      ['an isolated page told to use the port', `${isolated.url}?no-offline&no-ring`, 'message port'],
    ].map(([what, url, path]) => [`${what}: ${ROUNDS * 6} pointer events, every finger up again, in the order sent`, async (page) => {
      await playing(engine, page, url);
      const got = await page.evaluate(() => window.tonkel.latency().path);
      if (path === 'shared ring' && got !== path && !await page.evaluate(() => self.crossOriginIsolated)) {
        skip('this engine does not isolate the page with these headers: it has no shared ring');
      }
      assert(got === path, `the gestures go through the ${got}`);
      const { sent, port } = await page.evaluate(flood, ROUNDS);
      if (path === 'shared ring') assert(port > 0 && port < sent.length, `${port} of ${sent.length} fingers through the port: the ring never overflowed`);
      else assert(port === sent.length, `${port} of ${sent.length} fingers through the port`);
      // Every answer comes after everything sent before it.
      const down = await page.evaluate(async () => (await window.tonkel.state()).fingersDown);
      const recorded = (await page.evaluate(() => window.tonkel.recording()))
        .split('\n').map((l) => /^\S+ touch (down|move|up) (\d+) /.exec(l)).filter(Boolean).map((m) => `${m[1]} ${m[2]}`);
      assert(down === 0, `${down} fingers stay down after the flood (${port} of ${sent.length} fingers went through the port)`);
      const at = sent.findIndex((line, i) => recorded[i] !== line);
      assert(at < 0 && recorded.length === sent.length,
        `the application heard "${recorded[at]}" where "${sent[at]}" was sent (event ${at} of ${sent.length}; ${recorded.length} heard)`);
    }]),
    ...[['the shared ring', `${isolated.url}?no-offline`], ['the port', `${plain.url}?no-offline&no-ring`]].map(([path, url]) => [
      `a message the engine loses (${path}): what came after it is applied all the same`, async (page) => {
        await playing(engine, page, url);
        const seen = await page.evaluate(async () => {
          // The next message to the worklet that is not a gesture (the headphones' route) is lost.
          const post = MessagePort.prototype.postMessage;
          let lost = 0;
          MessagePort.prototype.postMessage = function losing(m, ...rest) {
            if (m && m.type === 'route' && !lost++) return undefined;
            return post.call(this, m, ...rest);
          };
          try {
            const toggle = document.querySelector('#headphones');
            toggle.checked = true;
            toggle.dispatchEvent(new Event('change'));
          } finally {
            MessagePort.prototype.postMessage = post;
          }
          const screen = document.querySelector('#screen'), sw = document.querySelector('[data-view="switch"]').getBoundingClientRect();
          const at = { clientX: sw.left + sw.width / 2, clientY: sw.top + sw.height / 2, pointerId: 5, bubbles: true };
          screen.dispatchEvent(new PointerEvent('pointerdown', at));
          screen.dispatchEvent(new PointerEvent('pointerup', at));
          // (A bound for the failure only: the answer comes at most five seconds after the loss.)
          const answer = await Promise.race([window.tonkel.state(), new Promise((resolve) => setTimeout(() => resolve(null), 20000))]);
          return { lost, switchOn: answer && answer.switchOn };
        });
        assert(seen.lost === 1, `${seen.lost} messages lost`);
        assert(seen.switchOn === 1, seen.switchOn === null ? 'the page\'s questions are no longer answered' : 'the tap after the lost message did not turn the switch on');
      }]),
  ];
}

const CASE_MS = 240000;
let failed = 0;
for (const name of ENGINES) {
  const why = missing(name);
  if (why) { console.log(`skip ${name}: every case (${why})`); continue; }
  const isolated = await serveSite(SITE, {}, { headers: ISOLATED });
  const plain = await serveSite();
  // WebKitGTK gives a cross-origin isolated page no SharedArrayBuffer unless JavaScriptCore is
  // told to (Safari does give it one): so that the ring is tested in WebKit too.
  if (name === 'webkit') process.env.JSC_useSharedArrayBuffer = '1';
  let engine;
  try {
    engine = await openEngine(name);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}: the engine does not start\n     ${e.stack || e}`);
    await isolated.close();
    await plain.close();
    continue;
  }
  try {
    for (const [caseName, fn] of cases(engine, isolated, plain)) {
      const page = await engine.newPage();
      try {
        await page.size(393, 851);
        await within(fn(page), CASE_MS, () => `the case to end (${page.waiting || 'it was not waiting for the page'})`);
        console.log(`ok   ${name}: flood: ${caseName}`);
      } catch (e) {
        if (e instanceof Skip) console.log(`skip ${name}: flood: ${caseName}: ${e.message}`);
        else { failed++; console.log(`FAIL ${name}: flood: ${caseName}\n     ${e && e.stack || e}`); }
      } finally {
        await page.close().catch(() => {});
      }
    }
  } finally {
    await engine.close();
    await isolated.close();
    await plain.close();
  }
}
if (failed) process.exitCode = 1;
