// The store connection screen of a project made without a store, and the way
// back from a new store's onboarding, with projects on this computer.
import fs from 'node:fs';
import path from 'node:path';
import { App } from './support/app';
import { expect, shot, test } from './support/platform';

let app: App;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  app = await App.start(platform, { seeded: true });
  app.addProject('corner-bakery');
  app.addProject('night-market');
  app.setCli({ 'theme list': { themes: [] } });
});
test.afterAll(async () => {
  await app?.stop();
});

test.use({ viewport: { width: 1440, height: 900 } });

const projects = () =>
  JSON.parse(fs.readFileSync(path.join(app.dataDir, 'projects.json'), 'utf8')) as { id: string; storeDomain: string | null }[];

test('connecting a project to its store saves it and rebuilds the workspace', async ({ page }) => {
  await page.goto(app.origin);
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
  await page.getByRole('button', { name: 'Open corner-bakery', exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
  await page.getByRole('button', { name: 'No store connected · Connect' }).click();

  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-connect');
  // No title bar here: a drag strip of its own with the window buttons.
  await expect(page.locator('header.titlebar')).toHaveCount(0);
  await expect(page.locator('.drag-bar[data-drag-region]')).toBeVisible();
  for (const name of ['Minimize', 'Maximize', 'Close']) await expect(page.getByRole('button', { name })).toBeVisible();
  await expect(page.getByRole('heading', { name: 'Connect your Shopify store' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Skip for now' })).toHaveCount(0);
  await page.screenshot({ path: shot('store-connect-1440') });

  const field = page.getByRole('textbox', { name: 'Your store' });
  await field.fill('corner-bakery');
  await field.press('Enter');
  await expect(page.getByTestId('store-connected')).toBeVisible();
  await page.screenshot({ path: shot('store-connect-connected-1440') });
  await page.getByRole('button', { name: 'Continue' }).click();

  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
  await expect(page.getByRole('button', { name: 'No store connected · Connect' })).toHaveCount(0);
  expect(projects().find((p) => p.id === 'corner-bakery')?.storeDomain).toBe('corner-bakery.myshopify.com');
});

test('a save that fails keeps the screen open with the reason; Back still closes it', async ({ page }) => {
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.goto(app.origin);
  await page.getByRole('button', { name: 'night-market' }).click();
  await page.getByRole('button', { name: 'No store connected · Connect' }).click();
  const field = page.getByRole('textbox', { name: 'Your store' });
  await field.fill('night-market');
  await field.press('Enter');
  await expect(page.getByTestId('store-connected')).toBeVisible();
  // The project leaves the list meanwhile: the save is refused.
  fs.writeFileSync(path.join(app.dataDir, 'projects.json'), JSON.stringify(projects().filter((p) => p.id !== 'night-market')));
  await page.getByRole('button', { name: 'Continue' }).click();
  const error = page.getByTestId('connect-error');
  await expect(error).toBeVisible();
  await expect(error).not.toHaveText('');
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-connect');
  await expect(page.getByTestId('store-connected')).toBeVisible();
  await page.screenshot({ path: shot('store-connect-failed-1100') });
  await page.getByRole('button', { name: 'Back' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
});

test('a new store started from the list can go back to it from the first step', async ({ page }) => {
  await page.goto(app.origin);
  await page.getByRole('button', { name: 'Start another store' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'onboarding');
  await expect(page.getByText('The Shopify tools are ready')).toBeVisible();
  await page.getByRole('button', { name: 'Back' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
});
