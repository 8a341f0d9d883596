// The last step of onboarding: the project made by project_create from the
// reference theme (a fixture theme served by the fake platform's download
// site) or from a store theme pulled by the fake CLI, and opened.
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { App, dawnCommit, makeThemeArchive } from './support/app';
import { expect, shot, test, watchEvents } from './support/platform';

let app: App;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  const { home } = App.newHome();
  const stage = path.join(home, 'archive');
  fs.mkdirSync(stage);
  const dawn = makeThemeArchive('classic', stage);
  await platform.control('POST', '/__fake/downloads', { path: `Shopify/dawn/tar.gz/${dawnCommit()}`, file: dawn.file });
  app = await App.start(platform, {
    home,
    seeded: true,
    dawnDownload: { url: `${platform.url}/downloads`, sha256: dawn.sha256 },
  });
});
test.afterAll(async () => {
  await app?.stop();
});
test.beforeEach(() => {
  app.clearCliLog();
});

test.use({ viewport: { width: 1440, height: 900 } });

const THEMES = [
  { id: 201, name: 'Aurora', role: 'live' },
  { id: 202, name: 'Summer sale copy', role: 'unpublished' },
];
const CHECK = { 'theme check': { report: [] } };
const projects = () => {
  const file = path.join(app.dataDir, 'projects.json');
  return fs.existsSync(file) ? (JSON.parse(fs.readFileSync(file, 'utf8')) as { name: string; storeDomain: string | null }[]) : [];
};

async function toThemeStep(page: Page, store: string | null) {
  await page.goto(app.origin);
  await page.getByRole('button', { name: 'Continue' }).click();
  if (store === null) {
    await page.getByRole('button', { name: 'Skip for now' }).click();
    return;
  }
  const field = page.getByRole('textbox', { name: 'Your store' });
  await field.fill(store);
  await field.press('Enter');
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page.getByRole('heading', { name: 'Choose your theme' })).toBeVisible();
}

test('a store theme: the rows under the clock, a long copy, then the project opens', async ({ page }) => {
  const release = path.join(app.dataDir, 'pull-may-finish');
  app.setCli({ 'theme list': { themes: THEMES }, 'theme pull': { theme: 'small', waitFor: release }, ...CHECK });
  const events = watchEvents(page);
  await page.clock.install();
  await toThemeStep(page, 'aurora-coffee');
  await expect(page.getByRole('radio', { name: /Aurora/ })).toBeChecked();
  await page.getByRole('textbox', { name: /About your brand/ }).fill('  Specialty coffee, warm and editorial.  ');
  await page.getByRole('button', { name: 'Use this theme' }).click();

  await expect(page.getByRole('heading', { name: 'Setting up aurora-coffee' })).toBeVisible();
  await expect(page.getByText('Copying a theme usually takes under a minute.')).toBeVisible();
  const rows = page.locator('.setup-row');
  await expect(rows).toHaveCount(4);
  await expect(rows.nth(0)).toHaveAttribute('data-status', 'running');
  await expect(rows.nth(1)).toHaveText(/Set up undo history/);
  await expect(rows.nth(2)).toHaveText(/Check the theme/);
  await expect(rows.nth(3)).toHaveText(/Save project settings/);
  await expect(page.getByTestId('time-clone')).toHaveText('0s');
  await expect(page.getByRole('button', { name: 'Continue' })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Back' })).toHaveCount(0);
  await page.clock.runFor(44_000);
  await expect(page.getByTestId('time-clone')).toHaveText('44s');
  await expect(page.getByText('Big themes take a little longer. Still copying…')).toHaveCount(0);
  await page.clock.runFor(1_000);
  await expect(page.getByTestId('time-clone')).toHaveText('45s');
  await expect(page.getByText('Big themes take a little longer. Still copying…')).toBeVisible();
  await page.screenshot({ path: shot('onboarding-3-copying-1440') });

  fs.writeFileSync(release, '');
  await expect(page.getByRole('heading', { name: 'aurora-coffee is ready' })).toBeVisible();
  await expect(page.getByText('Everything is set up. Start editing whenever you like.')).toBeVisible();
  for (let i = 0; i < 4; i++) await expect(rows.nth(i)).toHaveAttribute('data-status', 'done');
  // Finished steps show their own durations.
  for (const step of ['clone', 'git', 'check', 'context']) await expect(page.getByTestId(`time-${step}`)).toHaveText(/^\d+\.\d+s$/);
  const next = page.getByRole('button', { name: 'Continue' });
  await expect(next).toBeFocused();
  await page.screenshot({ path: shot('onboarding-3-ready-1440') });
  const progress = events.filter((e) => e.event === 'setup:progress').map((e) => (e.payload as { step: string }).step);
  expect(new Set(progress)).toEqual(new Set(['clone', 'git', 'check', 'context']));

  await next.click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
  expect(projects().filter((p) => p.name === 'aurora-coffee')).toEqual([
    expect.objectContaining({ storeDomain: 'aurora-coffee.myshopify.com' }),
  ]);
  const brief = fs.readFileSync(path.join(app.home, 'Quillmark', 'aurora-coffee', '.quillmark', 'brief.md'), 'utf8');
  expect(brief.trim()).toBe('Specialty coffee, warm and editorial.');
});

test('a failed pull shows the reason; Back returns with every input kept', async ({ page }) => {
  app.setCli({
    'theme list': { themes: THEMES },
    'theme pull': { exit: 1, stderr: 'Error: The theme could not be downloaded\n' },
    ...CHECK,
  });
  await page.setViewportSize({ width: 1100, height: 700 });
  // A new store, asked for from the store list the first project made.
  await page.goto(app.origin);
  await page.getByRole('button', { name: 'Start another store' }).click();
  await page.getByRole('button', { name: 'Continue' }).click();
  const field = page.getByRole('textbox', { name: 'Your store' });
  await field.fill('night-market');
  await field.press('Enter');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('radio', { name: /Summer sale copy/ }).check();
  await page.getByRole('textbox', { name: /About your brand/ }).fill('Late-night snacks.');
  await page.getByRole('button', { name: 'Use this theme' }).click();
  const error = page.getByTestId('setup-error');
  await expect(error).toBeVisible();
  await expect(page.locator('.setup-row').first()).toHaveAttribute('data-status', 'failed');
  await expect(page.locator('.setup-row').first()).toContainText('Summer sale copy');
  await page.screenshot({ path: shot('onboarding-3-failed-1100') });

  await page.getByRole('button', { name: 'Back' }).click();
  await expect(page.getByRole('heading', { name: 'Choose your theme' })).toBeVisible();
  await expect(page.getByRole('radio', { name: /Summer sale copy/ })).toBeChecked();
  await expect(page.getByRole('textbox', { name: /About your brand/ })).toHaveValue('Late-night snacks.');
  await expect(page.getByTestId('saved-name')).toContainText('night-market');
  expect(projects().some((p) => p.name === 'night-market')).toBe(false);
});

test('Dawn without a store: named, made and opened', async ({ page }) => {
  app.setCli({ ...CHECK });
  await page.goto(app.origin);
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
  await page.getByRole('button', { name: 'Start another store' }).click();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('button', { name: 'Skip for now' }).click();
  await expect(page.getByRole('heading', { name: 'Name your theme' })).toBeVisible();
  await expect(page.getByText("Starts from Shopify's Dawn theme. Nothing goes live until you publish.")).toBeVisible();
  await expect(page.getByRole('radio')).toHaveCount(0);
  const create = page.getByRole('button', { name: 'Create theme' });
  await expect(create).toBeDisabled();
  const name = page.getByRole('textbox', { name: 'Name in Quillmark' });
  await expect(name).toBeFocused();
  await name.fill('Corner Shop');
  await name.press('Enter');
  await expect(page.getByTestId('saved-name')).toContainText('corner-shop');
  await expect(create).toBeFocused();
  await page.screenshot({ path: shot('onboarding-2-dawn-1440') });
  await create.click();
  await expect(page.getByText('This takes a few seconds.').or(page.getByText('Everything is set up.', { exact: false }))).toBeVisible();
  await expect(page.locator('.setup-row').first()).toContainText(/Dawn/);
  await expect(page.getByRole('heading', { name: 'corner-shop is ready' })).toBeVisible();
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
  expect(projects().filter((p) => p.name === 'corner-shop')).toEqual([expect.objectContaining({ storeDomain: null })]);
  expect(fs.existsSync(path.join(app.home, 'Quillmark', 'corner-shop', 'layout', 'theme.liquid'))).toBe(true);
});
