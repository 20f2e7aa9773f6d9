// Installable and offline: the manifest says how to install the page, and once the service
// worker has cached the site, the page loads and renders without a network.
import { launch, serveSite, run, assert, PHONE, installed } from './harness.mjs';

const [site, browser] = await Promise.all([serveSite(), launch()]);
try {
  await run('offline', [
    ['the manifest names the page, a portrait screen and an icon', async () => {
      const page = await browser.newPage();
      await page.goto(site.url, { waitUntil: 'load' });
      const manifest = await page.evaluate(async () => {
        const href = document.querySelector('link[rel="manifest"]').href;
        return (await fetch(href)).json();
      });
      assert(manifest.name === 'tonkel' && manifest.display === 'standalone' && manifest.orientation === 'portrait', JSON.stringify(manifest));
      assert(manifest.icons && manifest.icons.length > 0, 'no icon');
      await page.close();
    }],
    ['after the first visit the page plays and renders offline', async () => {
      const page = await browser.newPage();
      await page.setViewport(PHONE);
      await page.goto(site.url, { waitUntil: 'load' });
      await installed(page);
      await page.setOfflineMode(true);
      await page.reload({ waitUntil: 'load' });
      const seen = await page.evaluate(async () => {
        await window.tonkel.ready;
        const wav = await window.tonkel.render('0 accel 0 0 -1\n0.01 end\n');
        return { views: document.querySelectorAll('[data-view]').length, bytes: wav.length };
      });
      assert(seen.views > 0, 'no views offline');
      assert(seen.bytes === 88 + 441 * 8, `an offline render gave ${seen.bytes} bytes`);
      await page.close();
    }],
  ]);
} finally {
  await browser.close();
  await site.close();
}
