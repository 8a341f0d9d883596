// The chat through the test host: the real agent_send and engine, the model's
// replies scripted on the fake platform, a small fixture theme in a real git
// repository.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { App } from './support/app';
import { addTheme, seedChat, signIn } from './support/chat';
import { Model, say, stallAfter } from './support/model';
import { expect, previewLoads, programs, shot, test, watchEvents } from './support/platform';

let app: App;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  app = await App.start(platform, { seeded: true });
});
// Every test starts from a fresh fake, signed in again with an email code.
test.beforeEach(async ({ platform }) => {
  await platform.reset();
  await signIn(app, platform);
});

test.afterAll(async () => {
  await app?.stop();
});

test.use({ viewport: { width: 1440, height: 900 } });

/** The page at both window sizes, for looking at. */
async function shots(page: Page, name: string) {
  await page.screenshot({ path: shot(`${name}-1440`) });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: shot(`${name}-1100`) });
  await page.setViewportSize({ width: 1440, height: 900 });
}

async function open(page: Page, name: string) {
  await page.goto(app.origin);
  await page.getByRole('button', { name: `Open ${name}`, exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
}

test('a first request: the welcome, a streamed reply, and the same chat after a reload', async ({ page }) => {
  addTheme(app, 'first');
  await open(page, 'first');
  const chat = page.getByTestId('chat-column');
  await expect(chat.getByText('Describe a change. See it live.')).toBeVisible();
  await shots(page, 'chat-welcome');
  await expect(chat.getByText('Ideas for first')).toBeVisible();
  await chat.getByRole('button', { name: /^Show customer reviews on your home page/ }).click();
  const field = chat.getByRole('textbox', { name: 'Message' });
  await expect(field).toBeFocused();
  await expect(field).not.toHaveValue('');
  await field.fill('Make the banner say Hello');
  await field.press('Enter');
  await expect(chat.getByText('Make the banner say Hello')).toBeVisible();
  await expect(chat.getByText('Hello there')).toBeVisible();
  await expect(chat.getByRole('button', { name: 'Send' })).toBeVisible();
  await shots(page, 'chat-after');

  await page.reload();
  await page.getByRole('button', { name: 'Open first', exact: true }).click();
  await expect(chat.getByText('Hello there')).toBeVisible();
  await expect(chat.getByText('Make the banner say Hello')).toBeVisible();
});

test('a change: steps, a checkpoint, undo and the feedback the platform receives', async ({ page, platform }) => {
  const p = addTheme(app, 'change');
  const model = new Model(platform);
  await model.turn({ goal: 'The banner says Hello', location: 'Home page banner', doneWhen: ['The banner reads Hello'] }, [
    say('Let me change the banner.', [['edit_file', { path: 'sections/image-banner.liquid', old: 'Welcome', new: 'Hello' }]], {
      chunks: 4,
      pauseMs: 50,
    }),
    say('The banner now says **Hello**.'),
  ]);
  await open(page, 'change');
  const chat = page.getByTestId('chat-column');
  const checksBefore = app.cliCalls().length;
  await chat.getByRole('textbox', { name: 'Message' }).fill('Make the banner say Hello');
  await chat.getByRole('button', { name: 'Send' }).click();
  await expect(chat.getByText('Quillmark AI is working…')).toBeVisible();
  await expect(chat.getByText('Understood as')).toBeVisible();
  await expect(chat.getByText('The banner says Hello', { exact: true })).toBeVisible();
  await expect(chat.getByText('Home page banner')).toBeVisible();
  await expect(chat.getByText('The banner reads Hello')).toBeVisible();
  await expect(chat.getByText('Your theme is updated')).toBeVisible();
  await expect(chat.getByText('Quillmark AI is working…')).toBeHidden();
  await expect(chat.getByRole('button', { name: /Made 1 change in 1 step/ })).toBeVisible();
  await expect(chat.locator('strong', { hasText: 'Hello' })).toBeVisible();
  expect(fs.readFileSync(path.join(p.path, 'sections/image-banner.liquid'), 'utf8')).toContain('Hello');
  // The workspace checks the theme again after the change.
  await expect.poll(() => app.cliCalls().length).toBeGreaterThan(checksBefore);
  await chat.getByRole('button', { name: /Made 1 change/ }).click();
  await expect(chat.getByText('Changed the Image banner section')).toBeVisible();
  await shots(page, 'chat-change');

  await chat.getByRole('button', { name: 'Undo' }).click();
  await expect(chat.getByText('This change was undone')).toBeVisible();
  await expect(chat.getByText('Undid that change.')).toBeVisible();
  expect(fs.readFileSync(path.join(p.path, 'sections/image-banner.liquid'), 'utf8')).toContain('Welcome');
  await expect(chat.getByText('What went wrong?')).toBeVisible();
  await chat.getByRole('radio', { name: 'It looks wrong' }).click();
  await chat.getByRole('textbox', { name: 'Anything else? (optional)' }).fill('  Too loud  ');
  await shots(page, 'chat-feedback');
  await chat.locator('.chat-feedback').getByRole('button', { name: 'Send', exact: true }).click();
  await expect(chat.getByText('Thanks. This helps us improve Quillmark AI.')).toBeVisible();
  const [sent] = await platform.requests('/ai/feedback');
  expect(sent!.json).toMatchObject({
    reason: 'looks_wrong',
    note: 'Too loud',
    request: 'Make the banner say Hello',
    reply: 'Let me change the banner.\n\nThe banner now says **Hello**.',
    model: 'everyday',
  });

  // The stored chat reads back the same.
  await page.reload();
  await page.getByRole('button', { name: 'Open change', exact: true }).click();
  await expect(chat.getByText('This change was undone')).toBeVisible();
  await expect(chat.getByText('Thanks. This helps us improve Quillmark AI.')).toBeVisible();
  await expect(chat.getByText('Understood as')).toBeVisible();
});

test('a reply whose message is null: the request fails, and the chat and the change made before it are kept', async ({
  page,
  platform,
}) => {
  const p = addTheme(app, 'garbled');
  const model = new Model(platform);
  await model.turn({ goal: 'The banner says Hello' }, [
    say('Let me change the banner.', [['edit_file', { path: 'sections/image-banner.liquid', old: 'Welcome', new: 'Hello' }]]),
    { pieces: [{ json: { type: 'done', message: null, finishReason: 'stop', usage: null } }] },
  ]);
  await open(page, 'garbled');
  const chat = page.getByTestId('chat-column');
  await chat.getByRole('textbox', { name: 'Message' }).fill('Make the banner say Hello');
  await chat.getByRole('button', { name: 'Send' }).click();
  await expect(chat.getByText('unexpected response: invalid type: null, expected a message object')).toBeVisible();
  await expect(chat.getByText('Quillmark AI is working…')).toBeHidden();
  // The edit before the bad reply is the agent's change, with its undo.
  await expect(chat.getByText('Your theme is updated')).toBeVisible();
  await expect(chat.getByRole('button', { name: 'Undo' })).toBeVisible();
  const git = (...args: string[]) => execFileSync('git', ['-C', p.path, ...args], { encoding: 'utf8' });
  expect(git('log', '--format=%s')).toBe('Agent: Make the banner say Hello\nStart\n');
  expect(git('status', '--porcelain')).toBe('');

  // The chat was saved: it reads back after a reload.
  await page.reload();
  await page.getByRole('button', { name: 'Open garbled', exact: true }).click();
  await expect(chat.getByText('Let me change the banner.')).toBeVisible();
  await expect(chat.getByText('unexpected response: invalid type: null, expected a message object')).toBeVisible();
});

test('Ask mode: the change is shown first, then allowed or denied', async ({ page, platform }) => {
  const p = addTheme(app, 'ask');
  const model = new Model(platform);
  const edit = say('', [['edit_file', { path: 'sections/image-banner.liquid', old: 'Welcome', new: 'Hello' }]]);
  await model.turn({ goal: 'Hello' }, [edit, say('Done, it says Hello.')]);
  await open(page, 'ask');
  const chat = page.getByTestId('chat-column');
  await chat.getByRole('combobox', { name: 'Mode' }).selectOption({ label: 'Ask' });
  await expect(chat.getByRole('combobox', { name: 'Mode' })).toHaveAttribute('title', 'Shows each change and waits for your OK.');
  const field = chat.getByRole('textbox', { name: 'Message' });
  await field.fill('Say Hello');
  await field.press('Enter');
  const card = chat.locator('.chat-approval');
  await expect(card.getByRole('button', { name: 'Allow' })).toBeVisible();
  await expect(chat.getByText('Waiting for your approval')).toBeVisible();
  await card.getByRole('button', { name: 'Show the change' }).click();
  await expect(card.locator('.chat-diff-del')).toHaveText('− Welcome');
  await expect(card.locator('.chat-diff-add')).toHaveText('+ Hello');
  await shots(page, 'chat-approval');
  await card.getByRole('button', { name: 'Allow' }).click();
  await expect(card.getByText('Allowed')).toBeVisible();
  await expect(chat.getByText('Done, it says Hello.')).toBeVisible();
  await expect(chat.getByText('Your theme is updated')).toBeVisible();
  expect(fs.readFileSync(path.join(p.path, 'sections/image-banner.liquid'), 'utf8')).toContain('Hello');

  // The Mode is remembered for the project; a denied change is not made.
  await model.turn({ goal: 'Bye' }, [
    say('', [['edit_file', { path: 'sections/image-banner.liquid', old: 'Hello', new: 'Bye' }]]),
    say('Left it as it was.'),
  ]);
  await page.reload();
  await page.getByRole('button', { name: 'Open ask', exact: true }).click();
  await expect(chat.getByRole('combobox', { name: 'Mode' })).toHaveValue('supervised');
  await field.fill('Say Bye');
  await field.press('Enter');
  await chat.locator('.chat-approval').last().getByRole('button', { name: 'Deny' }).click();
  await expect(chat.locator('.chat-approval').last().getByText('Denied')).toBeVisible();
  await expect(chat.getByText('Left it as it was.')).toBeVisible();
  expect(fs.readFileSync(path.join(p.path, 'sections/image-banner.liquid'), 'utf8')).toContain('Hello');
});

test('a question answered by an option, then one answered in words', async ({ page, platform }) => {
  addTheme(app, 'question');
  const model = new Model(platform);
  const ask = say('', [
    [
      'ask_user',
      {
        question: 'Which style do you want?',
        options: [
          { label: 'Bold', description: 'Big type, strong colors' },
          { label: 'Calm', description: 'Soft colors, lots of space' },
        ],
      },
    ],
  ]);
  await model.turn({ goal: 'Restyle' }, [ask, say('Going bold.')]);
  await open(page, 'question');
  const chat = page.getByTestId('chat-column');
  const field = chat.getByRole('textbox', { name: 'Message' });
  await field.fill('Restyle the banner');
  await field.press('Enter');
  await expect(chat.getByText('Which style do you want?')).toBeVisible();
  await expect(chat.getByText('Waiting for your answer')).toBeVisible();
  await shots(page, 'chat-question');
  await chat.getByRole('button', { name: /^Bold/ }).click();
  await expect(chat.getByText('You chose: Bold')).toBeVisible();
  await expect(chat.getByText('Going bold.')).toBeVisible();

  await model.turn({ goal: 'Restyle again' }, [ask, say('Going with your words.')]);
  await field.fill('Once more');
  await field.press('Enter');
  const open2 = chat.locator('.chat-question').last();
  const typed = open2.getByRole('textbox', { name: 'Or describe what you want…' });
  await expect(open2.getByRole('button', { name: 'Send' })).toBeDisabled();
  await typed.fill('  Dark and moody  ');
  await open2.getByRole('button', { name: 'Send' }).click();
  await expect(open2.getByText('You chose: Dark and moody')).toBeVisible();
  await expect(chat.getByText('Going with your words.')).toBeVisible();
});

/** Pastes a picture made in the page, with no file name (as a screenshot is). */
async function pastePicture(page: Page, width: number, height: number, noise: boolean) {
  await page.getByRole('textbox', { name: 'Message' }).evaluate(
    async (el, { width, height, noise }) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext('2d')!;
      if (noise) {
        const img = g.createImageData(width, height);
        for (let i = 0; i < img.data.length; i++) img.data[i] = (i * 2654435761) % 251 ^ (Math.random() * 256);
        g.putImageData(img, 0, 0);
      } else {
        g.fillStyle = '#c33';
        g.fillRect(0, 0, width, height);
      }
      const blob = await new Promise<Blob>((r) => canvas.toBlob((b) => r(b!), 'image/png'));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], '', { type: 'image/png' }));
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    },
    { width, height, noise },
  );
}

test('Stop on a stalled reply, the queue, Send now and a pasted picture that waits', async ({ page, platform }) => {
  addTheme(app, 'queue');
  const model = new Model(platform);
  const [stalled] = await model.turn({ goal: 'Pop' }, [stallAfter('Looking at the banner')]);
  await open(page, 'queue');
  const chat = page.getByTestId('chat-column');
  const field = chat.getByRole('textbox', { name: 'Message' });
  await field.fill('Make it pop');
  await field.press('Enter');
  await expect(chat.getByText('Looking at the banner')).toBeVisible();
  await expect(chat.getByText('Writing a reply')).toBeVisible();
  await expect(field).toHaveAttribute('placeholder', "Add a message… it's sent when this finishes");
  await expect(chat.getByRole('button', { name: 'New chat' })).toBeDisabled();

  await field.fill('Also keep it short');
  await expect(chat.getByRole('button', { name: 'Add to queue' })).toBeVisible();
  await field.press('Enter');
  const queue = chat.getByRole('list', { name: 'Queued messages' });
  await expect(queue.getByText('Also keep it short')).toBeVisible();
  await queue.getByRole('button', { name: 'Send now' }).click();
  await expect(chat.getByText('Sent while working')).toBeVisible();
  await expect(queue).toBeHidden();

  await pastePicture(page, 40, 30, false);
  await expect(chat.getByText('pasted-image.png')).toBeVisible();
  await chat.getByRole('button', { name: 'Add to queue' }).click();
  await expect(queue.getByText('1 attachment')).toBeVisible();
  const sendNow = queue.getByRole('button', { name: 'Send now' });
  await expect(sendNow).toBeDisabled();
  await expect(sendNow).toHaveAttribute('title', 'Messages with attachments wait for the next request');
  await shots(page, 'chat-queue');

  await model.turn({ goal: 'Short' }, [say('Kept short.')]);
  await model.turn({ goal: 'Look' }, [say('A red picture.')]);
  await chat.getByRole('button', { name: 'Stop' }).click();
  // Stop closes the held stream; the next request may start before this wait arrives.
  expect((await model.waitFor('closed', stalled)).ok).toBe(true);
  await expect(chat.getByText('Stopped.')).toBeVisible();
  // The stalled step never reached the top of another step, so the message sent
  // meanwhile was never read: it is given back to the front of the queue and
  // goes as the next request; the queued picture goes with the one after.
  await expect(chat.getByText('Kept short.')).toBeVisible();
  await expect(chat.getByText('A red picture.')).toBeVisible();
  const asked = (await model.chats()).filter((b) => b.toolChoice === undefined).map((b) => JSON.stringify(b.messages));
  expect(asked).toHaveLength(3);
  expect(asked[1]).toContain('Also keep it short');
  expect(asked[1]).not.toContain('pasted-image.png');
  expect(asked[2]).toContain('pasted-image.png');
});

test('seven dropped files, and a large PNG that reaches the model as JPEG', async ({ page, platform }) => {
  addTheme(app, 'files');
  await open(page, 'files');
  const chat = page.getByTestId('chat-column');
  await chat.evaluate((el) => {
    const dt = new DataTransfer();
    for (let i = 1; i <= 7; i++) dt.items.add(new File([`note ${i}`], `note-${i}.txt`, { type: 'text/plain' }));
    el.querySelector('.chat')!.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    el.querySelector('.chat')!.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await expect(chat.getByText('Attach at most 6 files per message.')).toBeVisible();
  await expect(chat.locator('.chat-pending-chip')).toHaveCount(6);
  await expect(chat.getByText('note-7.txt')).toBeHidden();
  await expect(chat.getByRole('button', { name: 'Attach images or files' })).toBeDisabled();
  for (let i = 1; i <= 6; i++) await chat.getByRole('button', { name: `Remove note-${i}.txt` }).click();

  await pastePicture(page, 1400, 1400, true);
  await expect(chat.getByText('pasted-image.jpg')).toBeVisible(programs);
  const model = new Model(platform);
  await model.turn({ goal: 'Use it' }, [say('Nice photo.')]);
  await chat.getByRole('textbox', { name: 'Message' }).fill('Use this photo');
  await chat.getByRole('button', { name: 'Send' }).click();
  await expect(chat.getByText('Nice photo.')).toBeVisible();
  const steps = (await model.chats()).filter((b) => b.toolChoice === undefined);
  const sent = JSON.stringify(steps[0]!.messages);
  expect(sent).toContain('pasted-image.jpg');
  expect(sent).toContain('data:image/jpeg;base64,');
  expect(sent).not.toContain('data:image/png;base64,');
  await expect(chat.locator('.chat-user .chat-thumb')).toBeVisible();
  await chat.locator('.chat-user .chat-thumb').click();
  const viewer = page.getByRole('dialog', { name: 'pasted-image.jpg' });
  await expect(viewer.getByRole('button', { name: 'Close image' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(viewer).toBeHidden();
});

/** A small JPEG made in the page, as base64. */
function jpegIn(page: Page, color: string): Promise<string> {
  return page.evaluate((c) => {
    const canvas = document.createElement('canvas');
    canvas.width = 48;
    canvas.height = 32;
    const g = canvas.getContext('2d')!;
    g.fillStyle = c;
    g.fillRect(0, 0, 48, 32);
    return canvas.toDataURL('image/jpeg', 0.8).split(',')[1]!;
  }, color);
}

async function openFromHistory(page: Page, title: string) {
  const chat = page.getByTestId('chat-column');
  await chat.getByRole('button', { name: 'Chat history' }).click();
  await chat.getByRole('button', { name: new RegExp(`^${title}`) }).click();
}

test('a stored chat: brief, plan, glance with Fix it, paused with Continue', async ({ page, platform }) => {
  addTheme(app, 'seeded');
  await page.goto(app.origin);
  const after = await jpegIn(page, '#3a7');
  const phone = await jpegIn(page, '#a37');
  await seedChat(app, 'seeded', 'chat-seeded-1', 'Build a landing page', [
    { kind: 'user', text: 'Build a landing page' },
    { kind: 'brief', brief: { goal: 'A landing page', location: 'Home page', doneWhen: ['A hero', 'Reviews'], assumptions: ['Dark colors', 'No video'] } },
    {
      kind: 'plan',
      items: [
        { id: '1', part: 'Hero', status: 'done', note: '' },
        { id: '2', part: 'Reviews', status: 'open', note: '' },
        { id: '3', part: 'Footer', status: 'blocked', note: 'Needs an app' },
      ],
    },
    { kind: 'tool', id: 't1', name: 'Edit', summary: 'sections/hero.liquid', ok: null },
    { kind: 'glance', before: null, after, phone, verdict: 'not_done', missing: ['The logo is cut off', 'The button is hidden'] },
    { kind: 'paused', text: 'Paused after 40 steps. Send “continue” to keep going.' },
  ]);
  await page.getByRole('button', { name: 'Open seeded', exact: true }).click();
  await openFromHistory(page, 'Build a landing page');
  const chat = page.getByTestId('chat-column');
  await expect(chat.getByText('Assumed: Dark colors; No video')).toBeVisible();
  await expect(chat.getByText('1 of 3 done')).toBeVisible();
  await expect(chat.getByText('Needs an app')).toBeVisible();
  // A step stored while it ran reads as failed.
  await expect(chat.getByText("1 didn't work")).toBeVisible();
  await expect(chat.getByText("Checked on a desktop and a phone: something doesn't look right yet.")).toBeVisible();
  await expect(chat.getByText('Paused after 40 steps.', { exact: true })).toBeVisible();
  // The timeline scrolls; the composer stays in the window.
  const composer = (await chat.locator('.chat-composer').boundingBox())!;
  expect(composer.y + composer.height).toBeLessThanOrEqual(900);
  await expect(chat.getByRole('button', { name: 'Continue' })).toBeInViewport();
  await shots(page, 'chat-seeded');

  const model = new Model(platform);
  await model.turn({ goal: 'Go on' }, [stallAfter('Carrying on')]);
  await chat.getByRole('button', { name: 'Continue' }).click();
  await expect(chat.getByText('Carrying on')).toBeVisible();
  await expect(chat.locator('.chat-plan-list li[aria-current="step"]')).toHaveText(/Reviews/);
  await expect(chat.getByRole('button', { name: 'Fix it' })).toBeDisabled();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await expect(chat.locator('.chat-spark')).toHaveCSS('animation-name', 'none');
  await chat.getByRole('button', { name: 'Stop' }).click();
  await expect(chat.getByText('Stopped.')).toBeVisible();
  await expect(chat.getByRole('button', { name: 'Continue' })).toBeHidden();
  await expect(chat.locator('.chat-plan-list li[aria-current="step"]')).toHaveCount(0);

  await model.turn({ goal: 'Fix' }, [say('Fixed both.')]);
  await chat.getByRole('button', { name: 'Fix it' }).click();
  await expect(chat.getByText('Fixed both.')).toBeVisible();
  const sent = (await model.chats()).filter((b) => b.toolChoice === undefined).map((b) => b.messages as { role: string; content: unknown }[]);
  const users = sent.map((m) => m.filter((x) => x.role === 'user').map((x) => x.content));
  expect(users[0]).toContain('continue');
  expect(users[users.length - 1]).toContain(
    "After your last change, a look at the page found this isn't right yet:\n- The logo is cut off\n- The button is hidden\nPlease fix it.",
  );

  await chat.getByRole('button', { name: 'Desktop' }).click();
  const viewer = page.getByRole('dialog', { name: 'Desktop' });
  await expect(viewer).toBeVisible();
  await viewer.locator('.chat-viewer-body').click({ position: { x: 5, y: 5 } });
  await expect(viewer).toBeHidden();
  // The chat is drawn before its pictures come; saved after the requests, it keeps them.
  const stored = () =>
    JSON.parse(fs.readFileSync(path.join(app.dataDir, 'chats', 'seeded', 'chat-seeded-1.json'), 'utf8')).items as {
      kind: string;
      after?: unknown;
      phone?: unknown;
    }[];
  await expect.poll(() => stored().length).toBeGreaterThan(7);
  expect(stored().filter((i) => i.kind === 'glance').map((i) => [i.after, i.phone])).toEqual([[after, phone]]);
});

test('the history: rename, delete the current chat, and an empty list', async ({ page, platform }) => {
  addTheme(app, 'history');
  const model = new Model(platform);
  await model.turn({ goal: 'Hi' }, [say('Hi back.')]);
  await open(page, 'history');
  const chat = page.getByTestId('chat-column');
  const field = chat.getByRole('textbox', { name: 'Message' });
  await field.fill('Say hi');
  await field.press('Enter');
  await expect(chat.getByText('Hi back.')).toBeVisible();

  const historyButton = chat.getByRole('button', { name: 'Chat history' });
  await historyButton.click();
  const popover = chat.getByRole('dialog', { name: 'Chat history' });
  const row = popover.getByRole('button', { name: /^Say hi/ });
  await expect(row).toContainText('just now');
  await shots(page, 'chat-history');
  await row.dblclick();
  const name = popover.getByRole('textbox', { name: 'Chat name' });
  await name.fill('Discarded');
  await name.press('Escape');
  await expect(popover.getByRole('button', { name: /^Say hi/ })).toBeVisible();
  await popover.getByRole('button', { name: /^Say hi/ }).dblclick();
  await name.fill('  Greeting  ');
  await name.press('Enter');
  await expect(popover.getByRole('button', { name: /^Greeting/ })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(popover).toBeHidden();
  await expect(historyButton).toBeFocused();

  await historyButton.click();
  await popover.getByRole('button', { name: 'Delete chat' }).click();
  const confirm = page.getByRole('dialog', { name: 'Delete chat' });
  await expect(confirm.getByText('Delete “Greeting”? This can\'t be undone.')).toBeVisible();
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await expect(chat.getByText('Describe a change. See it live.')).toBeVisible();
  await expect(popover.getByText('No saved chats yet.')).toBeVisible();
  await page.mouse.click(900, 500);
  await expect(popover).toBeHidden();
});

test('a request goes on while the merchant is on the store list', async ({ page, platform }) => {
  addTheme(app, 'away');
  const model = new Model(platform);
  const [reply] = await model.turn({ goal: 'Away' }, [say('Finished while you were away.', [], { chunks: 6, pauseMs: 400 })]);
  await open(page, 'away');
  const chat = page.getByTestId('chat-column');
  const field = chat.getByRole('textbox', { name: 'Message' });
  await field.fill('Take your time');
  await field.press('Enter');
  await expect(chat.getByText('Quillmark AI is working…')).toBeVisible();
  await page.getByRole('button', { name: 'All projects' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
  expect((await model.waitFor('over', reply)).ok).toBe(true);
  await page.getByRole('button', { name: 'Open away', exact: true }).click();
  await expect(chat.getByText('Finished while you were away.')).toBeVisible();
  await expect(chat.getByText('Quillmark AI is working…')).toBeHidden();
  // The whole request was saved: a fresh page reads it back.
  await page.reload();
  await page.getByRole('button', { name: 'Open away', exact: true }).click();
  await expect(chat.getByText('Finished while you were away.')).toBeVisible();
  await expect(chat.getByText('Take your time')).toBeVisible();
});

test('a picked section: its chip, quick chips, the context prompt, and the store-data card', async ({ page, platform, context }) => {
  addTheme(app, 'picked', 'picked.myshopify.com');
  const authorize = 'https://picked.myshopify.com/admin/oauth/authorize?client_id=1&scope=read_products';
  const approved = path.join(app.dataDir, 'store-data-approved');
  app.setCli({
    'theme dev': { serve: true },
    'store execute': { stdout: '{"error":{"message":"This app is missing the access scope read_products"}}\n', exit: 1 },
    // The CLI prints the page to approve, then waits for the merchant's browser.
    'store auth': { user: 'merchant@example.com', links: [`Open this link: "${authorize}"`], waitFor: approved },
  });
  const model = new Model(platform);
  await model.turn({ goal: 'Navy banner' }, [
    say('', [['read_store_data', { query: '{ products(first: 3) { nodes { title } } }' }]]),
    say('I need to read your products first.'),
  ]);
  const events = watchEvents(page);
  await open(page, 'picked');
  await expect(page.getByText('Preview on')).toBeVisible(programs);
  // A page load ends selecting: select once the first page is in.
  await expect.poll(() => previewLoads(events), programs).toBeGreaterThan(0);
  await page.getByRole('button', { name: 'Select to edit' }).click();
  await expect(page.getByRole('button', { name: 'Cancel', exact: true })).toBeVisible();
  // The preview takes a pick once the inspector reached it.
  const preview = await app.ipc('preview', 'http://127.0.0.1:9292');
  await expect
    .poll(() => preview.call('inspector_select', { sectionId: 'template--1__main', element: null }).then(() => true, () => false))
    .toBe(true);
  preview.close();
  const chat = page.getByTestId('chat-column');
  await expect(chat.getByText('Editing: Image banner')).toBeVisible();
  const field = chat.getByRole('textbox', { name: 'Message' });
  await expect(field).toHaveAttribute('placeholder', 'Ask about this section…');
  await chat.getByRole('button', { name: 'Change colors' }).click();
  await expect(field).toHaveValue('Change the colors to ');
  await expect(field).toBeFocused();
  await page.keyboard.type('navy');
  await expect(chat.getByRole('button', { name: 'Hide on mobile' })).toBeHidden();
  await shots(page, 'chat-context');
  await field.press('Enter');

  const card = chat.locator('.chat-data-card');
  await expect(card.getByText('Let Quillmark AI read your store data?')).toBeVisible();
  await expect(chat.getByText('I need to read your products first.')).toBeVisible();
  await expect(chat.locator('.chat-user-context')).toHaveText(/Image banner/);
  const steps = (await model.chats()).filter((b) => b.toolChoice === undefined);
  const users = (steps[0]!.messages as { role: string; content: unknown }[]).filter((m) => m.role === 'user');
  const prompt = String(users[0]!.content);
  expect(prompt).toContain('Image banner');
  expect(prompt).toMatch(/\n\nChange the colors to navy$/);
  await shots(page, 'chat-store-data');

  await model.turn({ goal: 'Carry on' }, [say('Now using your products.')]);
  await card.getByRole('button', { name: 'Connect store data' }).click();
  // The page to approve shows at once beside the wait, to copy should no browser have opened.
  const link = card.getByTestId('store-data-link');
  await expect(link.locator('code')).toHaveText(authorize, programs);
  await expect(card.getByText('Approve it in the browser window that opened…')).toBeVisible();
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await link.getByRole('button', { name: 'Copy link' }).click();
  await expect(link.getByRole('button', { name: 'Copied' })).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(authorize);
  await shots(page, 'chat-store-data-link');
  fs.writeFileSync(approved, '');
  await expect(card.getByText('Store data connected')).toBeVisible(programs);
  await expect(link).toHaveCount(0);
  await expect(chat.getByText('Now using your products.')).toBeVisible();
  const later = (await model.chats()).filter((b) => b.toolChoice === undefined).pop()!;
  expect(JSON.stringify(later.messages)).toContain('Store data is connected now. Carry on with my request using it.');
  await card.getByRole('button', { name: 'Done' }).click();
  await expect(card).toBeHidden();

  await chat.getByRole('button', { name: 'Remove section context' }).click();
  await expect(chat.getByText('Editing: Image banner')).toBeHidden();
  await expect(field).toHaveAttribute('placeholder', 'Ask for a change…');
  await page.getByRole('button', { name: 'All projects' }).click();
  await expect.poll(() => app.cliProcesses().length, programs).toBe(0);
});
