// One screen: the page paints the description the window paints. At moments of every example
// (and of a script with one finger, then two), the native program's description
// (`--screenshot OUT.json --script S --at T`) and the page's (`tonkel.screenAt`) are the same
// shapes, colours and texts at the same places, apart from the host's own words (where the
// tilt comes from, the keys, the centre control's title); the scope's samples are the same,
// the spectrum's bars within a hair (the page's FFT is kissfft's C++ header, rounded its own
// way). Live, the page paints what the module describes: a finger with its number and ring.
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, serveSite, openPage, run, assert, start, touch, EXAMPLES } from './harness.mjs';
import { differences, nativeScreen, FINGERS } from './screens.mjs';

const work = mkdtempSync(join(tmpdir(), 'tonkel-screen-'));
const layoutOf = (name) => (name.startsWith('two-button') ? 'two-button' : 'trigger');
const close = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

const site = await serveSite();
const browser = await launch();
const pages = {};
const pageFor = async (layout) => (pages[layout] ||= await openPage(browser, site.url, layout));

try {
  const cases = [];
  const moment = (layout, name, path, text, at) => [`${name} at ${at} s is the window's screen`, async () => {
    const native = nativeScreen(layout, path, at, work);
    const page = await pageFor(layout);
    const web = await page.evaluate((t, a, n) => window.tonkel.screenAt(t, a, { name: n }), text, at, name);
    const found = differences(native, web);
    assert(found.length === 0, found.join('\n     '));
  }];
  for (const name of readdirSync(EXAMPLES).filter((f) => f.endsWith('.tks')).sort()) {
    const path = join(EXAMPLES, name), text = readFileSync(path, 'utf8');
    for (const at of [1, 2.5]) cases.push(moment(layoutOf(name), name, path, text, at));
  }
  for (const [layout, text] of Object.entries(FINGERS)) {
    const name = `fingers-${layout}.tks`, path = join(work, name);
    writeFileSync(path, text);
    // One finger (its ring), two (no ring), none.
    for (const at of [1, 1.3, 2]) cases.push(moment(layout, name, path, text, at));
  }
  cases.push(['the description tells a screen the tests can tell apart', async () => {
    // The comparison sees a difference: a finger more, a reading changed.
    const path = join(work, `fingers-trigger.tks`);
    const one = nativeScreen('trigger', path, 1, work), two = nativeScreen('trigger', path, 1.3, work);
    assert(differences(one, two).length > 0, 'one finger and two look the same');
    const web = await (await pageFor('trigger')).evaluate((t) => window.tonkel.screenAt(t, 1), FINGERS.trigger.replace('0.2 0.1', '0.3 0.1'));
    assert(differences(one, web).length > 0, 'another tilt looks the same');
  }]);
  cases.push(['live, the page paints the module\'s finger: its disc, number and ring', async () => {
    const page = await pageFor('trigger');
    await page.bringToFront();
    await start(page);
    await touch(page, 'touchStart', [{ id: 1, x: 160, y: 200 }]);
    let screen = null;
    for (let i = 0; i < 50; i++) {
      screen = await page.evaluate(() => window.tonkel.screen());
      if (screen.shapes.slice(screen.sections[4]).some((s) => s[0] === 'circle')) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const fingers = screen.shapes.slice(screen.sections[4], screen.sections[5]);
    const ring = fingers.find((s) => s[0] === 'circle' && s[4] === '#0a84ff');
    assert(ring && close(ring[1], 160, 1) && close(ring[2], 200, 1) && ring[3] === 21, `no ring: ${JSON.stringify(fingers)}`);
    // Its number (the page's pointer's), in the ring's colour while it glides alone.
    assert(fingers.some((s) => s[0] === 'text' && /^\d+$/.test(s[1]) && s[3] === '#0a84ff'), `no number: ${JSON.stringify(fingers)}`);
    assert(screen.shapes.some((s) => s[0] === 'text' && s[1] === 'carrier'), 'no readout');
    // The canvas shows it: the disc's light middle where the finger is.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const pixel = await page.evaluate(() => {
      const c = document.querySelector('#canvas');
      const r = c.getBoundingClientRect();
      const k = c.width / r.width, s = r.width / 320;
      return Array.from(c.getContext('2d').getImageData(Math.round(160 * s * k), Math.round(200 * s * k), 1, 1).data);
    });
    assert(close(pixel[0], 235, 3) && close(pixel[1], 240, 3) && close(pixel[2], 250, 3), `the canvas shows ${pixel}`);
    // Nothing of the page's own is laid over what the canvas paints: the views' elements
    // (there for reading and hit-testing) show neither a background nor their text.
    const covering = await page.evaluate(() => [...document.querySelectorAll('#screen .view')]
      .map((e) => [e.dataset.view, getComputedStyle(e).backgroundColor, e.textContent.trim() ? getComputedStyle(e).color : 'transparent'])
      .filter(([, bg, fg]) => !/^(transparent|rgba\(.*, 0\))$/.test(bg) || !/^(transparent|rgba\(.*, 0\))$/.test(fg)));
    assert(covering.length === 0, `views drawn over the screen: ${JSON.stringify(covering)}`);
    await touch(page, 'touchEnd', [{ id: 1, x: 160, y: 200 }]);
  }]);
  await run('screen', cases);
} finally {
  await browser.close();
  await site.close();
}
