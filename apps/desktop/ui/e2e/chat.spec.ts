// The chat through the test host: the real agent_send and engine, the model's
// replies scripted on the fake platform, a small fixture theme in a real git
// repository.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { App } from './support/app';
import { Model, say, stallAfter } from './support/model';
import { expect, shot, test, type FakePlatform } from './support/platform';

let app: App;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  app = await App.start(platform, { seeded: true });
});
// Every test starts from a fresh fake, signed in again with an email code.
test.beforeEach(async ({ platform }) => {
  await platform.reset();
  await signIn(platform);
});

async function signIn(platform: FakePlatform) {
  const ipc = await app.ipc();
  const challengeId = await ipc.call<string>('account_code_start', { email: 'merchant@example.com' });
  await ipc.call('account_code_verify', { challengeId, code: await platform.emailedCode() });
  ipc.close();
}
test.afterAll(async () => {
  await app?.stop();
});

test.use({ viewport: { width: 1440, height: 900 } });

function git(cwd: string, args: string[]) {
  const r = spawnSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.com', ...args], { cwd, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/** A project with a small theme, committed. */
function addTheme(name: string, store: string | null = null) {
  const p = app.addProject(name, store);
  const w = (rel: string, text: string) => {
    fs.mkdirSync(path.dirname(path.join(p.path, rel)), { recursive: true });
    fs.writeFileSync(path.join(p.path, rel), text);
  };
  w('layout/theme.liquid', '<html><body>{{ content_for_header }}{{ content_for_layout }}</body></html>\n');
  w('templates/index.json', JSON.stringify({ sections: { main: { type: 'image-banner' } }, order: ['main'] }, null, 2));
  w('sections/image-banner.liquid', '<div class="banner">Welcome</div>\n{% schema %}{"name": "Image banner"}{% endschema %}\n');
  w('config/settings_schema.json', '[]\n');
  w('locales/en.default.json', '{}\n');
  git(p.path, ['init', '-q', '-b', 'main']);
  git(p.path, ['add', '-A']);
  git(p.path, ['commit', '-q', '-m', 'Start']);
  return p;
}

async function open(page: Page, name: string) {
  await page.goto(app.origin);
  await page.getByRole('button', { name: `Open ${name}`, exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
}

test('a first request: the welcome, a streamed reply, and the same chat after a reload', async ({ page }) => {
  addTheme('first');
  await open(page, 'first');
  const chat = page.getByTestId('chat-column');
  await expect(chat.getByText('Describe a change. See it live.')).toBeVisible();
  await page.screenshot({ path: shot('chat-welcome') });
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
  await page.screenshot({ path: shot('chat-after') });

  await page.reload();
  await page.getByRole('button', { name: 'Open first', exact: true }).click();
  await expect(chat.getByText('Hello there')).toBeVisible();
  await expect(chat.getByText('Make the banner say Hello')).toBeVisible();
});

test('a change: steps, a checkpoint, undo and the feedback the platform receives', async ({ page, platform }) => {
  const p = addTheme('change');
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
  await page.screenshot({ path: shot('chat-change') });

  await chat.getByRole('button', { name: 'Undo' }).click();
  await expect(chat.getByText('This change was undone')).toBeVisible();
  await expect(chat.getByText('Undid that change.')).toBeVisible();
  expect(fs.readFileSync(path.join(p.path, 'sections/image-banner.liquid'), 'utf8')).toContain('Welcome');
  await expect(chat.getByText('What went wrong?')).toBeVisible();
  await chat.getByRole('radio', { name: 'It looks wrong' }).click();
  await chat.getByRole('textbox', { name: 'Anything else? (optional)' }).fill('  Too loud  ');
  await page.screenshot({ path: shot('chat-feedback') });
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
