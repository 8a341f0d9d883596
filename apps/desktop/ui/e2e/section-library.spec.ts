// The section library beside the preview: the list for a classic theme and for
// one it doesn't fit, search, filters and tabs, the page the preview shows, and
// the requests it hands to Quillmark AI.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { App, replaceAnswers, root, type Ipc } from './support/app';
import { asked } from './support/asked';
import { Model } from './support/model';
import { expect, programs, shot, test } from './support/platform';

let app: App;
let ipc: Ipc;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  app = await App.start(platform, { seeded: true });
  ipc = await app.ipc();
  // A session the fake platform knows, so that the library's requests reach the model.
  const challengeId = await ipc.call<string>('account_code_start', { email: 'merchant@example.com' });
  await ipc.call('account_code_verify', { challengeId, code: await platform.emailedCode() });
});
test.afterAll(async () => {
  ipc?.close();
  await app?.stop();
});
test.afterEach(async ({ page }) => {
  const back = page.getByRole('button', { name: 'All projects' });
  if (await back.isVisible().catch(() => false)) await back.click();
});

test.use({ viewport: { width: 1440, height: 900 } });

/** A project without a store holding a committed copy of a fixture theme. */
function addTheme(name: string, fixture: 'classic' | 'theme-blocks') {
  const p = app.addProject(name);
  fs.cpSync(path.join(root, 'tests/fixtures/themes', fixture), p.path, { recursive: true });
  for (const args of [['init', '-q'], ['add', '-A'], ['-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-qm', 'Dawn 15.0']]) {
    expect(spawnSync('git', args, { cwd: p.path }).status).toBe(0);
  }
  return p;
}

async function open(page: Page, name: string) {
  app.setCli({ 'theme check': { report: [] } });
  await page.goto(app.origin);
  await page.getByRole('button', { name: `Open ${name}`, exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
  await expect(page.locator('.ws-name')).toHaveText(name);
}

/** The preview reports a page load, as the shell does for every page it shows. */
const loaded = (pathname: string) => ipc.call('plugin:event|emit', { event: 'preview:loaded', payload: { path: pathname } });

test('browsing: groups, search, filters, tabs and the badge of a section the theme has', async ({ page }) => {
  const p = addTheme('aurora', 'classic');
  fs.writeFileSync(path.join(p.path, 'sections/qm-testimonials.liquid'), '<div></div>\n');
  await open(page, 'aurora');
  const rail = page.getByRole('button', { name: 'Section library', exact: true });
  await rail.click();
  await expect(rail).toHaveAttribute('aria-current', 'page');
  const lib = page.getByRole('complementary', { name: 'Section library' });
  await expect(lib.getByRole('heading', { name: 'Sections' })).toBeVisible();
  await expect(lib.getByText('Tested sections that fit your theme. Pick one and Quillmark AI adds it with your words.')).toBeVisible();
  expect(Math.round((await lib.boundingBox())!.width)).toBe(360);

  // Everything, by category, with drawings; the installed one has its badge.
  await expect(lib.getByText('16 sections')).toBeVisible();
  await expect(lib.getByRole('heading', { level: 3 })).toHaveText(['Social proof', 'Selling', 'Story', 'Media', 'Products']);
  await expect(lib.locator('svg[data-drawing="none"]')).toHaveCount(0);
  await expect(lib.locator('svg.lib-drawing')).toHaveCount(16);
  const testimonials = lib.locator('li[data-id="testimonials"]');
  await expect(testimonials.getByText('In your theme')).toBeVisible();
  await expect(lib.locator('li[data-id="logo-list"]').getByText('In your theme')).toHaveCount(0);
  await expect(lib.getByText('These are made for Dawn-style themes.', { exact: false })).toHaveCount(0);
  await expect(lib.getByRole('tab', { name: 'All' })).toHaveAttribute('aria-selected', 'true');
  await page.screenshot({ path: shot('library-1440') });

  // Two words must both be there.
  const search = lib.getByRole('searchbox', { name: 'Search sections' });
  await search.fill('customer quotes');
  await expect(lib.locator('li.lib-card')).toHaveCount(1);
  await expect(lib.getByText('1 section', { exact: true })).toBeVisible();
  await expect(lib.getByRole('tab', { name: 'Social proof 1' })).toBeVisible();
  await expect(lib.getByRole('tab', { name: 'Selling 0' })).toHaveAttribute('data-empty', '');
  await lib.getByRole('button', { name: 'Clear', exact: true }).click();
  await expect(search).toHaveValue('');
  await expect(lib.getByRole('tab', { name: 'All', exact: true })).toBeVisible();

  // The photo pair excludes each other.
  const photos = lib.getByRole('button', { name: 'Uses photos' });
  const noPhotos = lib.getByRole('button', { name: 'No photos needed' });
  await photos.click();
  await expect(photos).toHaveAttribute('aria-pressed', 'true');
  await noPhotos.click();
  await expect(noPhotos).toHaveAttribute('aria-pressed', 'true');
  await expect(photos).toHaveAttribute('aria-pressed', 'false');
  await expect(lib.locator('li.lib-card')).toHaveCount(5);
  await expect(lib.getByRole('tab', { name: 'Media 0' })).toHaveAttribute('data-empty', '');
  await lib.getByRole('button', { name: 'In your theme' }).click();
  await expect(lib.locator('li.lib-card')).toHaveAttribute('data-id', 'testimonials');

  // Tabs by arrow keys; the tab stays when the filters are cleared.
  await lib.getByRole('tab', { name: /^All/ }).click();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await expect(lib.getByRole('tab', { name: /^Selling/ })).toBeFocused();
  await expect(lib.getByRole('tab', { name: /^Selling/ })).toHaveAttribute('aria-selected', 'true');
  await expect(lib.getByText('No section matches these filters.')).toBeVisible();
  await expect(lib.getByRole('button', { name: 'Ask Quillmark AI to build it' })).toHaveCount(0);
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: shot('library-filtered-1100') });
  await lib.getByRole('button', { name: 'Clear search and filters' }).click();
  await expect(lib.getByRole('tab', { name: 'Selling' })).toHaveAttribute('aria-selected', 'true');
  await expect(lib.locator('li.lib-card')).toHaveCount(4);
  await expect(lib.getByRole('heading', { level: 3 })).toHaveCount(0);

  // Closing from its header; the rail opens it again, fresh.
  await lib.getByRole('button', { name: 'Close the section library' }).click();
  await expect(lib).toHaveCount(0);
  await rail.click();
  await expect(lib.getByRole('tab', { name: 'All' })).toHaveAttribute('aria-selected', 'true');
});

test('a theme the sections are not made for', async ({ page }) => {
  addTheme('birch', 'theme-blocks');
  await open(page, 'birch');
  await page.getByRole('button', { name: 'Section library', exact: true }).click();
  const lib = page.getByRole('complementary', { name: 'Section library' });
  await expect(lib.getByText('These are made for Dawn-style themes. For your theme, ask Quillmark AI to build one.')).toBeVisible();
  await page.screenshot({ path: shot('library-not-usable-1440') });
  await lib.getByRole('button', { name: 'Close the section library' }).click();

});

test('a list that fails tells its error and never shows sections', async ({ page }) => {
  addTheme('cedar', 'classic');
  await replaceAnswers(page, { section_templates_list: { ok: false, error: 'Error: the section list could not be read' } });
  await open(page, 'cedar');
  await page.getByRole('button', { name: 'Section library', exact: true }).click();
  const lib = page.getByRole('complementary', { name: 'Section library' });
  await expect(lib.getByRole('alert')).toHaveText('the section list could not be read');
  await expect(lib.getByText('Loading sections…')).toBeVisible();
  await expect(lib.locator('li.lib-card')).toHaveCount(0);
});

test('the page the preview shows names the requests sent to Quillmark AI', async ({ page, platform }) => {
  addTheme('dune', 'classic');
  await open(page, 'dune');
  await page.getByRole('button', { name: 'Section library', exact: true }).click();
  const lib = page.getByRole('complementary', { name: 'Section library' });
  await expect(lib.getByText('16 sections')).toBeVisible();
  await loaded('/products/bag?variant=2');
  const heard = (text: string) =>
    expect.poll(async () => (await asked(new Model(platform))).some((m) => m.includes(text)), programs).toBe(true);

  await lib.locator('li[data-id="testimonials"]').getByRole('button', { name: /Use this section/ }).click();
  await heard('Add the Testimonials section from the section library to the product page.');
  const chat = page.getByTestId('chat-column');
  await expect(chat.getByRole('button', { name: 'Send' })).toBeVisible(programs);

  // Nothing matches: build one instead.
  await lib.getByRole('searchbox', { name: 'Search sections' }).fill('  sticky banner ');
  await expect(lib.getByText('No section matches "sticky banner".')).toBeVisible();
  await expect(lib.getByRole('button', { name: 'Clear search and filters' })).toBeVisible();
  await page.screenshot({ path: shot('library-no-match-1440') });
  await lib.getByRole('button', { name: 'Ask Quillmark AI to build it' }).click();
  await heard('Build a new section for the product page: sticky banner.');
  await expect(chat.getByRole('button', { name: 'Send' })).toBeVisible(programs);

  // A customer account page has no name of its own; a policy page counts as the home page.
  await loaded('/account/login');
  await lib.getByRole('button', { name: 'Clear search and filters' }).click();
  await lib.locator('li[data-id="stats-row"]').getByRole('button', { name: /Use this section/ }).click();
  await heard('Add the Stats row section from the section library to this page.');
  await expect(chat.getByRole('button', { name: 'Send' })).toBeVisible(programs);
  await loaded('/policies/refund-policy');
  await lib.locator('li[data-id="timeline"]').getByRole('button', { name: /Use this section/ }).click();
  await heard('Add the Timeline section from the section library to the home page.');
});
