// "Send to Shopify" over the fake store CLI: the checklist, a save, the result,
// publishing what was saved with the typed handle, and a failed push.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { App, storeTheme } from './support/app';
import { expect, programs, shot, test } from './support/platform';

interface HostState {
  preview: { open: boolean; bounds: { x: number } };
  opened: string[];
}

const STORE = 'aurora-coffee.myshopify.com';
let app: App;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  app = await App.start(platform, { seeded: true });
});
test.afterAll(async () => {
  await app?.stop();
});

test.afterEach(async ({ page }) => {
  while (await page.getByRole('dialog').count()) await page.keyboard.press('Escape');
  const back = page.getByRole('button', { name: 'All projects' });
  if (await back.isVisible().catch(() => false)) await back.click();
  await expect.poll(() => app.cliProcesses().length, programs).toBe(0);
});

const hostState = () => app.hostState<HostState>();

/** A project on the store with a small committed theme. */
function addTheme(name: string) {
  const p = app.addProject(name, STORE);
  const w = (rel: string, text: string) => {
    fs.mkdirSync(path.dirname(path.join(p.path, rel)), { recursive: true });
    fs.writeFileSync(path.join(p.path, rel), text);
  };
  w('layout/theme.liquid', '<html>{{ content_for_layout }}</html>\n');
  w('templates/index.json', JSON.stringify({ sections: {}, order: [] }));
  for (const args of [['init', '-q'], ['add', '-A'], ['-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-qm', 'start']]) {
    expect(spawnSync('git', args, { cwd: p.path }).status).toBe(0);
  }
  return p;
}

const theme = (id: number, name: string, role?: string) => storeTheme(STORE, id, name, role);

async function open(page: Page, name: string) {
  await page.goto(app.origin);
  await page.getByRole('button', { name: `Open ${name}`, exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
}

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Send to Shopify' });

/** The page as it is now, at both window sizes; the size in use is put back. */
async function shotBoth(page: Page, name: string) {
  const before = page.viewportSize();
  for (const size of [
    { width: 1100, height: 700 },
    { width: 1440, height: 900 },
  ]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: shot(`${name}-${size.width}`) });
  }
  if (before) await page.setViewportSize(before);
}

test('save, then publish what was saved with the typed handle', async ({ page }) => {
  addTheme('aurora-coffee');
  const release = path.join(app.dataDir, 'push-may-finish');
  app.setCli({
    'theme dev': { serve: true },
    'theme check': { report: [] },
    'theme list': { themes: [theme(5, 'Dawn', 'live')] },
    'theme push': { theme: theme(101, 'aurora-coffee'), waitFor: release },
    'theme publish': {},
  });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.clock.install();
  await open(page, 'aurora-coffee');
  // The fake development server takes seconds to start on a loaded machine.
  await expect(page.getByText('Preview on')).toBeVisible(programs);
  await page.getByRole('button', { name: 'Send to Shopify' }).click();

  const d = dialog(page);
  await expect(d.getByRole('heading', { name: 'Send aurora-coffee to Shopify' })).toBeVisible();
  await expect(d.getByText(STORE, { exact: true })).toBeVisible();
  // No native preview while the dialog is open.
  await expect.poll(async () => (await hostState()).preview.open).toBe(false);
  const save = d.getByRole('button', { name: 'Save to Shopify' });
  await expect(save).toBeEnabled(programs);
  await expect(d.getByText('Publishing live always asks again.')).toBeVisible();
  await shotBoth(page, 'deploy-choose');
  await page.setViewportSize({ width: 1100, height: 700 });

  await save.click();
  await expect(d.getByText(/^Uploading \d+ files to “aurora-coffee \(\w{3} \d+\)”…$/)).toBeVisible();
  await expect(d.getByText('0:00')).toBeVisible();
  await expect(d.getByText('Large themes take a minute. Keep Quillmark open until it finishes.')).toBeVisible();
  await expect(d.getByRole('button', { name: 'Close' })).toBeDisabled();
  await page.keyboard.press('Escape');
  await expect(d).toBeVisible();
  await page.clock.runFor(61_000);
  await expect(d.getByText('1:01')).toBeVisible();
  await shotBoth(page, 'deploy-running');
  fs.writeFileSync(release, '');

  const result = page.getByRole('dialog', { name: 'Saved to your store' });
  await expect(result.getByText('“aurora-coffee” is on aurora-coffee.myshopify.com as an unpublished theme.', { exact: false })).toBeVisible(programs);
  await expect(result.getByRole('button', { name: 'Publish it…' })).toBeFocused();
  await expect(result.getByText('Preview link copied. Share it to get feedback.')).toHaveCount(0);
  await expect(result.getByRole('button', { name: 'Copy preview link' })).toBeVisible();
  // Parked under the result.
  await expect.poll(async () => (await hostState()).preview.bounds.x).toBe(-10000);
  await shotBoth(page, 'deploy-saved');

  app.clearCliLog();
  await result.getByRole('button', { name: 'Publish it…' }).click();
  const confirm = dialog(page);
  await expect(confirm.getByRole('heading', { name: 'Publish “aurora-coffee”' })).toBeVisible();
  const field = confirm.getByRole('textbox');
  await expect(field).toBeFocused();
  const publish = confirm.getByRole('button', { name: 'Publish to live store' });
  await expect(publish).toBeDisabled();
  await field.fill('  aurora-coffee ');
  await expect(publish).toBeEnabled();
  await shotBoth(page, 'deploy-confirm');
  // No preflight for a theme just pushed.
  expect(app.cliCalls().filter((c) => c.argv?.slice(0, 2).join(' ') === 'theme check')).toEqual([]);
  await field.press('Enter');

  const liveResult = page.getByRole('dialog', { name: 'Your theme is live!' });
  await expect(liveResult.getByText('“aurora-coffee” is now what customers see on aurora-coffee.myshopify.com.')).toBeVisible();
  await page.setViewportSize({ width: 1440, height: 900 });
  await shotBoth(page, 'deploy-live');
  await liveResult.getByRole('button', { name: 'View your store' }).click();
  await expect.poll(async () => (await hostState()).opened).toContain(`https://${STORE}/`);
  await liveResult.getByRole('button', { name: 'Done' }).click();
  await expect(liveResult).toHaveCount(0);
});

test('a failed push comes back to the choice with its sentence', async ({ page }) => {
  addTheme('failing');
  app.setCli({
    'theme check': { report: [] },
    'theme list': { themes: [theme(5, 'Dawn', 'live'), theme(7, 'Older copy')] },
    'theme push': { exit: 1, stderr: 'Error: upload refused by the store\n' },
  });
  await page.setViewportSize({ width: 1100, height: 700 });
  await open(page, 'failing');
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  const d = dialog(page);
  await expect(d.getByText('Replace “Older copy”')).toBeVisible(programs);
  await d.getByRole('button', { name: 'Save to Shopify' }).click();
  await expect(d.getByRole('alert')).toBeVisible(programs);
  await expect(d.getByRole('alert')).not.toHaveText(/^Error: /);
  await expect(d.getByRole('button', { name: 'Save to Shopify' })).toBeEnabled();
  await shotBoth(page, 'deploy-failed');
  await page.keyboard.press('Escape');
  await expect(d).toHaveCount(0);
});

test('share: the link on the clipboard, then a prior push preselects replacing it', async ({ page, context }) => {
  addTheme('sharing');
  app.setCli({
    'theme check': { report: [] },
    'theme list': { themes: [theme(5, 'Dawn', 'live')] },
    'theme push': { theme: theme(101, 'sharing') },
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.setViewportSize({ width: 1440, height: 900 });
  await open(page, 'sharing');
  await page.getByRole('button', { name: 'Share preview' }).click();
  const d = dialog(page);
  const share = d.getByRole('button', { name: 'Save & copy link' });
  await expect(share).toBeEnabled(programs);
  await share.click();
  const result = page.getByRole('dialog', { name: 'Saved to your store' });
  await expect(result.getByText('Preview link copied. Share it to get feedback.')).toBeVisible(programs);
  await expect(result.getByRole('button', { name: 'Link copied' })).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`https://${STORE}/?preview_theme_id=101`);
  await shotBoth(page, 'deploy-shared');
  await result.getByRole('button', { name: 'Done' }).click();

  // The pushed theme is on the store now: sending again offers to replace it.
  app.setCli({
    'theme check': { report: [] },
    'theme list': { themes: [theme(5, 'Dawn', 'live'), theme(90, 'Someone else'), theme(101, 'sharing')] },
  });
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  await expect(d.getByRole('button', { name: 'Replace saved theme' })).toBeEnabled(programs);
  await expect(d.getByRole('radio', { name: 'Replace “sharing”' })).toBeChecked();
  await shotBoth(page, 'deploy-replace');
});

test('share with the clipboard refused: no copied line, the copy offered as a button', async ({ page }) => {
  addTheme('refused');
  app.setCli({
    'theme check': { report: [] },
    'theme list': { themes: [theme(5, 'Dawn', 'live')] },
    'theme push': { theme: theme(102, 'refused') },
  });
  await page.addInitScript(() => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError')) },
    });
  });
  await page.setViewportSize({ width: 1100, height: 700 });
  await open(page, 'refused');
  await page.getByRole('button', { name: 'Share preview' }).click();
  await dialog(page).getByRole('button', { name: 'Save & copy link' }).click(programs);
  const result = page.getByRole('dialog', { name: 'Saved to your store' });
  await expect(result.getByRole('button', { name: 'Copy preview link' })).toBeVisible(programs);
  await expect(result.getByText('Preview link copied. Share it to get feedback.')).toHaveCount(0);
});

test('a blocked theme check keeps the button disabled and leads to Theme health; Tab stays inside', async ({ page }) => {
  addTheme('blocked');
  const offense = { check: 'MissingAsset', severity: 0, start_row: 0, end_row: 0, message: 'Missing asset' };
  app.setCli({
    'theme check': { report: [{ path: 'layout/theme.liquid', offenses: [offense] }], exit: 1 },
    'theme list': { themes: [theme(5, 'Dawn', 'live')] },
  });
  await page.setViewportSize({ width: 1100, height: 700 });
  await open(page, 'blocked');
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  const d = dialog(page);
  const health = d.getByRole('button', { name: 'see Theme health' });
  await expect(health).toBeVisible(programs);
  await expect(d.getByRole('button', { name: 'Save to Shopify' })).toBeDisabled();
  await shotBoth(page, 'deploy-blocked');
  // Tab stays inside the dialog; Escape gives focus back to the header button.
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
    expect(await d.evaluate((el) => el.contains(document.activeElement))).toBe(true);
  }
  await page.keyboard.press('Escape');
  await expect(d).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Send to Shopify' })).toBeFocused();
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  await health.click(programs);
  await expect(d).toHaveCount(0);
  await expect(page.locator('.ws-view')).toHaveAttribute('data-view', 'check');
});

test('a failed live push comes back to the typed confirmation with its sentence', async ({ page }) => {
  addTheme('golive');
  app.setCli({
    'theme check': { report: [] },
    'theme list': { themes: [theme(5, 'Dawn', 'live')] },
    'theme push': { exit: 1, stderr: 'Error: upload refused by the store\n' },
  });
  await page.setViewportSize({ width: 1440, height: 900 });
  await open(page, 'golive');
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  const d = dialog(page);
  await d.getByText('Publish to your live store').click();
  await d.getByRole('button', { name: 'Publish live…' }).click(programs);
  await expect(d.getByText(/^A new theme “golive \(\w{3} \d+\)” becomes what customers see on aurora-coffee\.myshopify\.com\. The current live theme “Dawn” stays/)).toBeVisible();
  await expect(d.getByText('Type aurora-coffee to confirm')).toBeVisible();
  await shotBoth(page, 'deploy-confirm-new-theme');
  await d.getByRole('textbox').fill('aurora-coffee');
  await d.getByRole('button', { name: 'Publish to live store' }).click();
  await expect(d.getByRole('alert')).toBeVisible(programs);
  await expect(d.getByRole('alert')).not.toHaveText(/^Error: /);
  await expect(d.getByRole('textbox')).toHaveValue('aurora-coffee');
  await d.getByRole('button', { name: 'Back' }).click();
  await expect(d.getByRole('button', { name: 'Publish live…' })).toBeVisible();
});

test('theme editor changes: "Bring them in", its failure, then the files and the check run again', async ({ page }) => {
  const p = addTheme('editor');
  const sha = spawnSync('git', ['rev-parse', 'HEAD'], { cwd: p.path, encoding: 'utf8' }).stdout.trim();
  // Published from here before: the live theme is the one this project sent.
  fs.writeFileSync(
    path.join(app.dataDir, 'deploys.json'),
    JSON.stringify({ editor: [{ destination: 'live', themeId: 5, themeName: 'Dawn', sha, at: 1_765_000_000 }] }),
  );
  const theirs = {
    'templates/index.json': JSON.stringify({ sections: { hero: { type: 'hero', settings: { heading: 'Autumn blend' } } }, order: ['hero'] }),
    'config/settings_data.json': JSON.stringify({ current: { colors_accent: '#c0392b' } }),
  };
  const scenario = (pull: Record<string, unknown>) => ({
    'theme check': { report: [] },
    'theme list': { themes: [theme(5, 'Dawn', 'live')] },
    'theme pull': pull,
  });
  app.setCli(scenario({ files: theirs }));
  await page.setViewportSize({ width: 1440, height: 900 });
  await open(page, 'editor');
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  const d = dialog(page);
  const row = d.locator('.deploy-row[data-id=editor]');
  await expect(row).toContainText(
    "2 files changed in Shopify's theme editor that Quillmark doesn't have yet (config/settings_data.json, templates/index.json).",
    programs,
  );
  await expect(row).toHaveAttribute('data-status', 'warn');
  const bring = row.getByRole('button', { name: 'Bring them in' });
  await shotBoth(page, 'deploy-editor-changes');

  // A pull that fails says so in the dialog and changes nothing.
  app.setCli(scenario({ exit: 1, stderr: 'Error: the store refused the download\n' }));
  await bring.click();
  await expect(d.getByRole('alert')).toHaveText(/the store refused the download/, programs);
  await expect(d.getByRole('alert')).not.toHaveText(/^Error: /);
  await expect(bring).toBeEnabled();
  expect(fs.readFileSync(path.join(p.path, 'templates/index.json'), 'utf8')).toBe(JSON.stringify({ sections: {}, order: [] }));
  await shotBoth(page, 'deploy-editor-failed');

  // Brought in: the files the checklist showed are the store's, and the
  // checklist is run again. The header group, changed in the theme editor
  // after the check, is not written: the new check shows it.
  const late = { 'sections/header-group.json': JSON.stringify({ type: 'header', sections: {}, order: [] }) };
  app.setCli(scenario({ files: { ...theirs, ...late } }));
  app.clearCliLog();
  await bring.click();
  await expect(row.getByText('Brought in 2 files')).toBeVisible(programs);
  await expect(row).toContainText(
    "1 file changed in Shopify's theme editor that Quillmark doesn't have yet (sections/header-group.json).",
    programs,
  );
  await expect(d.getByRole('alert')).toHaveCount(0);
  for (const [rel, text] of Object.entries(theirs)) expect(fs.readFileSync(path.join(p.path, rel), 'utf8')).toBe(text);
  expect(fs.existsSync(path.join(p.path, 'sections/header-group.json'))).toBe(false);
  const words = app.cliCalls().map((c) => c.argv?.slice(0, 2).join(' '));
  // One pull to bring them in, then the check again: Theme Check, the list, and the pull that compares.
  expect(words.filter((w) => w === 'theme pull')).toHaveLength(2);
  expect(words.filter((w) => w === 'theme check')).toHaveLength(1);
  await expect(d.getByRole('button', { name: 'Save to Shopify' })).toBeEnabled();
  await shotBoth(page, 'deploy-editor-brought-in');
});

test('a store not signed in: the sign-in in place, cancelled, then approved and checked again', async ({ page }) => {
  addTheme('signin');
  const approved = path.join(app.dataDir, 'store-approved');
  app.clearCliLog(); // forgets an earlier sign-in of the fake too
  app.setCli({
    'theme check': { report: [] },
    'theme list': { signIn: { code: 'ABCD-1234' }, hang: true },
  });
  await page.setViewportSize({ width: 1100, height: 700 });
  await open(page, 'signin');
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  const d = dialog(page);
  const row = d.locator('.deploy-row[data-id=store]');
  await expect(row).toContainText("Couldn't reach the store: To run this command, log in to Shopify.", programs);
  await expect(row).toHaveAttribute('data-status', 'block');
  await expect(d.getByRole('button', { name: 'Save to Shopify' })).toBeDisabled();
  await shotBoth(page, 'deploy-signed-out');

  // Cancelled: the sign-in goes, and its CLI with it.
  await row.getByRole('button', { name: 'Sign in with Shopify' }).click();
  await expect(d.getByTestId('device-code')).toHaveText('ABCD-1234', programs);
  await expect(row.getByRole('button', { name: 'Sign in with Shopify' })).toHaveCount(0);
  await shotBoth(page, 'deploy-sign-in');
  await d.getByTestId('device-sign-in').getByRole('button', { name: 'Cancel' }).click();
  await expect(d.getByTestId('device-sign-in')).toHaveCount(0);
  await expect(d).toBeVisible();
  await expect(row.getByRole('button', { name: 'Sign in with Shopify' })).toBeVisible();

  // Approved: connected, the checklist runs again and the store answers.
  app.setCli({
    'theme check': { report: [] },
    'theme list': { signIn: { code: 'EFGH-5678' }, themes: [theme(5, 'Dawn', 'live')], waitFor: approved },
  });
  await row.getByRole('button', { name: 'Sign in with Shopify' }).click();
  await expect(d.getByTestId('device-code')).toHaveText('EFGH-5678', programs);
  fs.writeFileSync(approved, '');
  await expect(d.getByTestId('device-sign-in')).toHaveCount(0, programs);
  await expect(d.locator('.deploy-row[data-id=store]')).toHaveCount(0);
  await expect(d.locator('.deploy-row[data-id=editor]')).toContainText('Your live theme “Dawn” stays as it is');
  await expect(d.getByRole('button', { name: 'Save to Shopify' })).toBeEnabled();
  await shotBoth(page, 'deploy-signed-in');
});
