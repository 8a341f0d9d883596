// The merchant's whole loop, from a computer holding only the Shopify tools:
// signing in with the e-mailed code, connecting the store, copying its live
// theme, a change asked of Quillmark AI over a picked heading and seen in the
// page the development server serves, its undo, Theme health, saving and
// publishing; then the program started again on the same data folder.
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { App, root, storeTheme } from './support/app';
import { Model } from './support/model';
import { expect, previewLoads, programs, shot, test, watchEvents, watchProblems } from './support/platform';

const STORE = 'aurora-coffee.myshopify.com';
const DEV = 'http://127.0.0.1:9292';
const REQUEST = 'Make this heading say Autumn blend is here';
const SCRIPT = path.join(root, 'tests/fixtures/model/autumn-heading.json');

interface HostState {
  preview: { open: boolean; url: string | null; bounds: { x: number; y: number; width: number; height: number } };
}

const theme = (id: number, name: string, role?: string) => storeTheme(STORE, id, name, role);
const THEMES = [theme(201, 'Aurora', 'live'), theme(202, 'Summer sale copy')];
// Theme Check finds nothing new; the copied theme brings one problem of its own.
const REPORT: unknown[] = [];
// What Theme Check says of the theme the undo leaves: a new error in the home page's template.
const AFTER_UNDO = [
  {
    path: 'templates/index.json',
    offenses: [{ check: 'ValidJson', severity: 0, start_row: 0, end_row: 0, message: 'Expected a section block setting' }],
  },
];

let app: App;

test.afterAll(async () => {
  await app?.stop();
});

test.use({ viewport: { width: 1440, height: 900 } });

const hostState = () => app.hostState<HostState>();

/** The home page the development server serves now. */
const servedHome = () => fetch(`${DEV}/`).then((r) => r.text(), () => '');

/** The page as it is now at 1440 × 900, and at 1100 × 700 too when asked. */
async function snap(page: Page, name: string, both = false) {
  await page.screenshot({ path: shot(`loop-${name}-1440`) });
  if (!both) return;
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: shot(`loop-${name}-1100`) });
  await page.setViewportSize({ width: 1440, height: 900 });
}

const cliCalls = (command: string) => app.cliCalls().filter((c) => c.argv?.slice(0, 2).join(' ') === command);

test('the merchant’s loop, and the program started again', async ({ page, platform }) => {
  test.setTimeout(240_000);
  const events = watchEvents(page);
  await platform.reset();
  app = await App.start(platform, { seeded: true, signedIn: false });
  const approved = path.join(app.dataDir, 'approved');
  app.setCli({
    'theme list': { signIn: { code: 'WXYZ-7K3Q' }, themes: THEMES, waitFor: approved },
    'theme pull': { theme: 'classic' },
    'theme check': { report: REPORT },
    'theme dev': { serve: 'project' },
  });
  const problems = watchProblems(page);
  const folder = path.join(app.home, 'Quillmark', 'aurora-coffee');
  const template = () => fs.readFileSync(path.join(folder, 'templates/index.json'), 'utf8');
  const chat = page.getByTestId('chat-column');
  // Each step, then the page's problems so far: none, all along.
  const step = (title: string, body: () => Promise<void>) =>
    test.step(title, async () => {
      await body();
      expect(problems).toEqual([]);
    });

  await step('sign in with the e-mailed code', async () => {
    await platform.setEmailCode('480913');
    await page.goto(app.origin);
    await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();
    await page.getByLabel('Email').fill('owner@aurora-coffee.com');
    await page.getByRole('button', { name: 'Email me a code' }).click();
    await expect(page.getByRole('heading', { name: 'Check your email' })).toBeVisible();
    await snap(page, '01-code');
    await page.getByLabel('6-digit code').pressSequentially(await platform.emailedCode(), { delay: 30 });
    await expect(page.locator('.app')).toHaveAttribute('data-screen', 'onboarding');
    expect((await platform.requests('/auth/code/verify')).map((r) => (r.json as { code: string }).code)).toEqual(['480913']);
  });

  await step('onboarding: the tools are ready; the store connects through the device sign-in', async () => {
    await expect(page.getByText('The Shopify tools are ready')).toBeVisible();
    await snap(page, '02-tools');
    await page.getByRole('button', { name: 'Continue' }).click();
    const field = page.getByRole('textbox', { name: 'Your store' });
    await field.fill('aurora-coffee');
    await field.press('Enter');
    await expect(page.getByTestId('device-code')).toHaveText('WXYZ-7K3Q');
    await snap(page, '03-device-code');
    // The merchant approves in the browser.
    fs.writeFileSync(approved, '');
    await expect(page.getByTestId('store-connected')).toContainText(STORE);
    await page.getByRole('button', { name: 'Continue' }).click();
  });

  await step('keep the live theme, name it, watch it set up', async () => {
    await expect(page.getByRole('heading', { name: 'Choose your theme' })).toBeVisible();
    await expect(page.getByRole('radio', { name: /Aurora/ })).toBeChecked();
    await page.getByRole('button', { name: 'Rename' }).click();
    const name = page.getByRole('textbox', { name: 'Name in Quillmark' });
    await name.fill('Aurora Coffee');
    await expect(name).toHaveValue('aurora-coffee');
    await name.press('Enter');
    await expect(page.getByTestId('saved-name')).toContainText('aurora-coffee');
    await snap(page, '04-theme');
    await page.getByRole('button', { name: 'Use this theme' }).click();
    await expect(page.getByRole('heading', { name: 'aurora-coffee is ready' })).toBeVisible(programs);
    const rows = page.locator('.setup-row');
    await expect(rows).toHaveCount(4);
    for (let i = 0; i < 4; i++) await expect(rows.nth(i)).toHaveAttribute('data-status', 'done');
    await snap(page, '05-ready');
    expect(cliCalls('theme pull').at(-1)?.argv).toEqual(expect.arrayContaining(['--theme', '201']));
    expect(template()).toContain('"heading": "Image banner"');
    await page.getByRole('button', { name: 'Continue' }).click();
  });

  await step('the workspace starts theme dev: the preview of the theme itself', async () => {
    await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
    await expect(page.getByText('Preview on')).toBeVisible(programs);
    // A page load ends selecting: the pick below starts once the first page is in.
    await expect.poll(() => previewLoads(events), programs).toBeGreaterThan(0);
    await expect(page.getByTestId('terminal-shell')).toBeAttached();
    await expect.poll(async () => (await hostState()).preview.url).toBe(`${DEV}/`);
    const slot = (await page.getByTestId('preview-slot').boundingBox())!;
    await expect
      .poll(async () => (await hostState()).preview.bounds)
      .toEqual({ x: Math.round(slot.x), y: Math.round(slot.y), width: Math.round(slot.width), height: Math.round(slot.height) });
    expect(await servedHome()).toContain('<h1>Image banner</h1>');
    await snap(page, '06-workspace', true);
  });

  await step('pick the home page’s heading in the preview', async () => {
    await page.getByRole('button', { name: 'Select to edit' }).click();
    await expect(page.getByRole('button', { name: 'Cancel', exact: true })).toBeVisible();
    // The merchant's click in the preview, as the preview's page reports it.
    const preview = await app.ipc('preview');
    const heading = { kind: 'heading', tag: 'h1', selector: '#shopify-section-template--1__banner > h1', text: 'Image banner' };
    await expect
      .poll(() =>
        preview.call('inspector_select', { sectionId: 'template--1__banner', element: heading }).then(
          () => true,
          () => false,
        ),
      )
      .toBe(true);
    preview.close();
    await expect(chat.getByText(/^Editing: /)).toBeVisible();
    await snap(page, '07-picked');
  });

  await step('ask for the change: steps, checkpoint, health, the served page', async () => {
    await new Model(platform).script(SCRIPT);
    const checks = cliCalls('theme check').length;
    await chat.getByRole('textbox', { name: 'Message' }).fill(REQUEST);
    await chat.getByRole('button', { name: 'Send' }).click();
    await expect(chat.getByText('Understood as')).toBeVisible(programs);
    await expect(chat.getByText('Your theme is updated')).toBeVisible(programs);
    await expect(chat.locator('strong', { hasText: 'Autumn blend is here' })).toBeVisible();
    const steps = chat.getByRole('button', { name: /^Made 1 change in \d steps?/ });
    await expect(steps).toBeVisible();
    await steps.click();
    await expect(chat.getByRole('button', { name: 'Undo' })).toBeVisible();
    expect(template()).toContain('"heading": "Autumn blend is here"');
    // Checked again after the change, still healthy for the one older problem.
    await expect.poll(() => cliCalls('theme check').length).toBeGreaterThan(checks);
    await expect(page.getByRole('button', { name: 'Theme healthy' })).toBeVisible();
    // The development server serves the new heading with nothing from the app.
    await expect.poll(servedHome).toContain('<h1>Autumn blend is here</h1>');
    const sent = (await platform.requests('/ai/chat')).map((r) => JSON.stringify(r.json));
    expect(sent.some((body) => body.includes(REQUEST))).toBe(true);
    await snap(page, '08-changed', true);
  });

  await step('undo: the file is back, the header checked it again, History shows the revert, the feedback is sent', async () => {
    const checks = cliCalls('theme check').length;
    app.setCli({
      'theme list': { themes: THEMES },
      'theme pull': { theme: 'classic' },
      'theme check': { report: AFTER_UNDO },
      'theme dev': { serve: 'project' },
    });
    await chat.getByRole('button', { name: 'Undo' }).click();
    await expect(chat.getByText('This change was undone')).toBeVisible();
    // The header's pill follows the undo without "Check again".
    await expect(page.getByRole('button', { name: '1 theme problem' })).toBeVisible(programs);
    expect(cliCalls('theme check').length).toBeGreaterThan(checks);
    expect(template()).toContain('"heading": "Image banner"');
    await expect.poll(servedHome).toContain('<h1>Image banner</h1>');
    await chat.getByRole('radio', { name: 'It looks wrong' }).click();
    await chat.locator('.chat-feedback').getByRole('button', { name: 'Send', exact: true }).click();
    await expect(chat.getByText('Thanks. This helps us improve Quillmark AI.')).toBeVisible();
    const [feedback] = await platform.requests('/ai/feedback');
    expect(feedback!.json).toMatchObject({ reason: 'looks_wrong', request: REQUEST });
    await snap(page, '09-undone');

    await page.getByRole('button', { name: 'History', exact: true }).click();
    const history = page.getByTestId('history-view');
    const entries = history.getByRole('region', { name: 'Today' }).locator('li');
    await expect(entries.nth(0)).toContainText(`Undid: ${REQUEST}`);
    await expect(entries.nth(1)).toHaveAttribute('data-undone', '');
    await snap(page, '10-history');
  });

  await step('Theme health: the problem the undo left, then check again: one older problem, healthy', async () => {
    const checks = cliCalls('theme check').length;
    await page.getByRole('button', { name: '1 theme problem' }).click();
    const health = page.getByTestId('health-view');
    await expect(health.getByRole('heading', { name: '1 problem needs fixing before you publish' })).toBeVisible();
    // The merchant saves the template again in an editor of their own, and
    // Theme Check finds nothing new in it (a theme whose files are unchanged
    // is not checked again).
    fs.writeFileSync(path.join(folder, 'templates/index.json'), template());
    app.setCli({
      'theme list': { themes: THEMES },
      'theme pull': { theme: 'classic' },
      'theme check': { report: REPORT },
      'theme dev': { serve: 'project' },
    });
    await health.getByRole('button', { name: 'Check again' }).click();
    await expect(health.getByRole('heading', { name: 'Your theme is healthy' })).toBeVisible(programs);
    await expect(page.getByRole('button', { name: 'Theme healthy' })).toBeVisible();
    await expect.poll(() => cliCalls('theme check').length).toBeGreaterThan(checks);
    await expect(health.getByRole('button', { name: 'Check again' })).toBeEnabled();
    await expect(health.getByText('1 older problem came with your theme.', { exact: false })).toBeVisible();
    await health.getByRole('button', { name: 'Came with your theme (1)' }).click();
    await snap(page, '11-health', true);
  });

  await step('send to Shopify: a failed save, then saved, then published with the typed handle', async () => {
    app.clearCliLog();
    app.setCli({
      'theme list': { themes: THEMES },
      // The store's copy has no changes made in the theme editor.
      'theme pull': { theme: 'classic' },
      'theme check': { report: REPORT },
      'theme dev': { serve: 'project' },
      'theme push': {
        sequence: [{ exit: 1, stderr: 'Error: upload refused by the store\n' }, { theme: theme(301, 'aurora-coffee') }],
      },
      'theme publish': {},
    });
    await page.getByRole('button', { name: 'Quillmark AI & preview' }).click();
    await expect.poll(async () => (await hostState()).preview.open).toBe(true);
    await page.getByRole('button', { name: 'Send to Shopify' }).click();
    const dialog = page.getByRole('dialog', { name: 'Send to Shopify' });
    const save = dialog.getByRole('button', { name: 'Save to Shopify' });
    await expect(save).toBeEnabled(programs);
    await expect(dialog.getByText('No new theme editor changes on “Aurora”')).toBeVisible();
    await expect.poll(async () => (await hostState()).preview.open).toBe(false);
    await save.click();
    await expect(dialog.getByRole('alert')).toBeVisible(programs);
    await expect(dialog.getByRole('alert')).not.toHaveText(/^Error: /);
    await snap(page, '12-save-failed');
    await dialog.getByRole('button', { name: 'Save to Shopify' }).click();

    const saved = page.getByRole('dialog', { name: 'Saved to your store' });
    await expect(saved.getByText(`is on ${STORE} as an unpublished theme.`, { exact: false })).toBeVisible(programs);
    await expect.poll(async () => (await hostState()).preview.bounds.x).toBe(-10000);
    await snap(page, '13-saved');
    await saved.getByRole('button', { name: 'Publish it…' }).click();
    const confirm = page.getByRole('dialog', { name: 'Send to Shopify' });
    const publish = confirm.getByRole('button', { name: 'Publish to live store' });
    await expect(publish).toBeDisabled();
    await confirm.getByRole('textbox').fill('aurora-coffee');
    await expect(publish).toBeEnabled();
    await snap(page, '14-confirm', true);
    await publish.click();

    const live = page.getByRole('dialog', { name: 'Your theme is live!' });
    await expect(live.getByText(`is now what customers see on ${STORE}.`, { exact: false })).toBeVisible(programs);
    await snap(page, '15-live', true);
    expect(cliCalls('theme push')).toHaveLength(2);
    expect(cliCalls('theme publish').map((c) => c.argv)).toEqual([
      ['theme', 'publish', '--force', '--no-color', '--theme', '301', '--store', STORE],
    ]);
    await live.getByRole('button', { name: 'Done' }).click();
    await expect(live).toHaveCount(0);
  });

  await step('started again: still signed in, the store listed, the chat as it was', async () => {
    // The preview's home page has been kept as the store's picture (a few seconds after it loads).
    const thumbnails = path.join(app.dataDir, 'thumbnails');
    await expect.poll(() => fs.existsSync(thumbnails) && fs.readdirSync(thumbnails).length, programs).toBe(1);
    await page.getByRole('button', { name: 'All projects' }).click();
    await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
    // The list has its picture before the host goes (a load still on its way would fail).
    const before = page.getByTestId('store-list').getByRole('img', { name: 'aurora-coffee home page' });
    await expect.poll(() => before.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth)).toBeGreaterThan(0);
    await expect.poll(() => app.cliProcesses().length, programs).toBe(0);
    await app.stop({ keepHome: true });
    // The same origin, as the program's window always has: the page's own storage stays.
    app = await App.start(platform, { home: app.home, again: true, port: Number(new URL(app.origin).port) });

    await page.goto(app.origin);
    await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
    const list = page.getByTestId('store-list');
    const picture = list.getByRole('img', { name: 'aurora-coffee home page' });
    await expect.poll(() => picture.evaluate((i: HTMLImageElement) => i.naturalWidth)).toBeGreaterThan(0);
    await expect(list.getByText(/Edited /)).toBeVisible();
    await expect(list.getByText(REQUEST, { exact: false })).toBeVisible();
    await snap(page, '16-store-list', true);

    await page.getByRole('button', { name: 'Open aurora-coffee', exact: true }).click();
    await expect(chat.getByText(REQUEST)).toBeVisible();
    await expect(chat.getByText('Understood as')).toBeVisible();
    await expect(chat.getByText('This change was undone')).toBeVisible();
    await expect(chat.getByText('Thanks. This helps us improve Quillmark AI.')).toBeVisible();
    await snap(page, '17-reopened');
    await page.getByRole('button', { name: 'All projects' }).click();
    await expect.poll(() => app.cliProcesses().length, programs).toBe(0);
  });
});
