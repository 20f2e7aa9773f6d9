// Gestures on their way to the worklet: through the shared ring on a cross-origin isolated
// page, through the message port elsewhere, the same application either way; answers see every
// gesture sent before them; the page tells the latency it measures; the service worker makes a
// page from a host that sets no headers isolated.
import { launch, serveSite, openPage, run, assert, start, tap, touch, viewCentre, until, installed, SITE, ISOLATED } from './harness.mjs';

const isolated = await serveSite(SITE, {}, { headers: ISOLATED });
const plain = await serveSite();
const browser = await launch();
const state = (page) => page.evaluate(() => window.tonkel.state());

try {
  await run('delivery', [
    ...[['an isolated page', isolated, 'shared ring'], ['a page without the headers', plain, 'message port']]
      .map(([what, site, path]) => [`${what}: gestures through the ${path}, answers after them, the figure told`, async () => {
        const errors = [];
        const page = await openPage(browser, site.url, 'trigger', { errors });
        await start(page);
        assert((await page.evaluate(() => window.tonkel.latency().path)) === path, `the gestures go through the ${await page.evaluate(() => window.tonkel.latency().path)}`);
        // A tap, then at once a question: its answer sees the tap.
        const sw = await viewCentre(page, 'switch');
        await tap(page, sw.x, sw.y);
        assert((await state(page)).switchOn === 1, 'a tap on the switch turns it on');
        await tap(page, sw.x, sw.y);
        assert((await state(page)).switchOn === 0, 'a second tap turns it off');
        // Moves on the surface: each is measured, the next quantum applies it.
        await touch(page, 'touchStart', [{ id: 1, x: 30, y: 300 }]);
        for (let i = 0; i < 40; i++) await touch(page, 'touchMove', [{ id: 1, x: 30 + 5 * i, y: 300 - 2 * i }]);
        await touch(page, 'touchEnd', [{ id: 1, x: 230, y: 220 }]);
        const f = await until(page, () => { const l = window.tonkel.latency(); return l.events >= 40 && l; }, undefined, 20000);
        assert(f.quantaMedian >= 1 && f.quantaMedian <= 2, `the applying quantum is the ${f.quantaMedian}th after the post`);
        assert(Math.abs(f.totalMs - (f.inputMs + f.deliveryMs + f.baseMs + f.outputMs)) < 1e-9 && f.totalMs > 0, JSON.stringify(f));
        // The status line tells the figure, once gestures were measured.
        const told = await until(page, () => {
          const t = document.querySelector('[data-status="audio"]').textContent;
          return /from touch to sound/.test(t) && !/not yet measured/.test(t) && t;
        }, undefined, 10000);
        assert(told.includes(`${Math.round(f.totalMs)} ms from touch to sound`) || /\d+ ms from touch to sound/.test(told), told);
        assert(errors.length === 0, errors.join('\n'));
        await page.close();
      }]),
    ['the service worker makes a page from a host without the headers isolated', async () => {
      const page = await browser.newPage();
      await page.goto(plain.url, { waitUntil: 'load' });
      await installed(page);
      const first = await page.evaluate(() => self.crossOriginIsolated);
      assert(first === false, 'the first load, straight from the host, is not isolated');
      await page.reload({ waitUntil: 'load' });
      const second = await page.evaluate(async () => {
        await window.tonkel.ready;
        return { isolated: self.crossOriginIsolated, path: window.tonkel.latency() && window.tonkel.latency().path };
      });
      assert(second.isolated === true, 'the second load, from the service worker, is isolated');
      assert(second.path === 'shared ring', `then gestures go through the ${second.path}`);
      await page.close();
    }],
  ]);
} finally {
  await browser.close();
  await isolated.close();
  await plain.close();
}
