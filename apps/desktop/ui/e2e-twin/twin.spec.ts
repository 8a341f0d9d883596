// The interface in Vite's development server, answered by its design twin:
// each query case reaches its screen, the window events stand for the shell's
// events, and nothing is asked of any other origin.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test as base, expect, type Page } from '@playwright/test';

const here = path.dirname(fileURLToPath(import.meta.url));
const shot = (name: string) => path.join(here, '..', 'test-results', 'screens', `twin-${name}.png`);

// Every test: no request leaves the development server's origin and the
// console shows no error but those a test expects.
const test = base.extend<{ expectedErrors: RegExp | null; watched: void }>({
  expectedErrors: [null, { option: true }],
  watched: [
    async ({ page, baseURL, expectedErrors }, use) => {
      const elsewhere: string[] = [];
      const errors: string[] = [];
      page.on('request', (r) => {
        if (!r.url().startsWith(baseURL!)) elsewhere.push(r.url());
      });
      page.on('console', (m) => {
        // A browser asks for /favicon.ico by itself; the page has none.
        if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text());
      });
      page.on('pageerror', (e) => errors.push(e.message));
      await use();
      expect(elsewhere).toEqual([]);
      expect(errors.filter((e) => !expectedErrors?.test(e))).toEqual([]);
    },
    { auto: true },
  ],
});

const screen = (page: Page) => page.locator('.app');

async function openStore(page: Page, query: string) {
  await page.goto(`/?projects=1&runtime=ready&${query}`);
  await page.getByRole('button', { name: 'Open aurora-coffee', exact: true }).click();
  await expect(screen(page)).toHaveAttribute('data-screen', 'workspace');
}

const fire = (page: Page, event: string, detail: unknown = null) =>
  page.evaluate(([e, d]) => window.dispatchEvent(new CustomEvent(e as string, { detail: d })), [event, detail] as const);

test.describe(() => {
  test.use({ expectedErrors: /Failed to load resource|workspace's script failed/ });

  test("a workspace whose script does not load says so, and loads when tried again", async ({ page }) => {
    let failing = true;
    let asked = 0;
    page.on('request', (r) => r.url().includes('/src/workspace/Workspace.tsx') && asked++);
    await page.route(/\/src\/workspace\/Workspace\.tsx/, (route) => (failing ? route.abort() : route.continue()));
    await page.goto('/?projects=1&runtime=ready');
    await page.getByRole('button', { name: 'Open aurora-coffee', exact: true }).click();
    const failed = page.getByTestId('workspace-load-error');
    await expect(failed.getByRole('alert')).toContainText("Quillmark couldn't load the project's workspace");
    await failed.getByRole('button', { name: 'All projects' }).click();
    await page.getByRole('button', { name: 'Open aurora-coffee', exact: true }).click();
    await expect(failed).toBeVisible();
    // Asked once by the preload a moment after the store list shows, and once
    // by each opening; never again by itself.
    await page.waitForTimeout(1500);
    expect(asked).toBeLessThanOrEqual(3);

    failing = false;
    await failed.getByRole('button', { name: 'Try again' }).click();
    await expect(page.getByRole('button', { name: 'Send to Shopify' })).toBeVisible();
    await expect(failed).toHaveCount(0);
  });
});

test('signed out, and waiting for the browser sign-in', async ({ page }) => {
  await page.goto('/?account=signed_out');
  await expect(page.getByTestId('sign-in')).toBeVisible();
  await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();
  await expect(page.getByTestId('browser-wait')).toHaveCount(0);
  await page.screenshot({ path: shot('sign-in') });

  await page.goto('/?account=waiting');
  await expect(page.getByTestId('browser-wait')).toContainText('Finish signing in in your browser');

  // A code signs in.
  await page.getByRole('button', { name: 'Use a code instead' }).click();
  await page.getByLabel('Email').fill('someone@example.com');
  await page.getByRole('button', { name: 'Email me a code' }).click();
  await page.getByLabel('6-digit code').fill('123456');
  await expect(screen(page)).toHaveAttribute('data-screen', 'onboarding');
});

test("the workspace's script is fetched ahead only for a merchant who is signed in", async ({ page }) => {
  let asked = 0;
  page.on('request', (r) => r.url().includes('/src/workspace/Workspace.tsx') && asked++);
  await page.clock.install();
  await page.goto('/?account=signed_out');
  await expect(page.getByTestId('sign-in')).toBeVisible();
  // Well past the moment a screen fetches it ahead: the sign-in screen does not.
  await page.clock.runFor(5_000);
  await expect(page.getByTestId('sign-in')).toBeVisible();
  expect(asked).toBe(0);

  await page.getByLabel('Email').fill('someone@example.com');
  await page.getByRole('button', { name: 'Email me a code' }).click();
  await page.getByLabel('6-digit code').fill('123456');
  await expect(screen(page)).toHaveAttribute('data-screen', 'onboarding');
  await page.clock.runFor(1_500);
  await expect.poll(() => asked).toBe(1);
});

test('the runtime downloads in steps and installs; a failed install says so', async ({ page }) => {
  await page.goto('/');
  await expect(page.getByTestId('installer-bytes')).toContainText('/ 50');
  await expect(page.getByTestId('installer')).toHaveAttribute('data-phase', 'ready', { timeout: 10_000 });
  await expect(page.getByRole('button', { name: 'Continue' })).toBeEnabled();

  await page.goto('/?runtime=fail');
  await expect(page.getByTestId('installer')).toHaveAttribute('data-phase', 'failed', { timeout: 10_000 });
  await expect(page.getByRole('alert')).toContainText("Quillmark couldn't set up the Shopify tools: Couldn't download Node.js");
});

test('a merchant who installs the tools in onboarding goes straight to the workspace, never to the tools gate', async ({ page }) => {
  await page.goto('/');
  // Every screen the page shows from here on, however briefly.
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { screensSeen: string[] }).screensSeen = seen;
    new MutationObserver((records) => {
      for (const r of records) seen.push((r.target as Element).getAttribute('data-screen') ?? '');
    }).observe(document.body, { subtree: true, attributeFilter: ['data-screen'] });
  });
  await expect(page.getByTestId('installer')).toHaveAttribute('data-phase', 'ready', { timeout: 10_000 });
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('button', { name: 'Skip for now' }).click();
  const name = page.getByRole('textbox', { name: 'Name in Quillmark' });
  await name.fill('birch-and-bean');
  await name.press('Enter');
  await page.getByRole('button', { name: 'Create theme' }).click();
  await expect(page.getByRole('heading', { name: 'birch-and-bean is ready' })).toBeVisible({ timeout: 10_000 });
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(screen(page)).toHaveAttribute('data-screen', 'workspace');
  expect(await page.evaluate(() => (window as unknown as { screensSeen: string[] }).screensSeen)).toEqual(['workspace']);
});

test('tools missing on a system without the runtime download', async ({ page }) => {
  await page.goto('/?env=missing&runtime=unsupported');
  const tools = page.getByTestId('tools');
  await expect(tools.getByText('Missing')).toHaveCount(2);
  await expect(tools).toContainText('npm install -g @shopify/cli@latest');
  await expect(page.getByRole('button', { name: 'Continue' })).toBeDisabled();
  await page.screenshot({ path: shot('tools-missing') });
});

test('an onboarding step opens by its number', async ({ page }) => {
  await page.goto('/?ob=2');
  await expect(page.getByRole('heading', { name: 'Name your theme' })).toBeVisible();
});

for (const [themes, expected] of [
  ['error', "Couldn't load your store's themes, so you can start from Dawn for now. Couldn't reach the store: the connection timed out."],
  ['none', null],
] as const) {
  test(`the store's theme list: ${themes}`, async ({ page }) => {
    await page.goto(`/?runtime=ready&ob=1&themes=${themes}`);
    await page.getByLabel('Your store').fill('new-roastery');
    await page.getByRole('button', { name: 'Sign in with Shopify' }).click();
    await page.getByRole('button', { name: 'designer@example.com' }).click();
    await expect(page.getByTestId('store-connected')).toContainText('new-roastery');
    await page.getByRole('button', { name: 'Continue' }).click();
    await expect(page.getByRole('heading', { name: 'Choose your theme' })).toBeVisible();
    if (expected) await expect(page.getByTestId('themes-error')).toHaveText(expected);
    else await expect(page.getByRole('radio')).toHaveCount(1);
    await expect(page.getByRole('radio', { name: /Start fresh with Dawn/ })).toBeChecked();
  });
}

test('the device sign-in shows the code to approve and then connects', async ({ page }) => {
  await page.goto('/?runtime=ready&ob=1');
  await page.getByLabel('Your store').fill('new-roastery');
  await page.getByRole('button', { name: 'Sign in with Shopify' }).click();
  await page.getByRole('button', { name: 'Log in with a different account' }).click();
  await expect(page.getByTestId('device-code')).toHaveText('WDJB-MJHT');
  await page.screenshot({ path: shot('device-code') });
  await expect(page.getByTestId('store-connected')).toContainText('new-roastery', { timeout: 10_000 });
});

test('one store on the list', async ({ page }) => {
  await page.goto('/?projects=1&runtime=ready');
  await expect(page.getByTestId('hero')).toContainText('aurora-coffee');
  await expect(page.getByTestId('hero')).toContainText('Edited 25 min ago');
  await expect(page.getByRole('button', { name: 'Open fern-and-clay' })).toHaveCount(0);
  await page.screenshot({ path: shot('store-list') });
});

test('an update is offered; one that fails says why', async ({ page }) => {
  await page.goto('/?runtime=ready&update=1');
  const card = page.getByTestId('update-card');
  await expect(card).toContainText('Quillmark 0.2.0 is ready');
  await card.getByRole('button', { name: 'Update now' }).click();
  await expect(card).toContainText('Installing. Quillmark restarts in a moment…');

  await page.goto('/?runtime=ready&update=fail');
  await page.getByTestId('update-card').getByRole('button', { name: 'Update now' }).click();
  await expect(page.getByTestId('update-card')).toContainText(
    "The update didn't install: The update's signature doesn't match, so it wasn't installed.",
  );
});

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Send to Shopify' });

test('the deploy dialog: a blocked theme check', async ({ page }) => {
  await openStore(page, 'push=blocked');
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  const check = dialog(page).locator('[data-id=check]');
  await expect(check).toHaveAttribute('data-status', 'block');
  await expect(check).toContainText('2 theme problems to fix first');
  await expect(dialog(page).getByRole('button', { name: 'Save to Shopify' })).toBeDisabled();
});

test('the deploy dialog: theme-editor changes brought in', async ({ page }) => {
  await openStore(page, 'push=ours');
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  const editor = dialog(page).locator('[data-id=editor]');
  await expect(editor).toContainText("2 files changed in Shopify's theme editor");
  await page.screenshot({ path: shot('deploy-editor-changes') });
  await editor.getByRole('button', { name: 'Bring them in' }).click();
  await expect(editor).toContainText('No new theme editor changes on “Dawn”');
});

test('the deploy dialog: a failed push', async ({ page }) => {
  await openStore(page, 'push=fail');
  await page.getByRole('button', { name: 'Send to Shopify' }).click();
  await expect(dialog(page).locator('[data-id=check]')).toHaveAttribute('data-status', 'ok');
  await dialog(page).getByRole('button', { name: 'Save to Shopify' }).click();
  await expect(dialog(page)).toContainText('Theme Check found 2 errors. Fix them and try again.');
});

const rail = (page: Page, name: string) => page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name, exact: true });

test('Theme health: the clean report, and problems that came with the theme', async ({ page }) => {
  await openStore(page, 'check=clean');
  await expect(page.locator('.ws-pill')).toHaveText('Theme healthy');
  await rail(page, 'Theme health').click();
  const view = page.getByTestId('health-view');
  await expect(view.getByRole('heading', { level: 2 }).first()).toHaveText('Your theme is healthy');
  await expect(view).toContainText('Nothing blocks publishing.');

  await openStore(page, 'check=imported');
  await expect(page.locator('.ws-pill')).toHaveText('1 theme problem');
  await rail(page, 'Theme health').click();
  await expect(view).toContainText('1 problem needs fixing before you publish');
  await expect(view).toContainText('Came with your theme (2)');
  await expect(view).toContainText('Worth a look (3)');
  await page.screenshot({ path: shot('health') });
});

test('the section library, History and Store notes show their samples', async ({ page }) => {
  await openStore(page, '');
  await rail(page, 'Section library').click();
  const library = page.getByTestId('section-library');
  await expect(library).toContainText('16 sections');
  // Found by one of its keywords, and already in the theme.
  await library.getByRole('searchbox').fill('reviews section');
  await expect(library).toContainText('1 section');
  await expect(library).toContainText('TestimonialsIn your theme');

  await rail(page, 'History').click();
  await expect(page.getByTestId('history-view')).toContainText('Make the header sticky and a little darker');
  await rail(page, 'Store notes').click();
  await expect(page.getByTestId('notes-view').getByRole('textbox').first()).toHaveValue(/Specialty coffee roaster/);
});

test('a request runs the scripted turn to its checkpoint', async ({ page }) => {
  await openStore(page, '');
  await page.getByRole('textbox', { name: 'Message' }).fill('Make the header sticky');
  await page.keyboard.press('Enter');
  const timeline = page.getByTestId('chat-timeline');
  await expect(timeline).toContainText('Quillmark AI is working');
  await expect(timeline.getByText('Your theme is updated')).toBeVisible({ timeout: 15_000 });
  await expect(timeline).toContainText('Done. The header now stays at the top as you scroll');
  await expect(timeline).toContainText('Made 1 change in 2 steps');
  await page.screenshot({ path: shot('chat-turn') });
  await rail(page, 'History').click();
  await expect(page.getByTestId('history-view')).toContainText('Make the header sticky');
});

test('the window events stand for a picked section and a request for store data', async ({ page }) => {
  await openStore(page, '');
  await fire(page, 'qm:inspect');
  await expect(page.locator('.chat-context-label')).toHaveText('Editing: Heading in Image banner');
  await fire(page, 'qm:store-data-needed');
  const card = page.locator('.chat-data-card');
  await expect(card).toContainText('Let Quillmark AI read your store data?');
  await card.getByRole('button', { name: 'Connect store data' }).click();
  await expect(card).toContainText('Store data connected');
});

test('the window events stand for the preview being ready and wanting the store password', async ({ page }) => {
  await openStore(page, '');
  await expect(page.getByTestId('preview-starting')).toBeVisible();
  await fire(page, 'qm:needs-password');
  await expect(page.getByTestId('preview-password')).toBeVisible();
  await fire(page, 'qm:preview-ready');
  await expect(page.getByTestId('preview-stage')).toBeVisible();
  await expect(page.locator('.ws-status')).toHaveText('Preview on');
  await page.screenshot({ path: shot('workspace') });
});
