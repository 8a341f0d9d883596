// The workspace under load, in Debian's Chromium against the test host:
// `theme dev` printing 5 MB into the hidden terminal while the merchant types
// in the composer (long animation frames), once into a terminal never shown
// and once into one shown and hidden again (then shown with all that output),
// and a drag of the chat resizer (late frames). Prints its figures; never
// fails on them.
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { App } from '../e2e/support/app';
import { test } from '../e2e/support/platform';

const OUTPUT_BYTES = 5 * 1024 * 1024;
// A frame is late when the next one starts more than this after it (one frame
// at 60 Hz is 16.7 ms; the rest is timer jitter).
const LATE_MS = 20;

/** Counts the bytes the page receives on its sockets, and keeps its long animation frames. */
function watch() {
  const w = window as unknown as { __bytes: number; __long: number[]; __frames: string[] };
  w.__bytes = 0;
  w.__long = [];
  w.__frames = [];
  const Real = window.WebSocket;
  window.WebSocket = class extends Real {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      this.addEventListener('message', (e) => {
        w.__bytes += typeof e.data === 'string' ? e.data.length : 0;
      });
    }
  } as typeof WebSocket;
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        w.__long.push(e.duration);
        // What took the frame: its scripts, then style and layout and the rest.
        const f = e as PerformanceEntry & {
          renderStart: number;
          styleAndLayoutStart: number;
          scripts: { invoker: string; duration: number; sourceFunctionName: string }[];
        };
        const scripts = f.scripts.map((s) => `${s.invoker}${s.sourceFunctionName ? `/${s.sourceFunctionName}` : ''} ${Math.round(s.duration)}`);
        const end = f.startTime + f.duration;
        w.__frames.push(
          `${Math.round(f.duration)} ms: scripts [${scripts.join(', ')}], render ${Math.round(f.renderStart ? end - f.renderStart : 0)}, ` +
            `style and layout ${Math.round(f.styleAndLayoutStart ? end - f.styleAndLayoutStart : 0)}`,
        );
      }
    }).observe({ type: 'long-animation-frame', buffered: false });
  } catch {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__long.push(e.duration);
    }).observe({ type: 'longtask', buffered: false });
  }
}

const pageBytes = (page: Page) => page.evaluate(() => (window as unknown as { __bytes: number }).__bytes);

/**
 * Opens a project whose `theme dev` prints 5 MB when released, with the
 * terminal panel shown and hidden again first when `shownBefore`, and types in
 * the composer while the output arrives. Prints the long animation frames.
 */
async function outputWhileTyping(page: Page, app: App, shownBefore: boolean): Promise<void> {
  const name = shownBefore ? 'shown' : 'bench';
  app.addProject(name, `${name}.myshopify.com`);
  const release = path.join(app.dataDir, `print-${name}`);
  const line = `\u001b[2m12:00:00\u001b[0m \u001b[32mSynced\u001b[0m \u00bb update sections/image-banner.liquid to ${name}.myshopify.com\n`;
  const output = line.repeat(Math.ceil(OUTPUT_BYTES / line.length));
  app.setCli({ 'theme dev': { waitFor: release, stdout: output } });

  await page.addInitScript(watch);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(app.origin);
  await page.getByRole('button', { name: `Open ${name}`, exact: true }).click();
  const composer = page.getByPlaceholder('Ask for a change…');
  if (shownBefore) {
    await composer.click();
    await page.keyboard.press('Control+Backquote');
    await page.getByTestId('terminal-theme_dev').locator('.xterm-rows').waitFor();
    await page.keyboard.press('Control+Backquote');
    await page.getByTestId('terminal-panel').waitFor({ state: 'hidden' });
  }
  await composer.click();
  await page.evaluate(() => ((window as unknown as { __long: number[] }).__long = []));

  // QM_BENCH_PROFILE=file.cpuprofile keeps a CPU profile of the page while
  // the output arrives (open it in Chromium's developer tools);
  // QM_BENCH_TRACE=file.json keeps a performance trace (the timeline).
  const suffix = shownBefore ? '-shown' : '';
  const profileTo = process.env.QM_BENCH_PROFILE?.replace(/(\.\w+)?$/, `${suffix}$1`);
  const traceTo = process.env.QM_BENCH_TRACE?.replace(/(\.\w+)?$/, `${suffix}$1`);
  if (traceTo) await page.context().browser()!.startTracing(page, { path: traceTo, screenshots: false });
  const cdp = profileTo ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }

  // The server starts printing; the merchant types meanwhile, and for a
  // second after the last byte arrived, while the terminal may still be
  // taking it in.
  const before = await pageBytes(page);
  const start = Date.now();
  fs.writeFileSync(release, '');
  let typed = 0;
  let received = 0;
  while (Date.now() - start < 90_000) {
    const got = (await pageBytes(page)) - before >= OUTPUT_BYTES;
    if (got && received === 0) received = Date.now() - start;
    if (got && Date.now() - start > received + 1000) break;
    await page.keyboard.type('make the banner taller ', { delay: 25 });
    typed += 23;
  }
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    fs.writeFileSync(profileTo!, JSON.stringify(profile));
  }
  if (traceTo) await page.context().browser()!.stopTracing();
  const long = await page.evaluate(() => (window as unknown as { __long: number[] }).__long);
  const value = await composer.inputValue();
  const over50 = long.filter((d) => d > 50);
  console.log(
    `theme dev printing ${(OUTPUT_BYTES / 1048576).toFixed(0)} MB into the hidden terminal` +
      `${shownBefore ? ' (shown and hidden before)' : ''} while typing: ` +
      `${received} ms to receive it, ${typed} characters typed (${value.length} in the composer), ` +
      `${over50.length} animation frames over 50 ms, longest ${Math.round(Math.max(0, ...long))} ms ` +
      `(aim: none over 50 ms)`,
  );
  if (!shownBefore) return;

  // Shown again, the terminal takes in what it held while the merchant goes
  // on typing for two seconds.
  await page.evaluate(() => {
    const w = window as unknown as { __long: number[]; __frames: string[] };
    w.__long = [];
    w.__frames = [];
  });
  if (cdp) await cdp.send('Profiler.start');
  await page.keyboard.press('Control+Backquote');
  const shownAt = Date.now();
  while (Date.now() - shownAt < 2000) await page.keyboard.type('and wider ', { delay: 25 });
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    fs.writeFileSync(profileTo!.replace(/(\.\w+)?$/, '-again$1'), JSON.stringify(profile));
  }
  const catching = await page.evaluate(() => (window as unknown as { __long: number[] }).__long);
  if (process.env.QM_BENCH_FRAMES) {
    const frames = await page.evaluate(() => (window as unknown as { __frames: string[] }).__frames);
    console.log(frames.filter((f) => parseInt(f, 10) > 50).join('\n'));
  }
  console.log(
    `showing that terminal again: ${catching.filter((d) => d > 50).length} animation frames over 50 ms ` +
      `in the next 2 s, longest ${Math.round(Math.max(0, ...catching))} ms`,
  );
}

test('theme dev output into a terminal shown before and hidden again', async ({ page, platform }) => {
  await platform.reset();
  const app = await App.start(platform, { seeded: true });
  try {
    await outputWhileTyping(page, app, true);
  } finally {
    await app.stop();
  }
});

test('theme dev output while typing, and a resizer drag', async ({ page, platform }) => {
  await platform.reset();
  const app = await App.start(platform, { seeded: true });
  try {
    await outputWhileTyping(page, app, false);

    // A drag of the resizer, 300 pixels left and back in small steps.
    const resizer = page.getByRole('separator', { name: 'Resize chat' });
    const box = (await resizer.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + 300;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.evaluate(() => {
      const w = window as unknown as { __frames: number[]; __stop: boolean };
      w.__frames = [];
      w.__stop = false;
      const tick = (t: number) => {
        w.__frames.push(t);
        if (!w.__stop) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    for (let round = 0; round < 3; round++) {
      await page.mouse.move(x + 300, y, { steps: 60 });
      await page.mouse.move(x, y, { steps: 60 });
    }
    const frames = await page.evaluate(() => {
      const w = window as unknown as { __frames: number[]; __stop: boolean };
      w.__stop = true;
      return w.__frames;
    });
    await page.mouse.up();
    const gaps = frames.slice(1).map((t, i) => t - frames[i]!);
    const late = gaps.filter((g) => g > LATE_MS);
    console.log(
      `resizer drag: ${gaps.length} frames, ${((100 * late.length) / Math.max(1, gaps.length)).toFixed(1)} % late ` +
        `(next frame over ${LATE_MS} ms after), longest gap ${Math.round(Math.max(0, ...gaps))} ms ` +
        `(aim: under 5 % of frames over 16 ms)`,
    );
  } finally {
    await app.stop();
  }
});
