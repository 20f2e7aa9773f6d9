// The page loads with no error, in both layouts, at a phone's viewport with touch: the screen
// fills the width, is drawn at the phone's pixel density, and has every view of the layout.
import { launch, serveSite, openPage, run, assert, PHONE } from './harness.mjs';

const LAYOUTS = [
  ['trigger', ['myView', 'label', 'switch', 'slider', 'trigger']],
  ['two-button', ['myView', 'label', 'feedback', 'sine']],
];

const site = await serveSite();
const browser = await launch();
try {
  await run('page', LAYOUTS.map(([layout, views]) => [`${layout} layout loads with no error`, async () => {
    const errors = [];
    const page = await openPage(browser, site.url, layout, { errors });
    // A few pictures' worth, so that errors of the worklet and the drawing show too.
    await new Promise((r) => setTimeout(r, 300));
    const seen = await page.evaluate(() => ({
      views: [...document.querySelectorAll('[data-view]')].map((e) => e.dataset.view),
      screen: document.querySelector('#screen').getBoundingClientRect().width,
      canvas: document.querySelector('#canvas').width,
      touchAction: getComputedStyle(document.querySelector('#screen')).touchAction,
      start: !!document.querySelector('[data-action="start"]'),
      layout: window.tonkel.layout,
      playing: window.tonkel.playing,
    }));
    assert(errors.length === 0, `console errors: ${errors.join(' | ')}`);
    assert(JSON.stringify(seen.views) === JSON.stringify(views), `views ${seen.views} are not ${views}`);
    assert(Math.abs(seen.screen - PHONE.width) < 1, `the screen is ${seen.screen} wide, not the phone's ${PHONE.width}`);
    assert(Math.abs(seen.canvas - PHONE.width * PHONE.deviceScaleFactor) <= 1, `the canvas has ${seen.canvas} pixels across, not the phone's`);
    assert(seen.touchAction === 'none', `touch-action is ${seen.touchAction}`);
    assert(seen.start && seen.layout === layout && seen.playing === false, JSON.stringify(seen));
    await page.close();
  }]));
} finally {
  await browser.close();
  await site.close();
}
