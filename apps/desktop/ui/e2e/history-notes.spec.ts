// History and Store notes as a merchant uses them: a change made by Quillmark
// AI undone from History (and Theme Check run again), an undo refused while a
// request runs, and the notes loaded, edited, saved and found in History.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { App, type Ipc } from './support/app';
import { Model, say, stallAfter } from './support/model';
import { expect, shot, test } from './support/platform';

let app: App;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  app = await App.start(platform, { seeded: true });
});
test.afterAll(async () => {
  await app?.stop();
});
test.afterEach(async ({ page }) => {
  const back = page.getByRole('button', { name: 'All projects' });
  if (await back.isVisible().catch(() => false)) await back.click();
});

test.use({ viewport: { width: 1440, height: 900 } });

const git = (cwd: string, ...args: string[]) => {
  const r = spawnSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@t', ...args], { cwd, encoding: 'utf8' });
  expect(r.status, r.stderr).toBe(0);
  return r.stdout;
};

/** A project without a store whose theme was copied from the store two days ago. */
function addTheme(name: string) {
  const p = app.addProject(name);
  const w = (rel: string, text: string) => {
    fs.mkdirSync(path.dirname(path.join(p.path, rel)), { recursive: true });
    fs.writeFileSync(path.join(p.path, rel), text);
  };
  w('layout/theme.liquid', '<html>{{ content_for_layout }}</html>\n');
  w('sections/header.liquid', '<header class="header"></header>\n');
  w('templates/index.json', JSON.stringify({ sections: {}, order: [] }));
  git(p.path, 'init', '-q');
  git(p.path, 'add', '-A');
  const twoDaysAgo = `${Math.floor(Date.now() / 1000) - 2 * 86_400} +0000`;
  spawnSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-qm', 'Copied “Aurora” from your store'], {
    cwd: p.path,
    env: { ...process.env, GIT_AUTHOR_DATE: twoDaysAgo, GIT_COMMITTER_DATE: twoDaysAgo },
  });
  return { ...p, w };
}

async function open(page: Page, name: string) {
  await page.goto(app.origin);
  await page.getByRole('button', { name: `Open ${name}`, exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
  await expect(page.locator('.ws-name')).toHaveText(name);
}

/** Sends a request to Quillmark AI for the project, as the chat does; resolves when the command answers. */
function send(ipc: Ipc, projectId: string, prompt: string) {
  return ipc.call('agent_send', {
    projectId,
    chatId: `chat-${Date.now()}`,
    prompt,
    attachments: [],
    options: null,
    onEvent: '__CHANNEL__:7',
  });
}

const checkCalls = () => app.cliCalls().filter((c) => c.argv?.slice(0, 2).join(' ') === 'theme check').length;

test('undo of a change made by Quillmark AI, and an undo refused while a request runs', async ({ page, platform }) => {
  const p = addTheme('aurora');
  app.setCli({ 'theme check': { report: [] } });
  const model = new Model(platform);
  await model.turn({ goal: 'A sticky header' }, [
    say('', [['write_file', { path: 'sections/header.liquid', content: '<header class="header header--sticky"></header>\n' }]]),
    say('The header now stays on top.'),
  ]);
  await open(page, 'aurora');
  // A session the fake platform knows, then the request as the chat sends it.
  const ipc = await app.ipc();
  const challenge = await ipc.call<string>('account_code_start', { email: 'merchant@example.com' });
  await ipc.call('account_code_verify', { challengeId: challenge, code: await platform.emailedCode() });
  await send(ipc, p.id, 'Make the header sticky');
  expect(git(p.path, 'log', '--format=%s')).toMatch(/^Agent: Make the header sticky\n/);
  await page.getByRole('button', { name: 'History', exact: true }).click();
  const v = page.getByTestId('history-view');
  await expect(v.getByRole('heading', { name: 'History' })).toBeVisible();
  await expect(
    v.getByText(
      'Every change to your theme, newest first. Undo any of them: Quillmark adds a new step that reverses it, so nothing is ever lost.',
    ),
  ).toBeVisible();
  const today = v.getByRole('region', { name: 'Today' });
  const entries = today.locator('li');
  await expect(entries).toHaveCount(1);
  await expect(entries.first()).toContainText('Make the header sticky');
  // The header and the turn's own notes.
  await expect(entries.first()).toContainText('By Quillmark AI, 2 files, just now');
  // The copy from the store, two days back, under its weekday: no Undo there.
  const older = v.locator('section.hs-day').nth(1);
  await expect(older.getByRole('heading')).toHaveText(/^\w+day, \w{3} \d{1,2}$/);
  await expect(older).toContainText('Copied your theme from Shopify');
  await expect(older).toContainText('“Aurora”, 3 files, 2 days ago');
  await expect(older.getByRole('button', { name: 'Undo' })).toHaveCount(0);
  await page.screenshot({ path: shot('history-1440') });

  // While a request runs, the undo is refused with its sentence and the list stays.
  await model.turn({ goal: 'A blue header' }, [stallAfter('Looking at the header')]);
  const running = send(ipc, p.id, 'Now make it blue');
  expect((await model.waitFor('stalled')).ok).toBe(true);
  await entries.first().getByRole('button', { name: 'Undo' }).click();
  await expect(v.getByRole('alert')).toHaveText('Wait for the agent to finish this turn.');
  await expect(entries.first().getByRole('button', { name: 'Undo' })).toBeEnabled();
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: shot('history-refused-1100') });
  await ipc.call('agent_interrupt', { projectId: p.id });
  await platform.control('POST', '/__fake/release', {});
  await running;

  // The undo: a new step on top without Undo, the change marked undone, Theme Check run again.
  const checks = checkCalls();
  await entries.first().getByRole('button', { name: 'Undo' }).click();
  await expect(v.getByRole('alert')).toHaveCount(0);
  await expect(entries).toHaveCount(2);
  await expect(entries.nth(0)).toContainText('Undid: Make the header sticky');
  await expect(entries.nth(0)).toContainText('2 files, just now');
  await expect(entries.nth(0).getByRole('button')).toHaveCount(0);
  await expect(entries.nth(1)).toHaveAttribute('data-undone', '');
  await expect(entries.nth(1)).toContainText('By Quillmark AI, 2 files, just now (undone)');
  await expect(entries.nth(1).getByRole('button')).toHaveCount(0);
  expect(fs.readFileSync(path.join(p.path, 'sections/header.liquid'), 'utf8')).toBe('<header class="header"></header>\n');
  await expect.poll(checkCalls).toBeGreaterThan(checks);
  await page.screenshot({ path: shot('history-undone-1100') });
  ipc.close();
});

test('a failed list shows its sentence', async ({ page }) => {
  const p = addTheme('birch');
  app.setCli({ 'theme check': { report: [] } });
  fs.rmSync(path.join(p.path, '.git'), { recursive: true, force: true });
  await open(page, 'birch');
  await page.getByRole('button', { name: 'History', exact: true }).click();
  const v = page.getByTestId('history-view');
  await expect(v.getByRole('alert')).not.toBeEmpty();
  await expect(v.getByText('Loading…')).toHaveCount(0);
});

test('store notes: load, edit, add, remove and save, then the save in History', async ({ page }) => {
  const p = addTheme('cedar');
  const now = Math.floor(Date.now() / 1000);
  p.w('.quillmark/brief.md', 'Small-batch hot sauces from Austin.');
  p.w(
    '.quillmark/notes.json',
    JSON.stringify([
      { id: 'n1', text: 'No pop-ups', kind: 'preference', by: 'you', at: now - 3600 },
      { id: 'n2', text: 'Added a sticky header', kind: 'built', by: 'agent', at: now - 2 * 86_400 },
      { id: 'n3', text: 'Our green is #1F4D3A', kind: 'brand', by: 'agent', at: now - 300 },
      { id: 'n4', text: 'Added testimonials to the home page', kind: 'built', by: 'agent', at: now - 86_400 },
    ]),
  );
  git(p.path, 'add', '-A');
  git(p.path, 'commit', '-qm', 'Agent: Remember the store');
  app.setCli({ 'theme check': { report: [] } });
  await open(page, 'cedar');
  await page.getByRole('button', { name: 'Store notes' }).click();
  const v = page.getByTestId('notes-view');
  await expect(v.getByRole('heading', { name: 'Store notes' })).toBeVisible();
  await expect(
    v.getByText(
      "What Quillmark AI remembers about your store between chats. It reads these before every request, so change anything that's wrong or out of date.",
    ),
  ).toBeVisible();
  const save = v.getByRole('button', { name: 'Save changes' });
  await expect(save).toBeDisabled();
  const brief = v.getByRole('textbox', { name: 'About your store' });
  await expect(brief).toHaveValue('Small-batch hot sauces from Austin.');
  await expect(brief).toHaveAttribute('rows', '4');

  // Preferences in list order, what was built newest first.
  const prefs = v.getByRole('region', { name: 'Your preferences' }).locator('li');
  await expect(prefs).toHaveCount(2);
  await expect(v.getByRole('textbox', { name: 'Preference 1' })).toHaveValue('No pop-ups');
  await expect(prefs.nth(0)).toContainText('You, 1 hour ago');
  await expect(v.getByRole('textbox', { name: 'Preference 2' })).toHaveValue('Our green is #1F4D3A');
  await expect(prefs.nth(1)).toContainText('BrandQuillmark AI, 5 minutes ago');
  const built = v.getByRole('region', { name: 'Built so far' });
  await expect(built.getByRole('textbox', { name: 'Built so far 1' })).toHaveValue('Added testimonials to the home page');
  await expect(built.getByRole('textbox', { name: 'Built so far 2' })).toHaveValue('Added a sticky header');
  await expect(built.locator('li').nth(1)).toContainText('Quillmark AI, 2 days ago');
  await page.screenshot({ path: shot('notes-1440') });

  // An edit enables Save; editing it back disables it again.
  const first = v.getByRole('textbox', { name: 'Preference 1' });
  await first.fill('No pop-ups, ever');
  await expect(save).toBeEnabled();
  await first.fill('No pop-ups');
  await expect(save).toBeDisabled();

  // Typing stops at 240 characters in a note and 2,000 in the brief.
  await first.fill('n'.repeat(238));
  await first.pressSequentially('abcd');
  await expect(first).toHaveValue(`${'n'.repeat(238)}ab`);
  await brief.fill('b'.repeat(1998));
  await brief.pressSequentially('xyz');
  await expect(brief).toHaveValue(`${'b'.repeat(1998)}xy`);
  await brief.fill('Small-batch hot sauces from Austin. Bold, never corporate.');
  await first.fill('No pop-ups, ever');

  // Add (the button, then Enter) and remove.
  const adding = v.getByRole('textbox', { name: 'Add a preference' });
  const add = v.getByRole('button', { name: 'Add', exact: true });
  await expect(add).toBeDisabled();
  await adding.fill('  Keep buttons rounded ');
  await add.click();
  await expect(adding).toHaveValue('');
  await adding.fill('Keep buttons rounded');
  await adding.press('Enter');
  await expect(v.getByRole('textbox', { name: 'Preference 3' })).toHaveValue('Keep buttons rounded');
  await expect(v.getByRole('textbox', { name: 'Preference 4' })).toHaveValue('Keep buttons rounded');
  await expect(prefs.nth(2)).toContainText('You, just now');
  // The two unsaved notes are told apart by their place: the second goes, the first stays.
  await v.getByRole('textbox', { name: 'Preference 4' }).fill('Use the brand green for buttons');
  await prefs.nth(2).getByRole('button', { name: /^Remove/ }).click();
  await expect(v.getByRole('textbox', { name: 'Preference 3' })).toHaveValue('Use the brand green for buttons');
  await prefs.nth(1).getByRole('button', { name: 'Remove “Our green is #1F4D3A”' }).click();
  await expect(prefs).toHaveCount(2);
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: shot('notes-edited-1100') });

  await save.click();
  await expect(v.getByRole('button', { name: 'Saved' })).toBeDisabled();
  const onDisk = JSON.parse(fs.readFileSync(path.join(p.path, '.quillmark/notes.json'), 'utf8')) as { text: string; kind: string }[];
  expect(onDisk.map((n) => n.text)).toEqual([
    'No pop-ups, ever',
    'Added a sticky header',
    'Added testimonials to the home page',
    'Use the brand green for buttons',
  ]);
  expect(fs.readFileSync(path.join(p.path, '.quillmark/brief.md'), 'utf8')).toBe(
    'Small-batch hot sauces from Austin. Bold, never corporate.',
  );
  // The next edit brings "Save changes" back.
  await brief.press('End');
  await brief.pressSequentially('!');
  await expect(v.getByRole('button', { name: 'Save changes' })).toBeEnabled();

  // Leaving forgets the unsaved edit; History lists the save, by you, with Undo.
  await page.getByRole('button', { name: 'History', exact: true }).click();
  const entry = page.getByTestId('history-view').locator('li').first();
  await expect(entry).toContainText('Updated store notes');
  await expect(entry).toContainText('By you, just now');
  await expect(entry.getByRole('button', { name: 'Undo' })).toBeEnabled();
  await page.getByRole('button', { name: 'Store notes' }).click();
  await expect(brief).toHaveValue('Small-batch hot sauces from Austin. Bold, never corporate.');
});

test('store notes: nothing yet, and a failed save keeps the edits', async ({ page }) => {
  const p = addTheme('dune');
  app.setCli({ 'theme check': { report: [] } });
  await open(page, 'dune');
  await page.getByRole('button', { name: 'Store notes' }).click();
  const v = page.getByTestId('notes-view');
  await expect(
    v.getByText(
      'Nothing yet. When you tell Quillmark AI something it should always keep in mind (“no pop-ups”, “our green is #1F4D3A”), it\'s saved here.',
    ),
  ).toBeVisible();
  await expect(v.getByRole('region', { name: 'Built so far' })).toHaveCount(0);
  await expect(v.getByRole('textbox', { name: 'About your store' })).toHaveAttribute(
    'placeholder',
    'What you sell, who buys it, and how your brand sounds. For example: Small-batch hot sauces from Austin. Bold, funny, never corporate.',
  );
  await page.screenshot({ path: shot('notes-empty-1440') });

  // The project's folder lost its history: the save cannot record itself.
  fs.rmSync(path.join(p.path, '.git'), { recursive: true, force: true });
  await v.getByRole('textbox', { name: 'Add a preference' }).fill('Keep buttons rounded');
  await v.getByRole('textbox', { name: 'Add a preference' }).press('Enter');
  await v.getByRole('button', { name: 'Save changes' }).click();
  await expect(v.getByRole('alert')).not.toBeEmpty();
  await expect(v.getByRole('alert')).not.toContainText('Error:');
  await expect(v.getByRole('textbox', { name: 'Preference 1' })).toHaveValue('Keep buttons rounded');
  await expect(v.getByRole('button', { name: 'Save changes' })).toBeEnabled();
  await page.screenshot({ path: shot('notes-failed-1440') });
});
