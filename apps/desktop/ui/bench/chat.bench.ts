// The chat's measurements against the test host, each printed as a median of
// a few runs (aims in brackets): the history popover with 200 chats (open
// under 100 ms); a 1,000-item chat with 30 pictures to its first paint (under
// 300 ms); a 20,000-character answer in 2,000 deltas at 60 a second onto a
// 300-item chat (no animation frame over 50 ms, the last text painted in the
// frame after the last delta); a 6 MB PNG from drop to its chip (under 1.5 s).
import type { Page } from '@playwright/test';
import { App } from '../e2e/support/app';
import { addTheme, seedChat, seedChatHead, signIn } from '../e2e/support/chat';
import { Model, say } from '../e2e/support/model';
import { test } from '../e2e/support/platform';

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

async function openProject(page: Page, app: App, name: string) {
  await page.goto(app.origin);
  await page.getByRole('button', { name: `Open ${name}`, exact: true }).click();
  await page.getByTestId('chat-column').getByRole('textbox', { name: 'Message' }).waitFor();
}

/** Items of a long chat: requests, replies, steps, notes and a picture every so often. */
function longChat(n: number, pictures: number, jpeg: string): unknown[] {
  const items: unknown[] = [];
  const every = Math.floor(n / Math.max(1, pictures));
  for (let i = 0; items.length < n; i++) {
    if (i % every === 0 && items.filter((x) => (x as { kind: string }).kind === 'glance').length < pictures) {
      items.push({ kind: 'glance', before: jpeg, after: jpeg, phone: null, verdict: 'done' });
      continue;
    }
    switch (i % 5) {
      case 0:
        items.push({ kind: 'user', text: `Request ${i}: make the banner a little warmer and the text larger.` });
        break;
      case 1:
        items.push({ kind: 'tool', id: `t${i}`, name: 'Edit', summary: 'sections/image-banner.liquid', ok: true });
        break;
      case 2:
        items.push({
          kind: 'assistant',
          text: `Done. The **banner** now uses a warmer color.\n\n- Larger heading\n- Softer background\n\n\`color: #fa3\``,
          streaming: false,
        });
        break;
      case 3:
        items.push({ kind: 'checkpoint', sha: `abc${i}`, files: [{ path: 'sections/image-banner.liquid', added: 2, removed: 1 }], undone: false });
        break;
      default:
        items.push({ kind: 'note', tone: 'muted', text: 'Stopped.' });
    }
  }
  return items;
}

async function noiseJpeg(page: Page, w: number, h: number): Promise<string> {
  return page.evaluate(
    ([w, h]) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d')!;
      const img = g.createImageData(w, h);
      for (let i = 0; i < img.data.length; i++) img.data[i] = (i * 2654435761) % 251;
      g.putImageData(img, 0, 0);
      return c.toDataURL('image/jpeg', 0.6).split(',')[1]!;
    },
    [w, h] as const,
  );
}

test('chat measurements', async ({ page, platform }) => {
  test.setTimeout(600_000);
  await platform.reset();
  const app = await App.start(platform, { seeded: true });
  try {
    await signIn(app, platform);

    // The history popover with 200 saved chats.
    addTheme(app, 'many');
    for (let i = 0; i < 200; i++) seedChatHead(app, 'many', `chat-${String(i).padStart(3, '0')}`, `Chat number ${i}`, i * 600);
    await openProject(page, app, 'many');
    const popover: number[] = [];
    for (let run = 0; run < 5; run++) {
      popover.push(
        await page.evaluate(
          () =>
            new Promise<number>((resolve) => {
              const button = document.querySelector<HTMLButtonElement>('button[aria-label="Chat history"]')!;
              const t0 = performance.now();
              button.click();
              const look = () => {
                if (document.querySelectorAll('.chat-popover-row').length >= 200) requestAnimationFrame(() => resolve(performance.now() - t0));
                else requestAnimationFrame(look);
              };
              requestAnimationFrame(look);
            }),
        ),
      );
      await page.keyboard.press('Escape');
    }
    console.log(`popover with 200 chats: open in ${median(popover).toFixed(1)} ms (aim: under 100 ms)`);

    // A 1,000-item chat with 30 pictures, from opening the project to its first paint.
    await page.goto(app.origin);
    const jpeg = await noiseJpeg(page, 640, 400);
    addTheme(app, 'long');
    await seedChat(app, 'long', 'chat-long', 'A long chat', longChat(1000, 30, jpeg));
    await page.addInitScript(() => localStorage.setItem('quillmark:last-chat:long', 'chat-long'));
    {
      const ipc = await app.ipc();
      const t = Date.now();
      await ipc.call('chat_load', { projectId: 'long', chatId: 'chat-long' });
      console.log(`chat_load alone: ${Date.now() - t} ms`);
      ipc.close();
    }
    const paint: number[] = [];
    const pictures: number[] = [];
    for (let run = 0; run < 5; run++) {
      await page.goto(app.origin);
      const button = page.getByRole('button', { name: 'Open long', exact: true });
      await button.waitFor();
      const t = await button.evaluate(
        (b) =>
          new Promise<[number, number]>((resolve) => {
            const t0 = performance.now();
            let first = 0;
            (b as HTMLButtonElement).click();
            const look = () => {
              // The chat is on screen once the end of its timeline is drawn;
              // its pictures are in once no frame waits for one.
              if (!first && document.querySelectorAll('.chat-timeline > *').length > 50)
                requestAnimationFrame(() => (first = performance.now() - t0));
              const waiting = document.querySelectorAll('.chat-glance-waiting').length;
              if (first && waiting === 0 && document.querySelector('.chat-glance-pic img'))
                requestAnimationFrame(() => resolve([first, performance.now() - t0]));
              else requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
          }),
      );
      paint.push(t[0]);
      pictures.push(t[1]);
    }
    console.log(
      `1,000-item chat with 30 pictures: first paint after ${median(paint).toFixed(1)} ms (aim: under 300 ms), ` +
        `its pictures in after ${median(pictures).toFixed(1)} ms`,
    );

    // A 20,000-character answer in 2,000 deltas at 60 a second onto a 300-item chat.
    addTheme(app, 'stream');
    await seedChat(app, 'stream', 'chat-stream', 'Streaming', longChat(300, 10, jpeg));
    await page.addInitScript(() => localStorage.setItem('quillmark:last-chat:stream', 'chat-stream'));
    await openProject(page, app, 'stream');
    const text = Array.from({ length: 2000 }, (_, i) => (i % 40 === 39 ? 'line done\n' : `word${String(i % 10)} `)).join('').slice(0, 20_000);
    const model = new Model(platform);
    await model.turn({ goal: 'Long answer' }, [say(text, [], { chunks: 2000, pauseMs: 16 })]);
    await page.evaluate(() => {
      const w = window as unknown as { __loaf: number[]; __work: number[] };
      w.__loaf = [];
      w.__work = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          // The frame's own work: its scripts and its rendering. On a loaded
          // machine a frame can also be long with neither (the thread waited).
          const x = e as unknown as { duration: number; startTime: number; renderStart: number; scripts: { duration: number }[] };
          const render = x.renderStart > 0 ? x.startTime + x.duration - x.renderStart : 0;
          w.__loaf.push(x.duration);
          w.__work.push(x.scripts.reduce((t, s) => t + s.duration, 0) + render);
        }
      }).observe({ type: 'long-animation-frame', buffered: false });
    });
    const field = page.getByTestId('chat-column').getByRole('textbox', { name: 'Message' });
    await field.fill('Write a long answer');
    const t0 = Date.now();
    await field.press('Enter');
    await page.getByTestId('chat-column').getByRole('button', { name: 'Send' }).waitFor({ timeout: 300_000 });
    const seconds = (Date.now() - t0) / 1000;
    const { loaf, work } = await page.evaluate(() => {
      const w = window as unknown as { __loaf: number[]; __work: number[] };
      return { loaf: w.__loaf, work: w.__work };
    });
    const worst = loaf.length ? Math.max(...loaf) : 0;
    const busy = work.filter((x) => x > 50);
    console.log(
      `20,000 characters in 2,000 deltas onto 300 items: ${seconds.toFixed(1)} s in all, ${loaf.length} frames over 50 ms ` +
        `(the longest ${worst.toFixed(0)} ms), ${busy.length} of them with over 50 ms of the page's own work ` +
        `(the most ${busy.length ? Math.max(...busy).toFixed(0) : 0} ms) (aim: none over 50 ms)`,
    );

    // A 6 MB PNG from drop to chip.
    await page.getByRole('button', { name: 'New chat' }).click();
    const drop: number[] = [];
    for (let run = 0; run < 3; run++) {
      drop.push(
        await page.evaluate(async () => {
          const c = document.createElement('canvas');
          c.width = 1500;
          c.height = 1100;
          const g = c.getContext('2d')!;
          const img = g.createImageData(c.width, c.height);
          for (let i = 0; i < img.data.length; i++) img.data[i] = Math.random() * 256;
          g.putImageData(img, 0, 0);
          const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), 'image/png'));
          const dt = new DataTransfer();
          dt.items.add(new File([blob], 'big.png', { type: 'image/png' }));
          const chat = document.querySelector('.chat')!;
          const before = document.querySelectorAll('.chat-pending-chip').length;
          const t0 = performance.now();
          chat.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
          chat.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
          return new Promise<number>((resolve) => {
            const look = () => {
              if (document.querySelectorAll('.chat-pending-chip').length > before) requestAnimationFrame(() => resolve(performance.now() - t0));
              else requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
          });
        }),
      );
      for (const b of await page.getByRole('button', { name: /^Remove big/ }).all()) await b.click();
    }
    console.log(`6 MB PNG from drop to chip: ${median(drop).toFixed(0)} ms (aim: under 1,500 ms)`);
  } finally {
    await app.stop();
  }
});
