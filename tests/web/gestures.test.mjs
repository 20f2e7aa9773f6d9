// Real input into the page gives the parameters and label texts of the application: a
// devicemotion reading and fingers on myView (the cases shared with the native mapping tests,
// tests/data/mapping.tsv), and fingers on the switch, the slider, the trigger and the buttons.
import { launch, serveSite, openPage, run, assert, near, caseTable, start, touch, tap, viewCentre, until, enableSensors, sensorReading } from './harness.mjs';

const G = 9.80665;
// Where a finger first lands on the surface before it moves to a case's point: clear of the
// label, the controls and the page's tilt pad.
const LANDING = { x: 30, y: 300 };

const site = await serveSite();
const browser = await launch();

async function playing(layout, { sensors = false } = {}) {
  const page = await openPage(browser, site.url, layout);
  if (sensors) await enableSensors(page);
  await start(page);
  return page;
}

const parameters = (page) => page.evaluate(() => window.tonkel.parameters());
const state = (page) => page.evaluate(() => window.tonkel.state());

try {
  const tilts = await caseTable('mapping.tsv', 'tilt');
  const fingers = await caseTable('mapping.tsv', 'finger');
  assert(tilts.length && fingers.length, 'the shared table has no cases');
  const cases = [];
  for (const layout of ['trigger', 'two-button']) {
    cases.push([`${layout}: devicemotion readings set the base parameters`, async () => {
      const page = await playing(layout);
      for (const [rowLayout, x, y, fc, fmOrBeta] of tilts) {
        if (rowLayout !== layout) continue;
        // The reading (x, y, -0.98) g as an Android browser reports it: m/s², the W3C sign.
        const a = { x: -x * G, y: -y * G, z: 0.98 * G };
        // (The event itself: the browser's sensor pipeline rounds its readings, see below.)
        await page.evaluate((acc) => window.dispatchEvent(new DeviceMotionEvent('devicemotion', { accelerationIncludingGravity: acc })), a);
        // The accelerometer delivers at its own interval.
        await until(page, async (want) => {
          const p = await window.tonkel.parameters();
          return Math.abs(p.fc - want) < 1e-6;
        }, Number(fc));
        const p = await parameters(page);
        near(p.fc, Number(fc), 1e-9, `fc after (${x}, ${y})`);
        near(layout === 'trigger' ? p.fm : p.beta, Number(fmOrBeta), 1e-9, `${layout === 'trigger' ? 'fm' : 'beta'} after (${x}, ${y})`);
      }
      await page.close();
    }]);

    cases.push([`${layout}: the motion sensor, through the browser's own sensor pipeline, tilts`, async () => {
      const page = await playing(layout, { sensors: true });
      for (const [rowLayout, x, y, fc] of tilts) {
        if (rowLayout !== layout) continue;
        await sensorReading(page, { x: -x * G, y: -y * G, z: 0.98 * G });
        // Chromium rounds its sensors to 0.1 m/s² (0.0051 g); fc moves 700 Hz per g.
        await until(page, async (want) => {
          const s = await window.tonkel.state();
          // (Before the first reading the tilt is the flat (0, 0, -1).)
          return Math.abs(s.tilt.x - want.x) < 0.0052 && Math.abs(s.tilt.y - want.y) < 0.0052 && Math.abs(s.tilt.z + 0.98) < 0.0052;
        }, { x: Number(x), y: Number(y) });
        near((await parameters(page)).fc, Number(fc), 700 * 0.0052, `fc after (${x}, ${y})`);
      }
      await page.close();
    }]);

    cases.push([`${layout}: one finger on myView sets the offsets by the layout's rule`, async () => {
      const page = await playing(layout);
      for (const [name, x, y, taken] of fingers) {
        await touch(page, 'touchStart', [{ id: 1, ...LANDING }]);
        await touch(page, 'touchMove', [{ id: 1, x: Number(x), y: Number(y) }]);
        await touch(page, 'touchEnd', [{ id: 1, x: Number(x), y: Number(y) }]);
        const p = await parameters(page);
        const takes = layout === 'two-button' || taken === '1';
        near(p.fcOffset, takes ? Number(x) : LANDING.x, 1e-4, `${name}: fcOffset`);
        near(p.fmOffset, takes ? Number(y) : LANDING.y, 1e-4, `${name}: fmOffset`);
      }
      await page.close();
    }]);
  }

  cases.push(['trigger: the switch, the slider and the trigger, by touch', async () => {
    const page = await playing('trigger');
    const sw = await viewCentre(page, 'switch');
    await tap(page, sw.x, sw.y);
    let s = await state(page);
    assert(s.switchOn === 1, 'a tap on the switch turns it on');

    // Half way along the slider's track: the index follows the thumb, unscaled.
    const frame = await page.evaluate(() => {
      const v = [...document.querySelectorAll('[data-view="slider"]')][0];
      const screen = document.querySelector('#screen').getBoundingClientRect();
      const r = v.getBoundingClientRect(), k = screen.width / 320;
      return { x: (r.left - screen.left) / k, y: (r.top - screen.top) / k, w: r.width / k, h: r.height / k };
    });
    await touch(page, 'touchStart', [{ id: 2, x: frame.x + frame.w / 2, y: frame.y + frame.h / 2 }]);
    await touch(page, 'touchMove', [{ id: 2, x: frame.x + frame.w * 0.75, y: frame.y + frame.h / 2 }]);
    await touch(page, 'touchEnd', [{ id: 2, x: frame.x + frame.w * 0.75, y: frame.y + frame.h / 2 }]);
    s = await state(page);
    near(s.slider, 7.5, 0.05, 'the slider follows the finger');
    near(s.beta, s.slider, 1e-6, 'beta is the slider value');
    assert(s.label === 'Modulation Index', `label "${s.label}"`);

    const trigger = await viewCentre(page, 'trigger');
    await touch(page, 'touchStart', [{ id: 3, ...trigger }]);
    s = await state(page);
    assert(s.trigger === 1 && s.label === 'Trigger', `held: ${s.trigger}, label "${s.label}"`);
    await touch(page, 'touchEnd', [{ id: 3, ...trigger }]);
    s = await state(page);
    assert(s.trigger === 0 && s.label === 'release Trigger', `released: ${s.trigger}, label "${s.label}"`);
    // The label's element shows the text (it follows at the next picture).
    await until(page, () => document.querySelector('[data-view="label"]').textContent === 'release Trigger');
    await page.close();
  }]);

  cases.push(['two-button: the buttons relabel', async () => {
    const page = await playing('two-button');
    for (const [id, text] of [['feedback', 'Feedback'], ['sine', 'Sine']]) {
      const c = await viewCentre(page, id);
      await tap(page, c.x, c.y);
      const s = await state(page);
      assert(s.label === text, `after ${id}: label "${s.label}"`);
      await until(page, (t) => document.querySelector('[data-view="label"]').textContent === t, text);
    }
    await page.close();
  }]);

  cases.push(['two fingers at once: both reach the application, the offsets stay', async () => {
    const page = await playing('two-button');
    await touch(page, 'touchStart', [{ id: 1, x: 50, y: 250 }]);
    await touch(page, 'touchStart', [{ id: 1, x: 50, y: 250 }, { id: 2, x: 150, y: 280 }]);
    let s = await state(page);
    assert(s.fingersDown === 2, `${s.fingersDown} fingers down`);
    await touch(page, 'touchMove', [{ id: 1, x: 60, y: 260 }, { id: 2, x: 160, y: 290 }]);
    const p = await parameters(page);
    near(p.fcOffset, 50, 1e-4, 'two fingers leave fcOffset');
    await touch(page, 'touchEnd', []);
    s = await state(page);
    assert(s.fingersDown === 0, `${s.fingersDown} fingers still down`);
    await page.close();
  }]);

  await run('gestures', cases);
} finally {
  await browser.close();
  await site.close();
}
