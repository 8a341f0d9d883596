// From the signed-in start to the painted store list with every picture, for
// 60 stores with thumbnails of about 150 KB.
import fs from 'node:fs';
import path from 'node:path';
import { App } from '../e2e/support/app';
import { test } from '../e2e/support/platform';

const STORES = 60;
const RUNS = 5;

test('store list with 60 thumbnails', async ({ page, platform }) => {
  await platform.reset();
  const app = await App.start(platform, { seeded: true });
  try {
    // A noisy picture compresses badly: about the size of a real store's home page shot.
    await page.setViewportSize({ width: 900, height: 560 });
    await page.setContent('<canvas id="c" width="900" height="560"></canvas>');
    await page.evaluate(() => {
      const c = document.getElementById('c') as HTMLCanvasElement;
      const ctx = c.getContext('2d')!;
      const img = ctx.createImageData(c.width, c.height);
      for (let i = 0; i < img.data.length; i++) img.data[i] = (i * 2654435761) % 251;
      ctx.putImageData(img, 0, 0);
    });
    const jpeg = await page.screenshot({ type: 'jpeg', quality: 60 });
    fs.mkdirSync(path.join(app.dataDir, 'thumbnails'), { recursive: true });
    for (let i = 0; i < STORES; i++) {
      const p = app.addProject(`store-${String(i).padStart(2, '0')}`);
      fs.writeFileSync(path.join(app.dataDir, 'thumbnails', `${p.id}.jpg`), jpeg);
    }
    await page.setViewportSize({ width: 1440, height: 900 });

    // Timed inside the page, from the start of its navigation, at the frame
    // that first shows the list and the frame that first has every picture
    // decoded: what the test runner adds around it is not the application's.
    await page.addInitScript((n) => {
      const w = window as unknown as { __storeListTimes: { names?: number; pictures?: number } };
      w.__storeListTimes = {};
      const look = (now: number) => {
        const list = document.querySelector('[data-testid="store-list"]');
        if (list && w.__storeListTimes.names === undefined) w.__storeListTimes.names = now;
        const imgs = list ? [...list.querySelectorAll('img')] : [];
        if (imgs.length === n && imgs.every((i) => i.complete && i.naturalWidth > 0)) {
          w.__storeListTimes.pictures = now;
          return;
        }
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }, STORES);

    const times: number[] = [];
    const names: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      await page.goto(app.origin);
      const t = await page.waitForFunction(
        () => {
          const w = window as unknown as { __storeListTimes: { names?: number; pictures?: number } };
          return w.__storeListTimes.pictures !== undefined && w.__storeListTimes;
        },
        undefined,
        { timeout: 60_000 },
      );
      const { names: shown, pictures } = (await t.jsonValue()) as { names: number; pictures: number };
      names.push(Math.round(shown));
      times.push(Math.round(pictures));
    }
    times.sort((a, b) => a - b);
    names.sort((a, b) => a - b);
    console.log(
      `store list, ${STORES} stores with ${Math.round(jpeg.length / 1024)} KB thumbnails: ` +
        `median ${times[Math.floor(RUNS / 2)]} ms, best ${times[0]} ms (aim under 500 ms on 2 cores); ` +
        `the list with names and sketches: median ${names[Math.floor(RUNS / 2)]} ms`,
    );
  } finally {
    await app.stop();
  }
});
