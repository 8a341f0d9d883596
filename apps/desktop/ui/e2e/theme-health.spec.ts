// Theme health over the fake store CLI's scripted Theme Check reports: the
// verdict and groups, details with the file's rows, the fix requests, opening a
// file, and a failed check that keeps the report before it.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { App } from './support/app';
import { asked } from './support/asked';
import { Model } from './support/model';
import { expect, programs, shot, test } from './support/platform';

let app: App;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  app = await App.start(platform, { seeded: true });
  // A session the fake platform knows, so that a fix request reaches the model.
  const ipc = await app.ipc();
  const challengeId = await ipc.call<string>('account_code_start', { email: 'merchant@example.com' });
  await ipc.call('account_code_verify', { challengeId, code: await platform.emailedCode() });
  ipc.close();
});
test.afterAll(async () => {
  await app?.stop();
});
test.afterEach(async ({ page }) => {
  const back = page.getByRole('button', { name: 'All projects' });
  if (await back.isVisible().catch(() => false)) await back.click();
});

test.use({ viewport: { width: 1440, height: 900 } });

const SETTINGS = `${Array.from({ length: 11 }, (_, i) => `  "line_${i + 1}": ${i},`).join('\n')}\n  "current": "Default",,\n  "after": 1\n}\n`;

/** A project without a store, its theme committed, one problem listed as one the theme came with. */
function addTheme(name: string) {
  const p = app.addProject(name);
  const w = (rel: string, text: string) => {
    fs.mkdirSync(path.dirname(path.join(p.path, rel)), { recursive: true });
    fs.writeFileSync(path.join(p.path, rel), text);
  };
  w('layout/theme.liquid', '<html>\n<head></head>\n<body>\n<img src="a.png">\n{{ content_for_layout }}\n</body>\n</html>\n');
  w('config/settings_data.json', `{\n${SETTINGS}`);
  w('sections/header.liquid', '<header>\n  <nav>\n  </div>\n</header>\n{% schema %}{"name": "Header"}{% endschema %}\n');
  w('sections/hero.liquid', '<div class="hero"></div>\n');
  w('snippets/price.liquid', '{% assign sale = true %}\n{{ price }}\n');
  w('templates/index.json', JSON.stringify({ sections: {}, order: [] }));
  w('.quillmark/known-problems.json', JSON.stringify([{ path: 'sections/hero.liquid', check: 'MissingSchema', message: 'Missing schema' }]));
  for (const args of [['init', '-q'], ['add', '-A'], ['-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-qm', 'Dawn 15.0']]) {
    expect(spawnSync('git', args, { cwd: p.path }).status).toBe(0);
  }
  return p;
}

const offense = (check: string, severity: number, row: number, message: string) => ({
  check,
  severity,
  start_row: row - 1,
  end_row: row - 1,
  message,
});

/** Theme Check's JSON: two new errors, one the theme came with, a warning and an info. */
const REPORT = [
  { path: 'config/settings_data.json', offenses: [offense('ValidJson', 0, 13, 'Unexpected comma')] },
  { path: 'sections/header.liquid', offenses: [offense('LiquidHTMLSyntaxError', 0, 3, "Attempting to close HtmlElement 'div' before it was opened")] },
  { path: 'sections/hero.liquid', offenses: [offense('MissingSchema', 0, 1, 'Missing schema')] },
  { path: 'snippets/price.liquid', offenses: [offense('UnusedAssign', 1, 1, "The variable 'sale' is assigned but not used")] },
  { path: 'layout/theme.liquid', offenses: [offense('ImgLazyLoading', 2, 4, 'Use loading="lazy" for images below the fold')] },
];

async function open(page: Page, name: string) {
  await page.goto(app.origin);
  await page.getByRole('button', { name: `Open ${name}`, exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
  await expect(page.locator('.ws-name')).toHaveText(name);
}

async function hostShown(): Promise<string[]> {
  return (await app.hostState<{ shown: string[] }>()).shown;
}

const view = (page: Page) => page.getByTestId('health-view');

test('the verdict, the groups, a problem in detail and opening its file', async ({ page }) => {
  const project = addTheme('aurora');
  app.setCli({ 'theme check': { report: REPORT } });
  await open(page, 'aurora');
  await page.getByRole('button', { name: '2 theme problems' }).click();
  const v = view(page);
  await expect(v.getByRole('heading', { name: 'Theme health' })).toBeVisible();
  await expect(v.getByText('Shopify checks your theme for problems before it can go live. Last checked just now.')).toBeVisible();
  await expect(v.getByRole('heading', { name: '2 problems need fixing before you publish' })).toBeVisible();
  await expect(v.getByText('Quillmark AI fixes them in one go and checks again. You can undo the fix.')).toBeVisible();
  await expect(v.getByRole('button', { name: 'Fix them with Quillmark AI' })).toBeEnabled();

  // Needs fixing is open, in the report's order, with plain names of the files.
  const fixing = v.locator('[data-group="fix"] li.hl-row');
  await expect(fixing).toHaveCount(2);
  await expect(fixing.nth(0)).toContainText('Unexpected comma');
  await expect(fixing.nth(0)).toContainText('In the theme settings, line 13');
  await expect(fixing.nth(1)).toContainText('In the Header section, line 3');

  // The two other groups start closed.
  const known = v.getByRole('button', { name: 'Came with your theme (1)' });
  const look = v.getByRole('button', { name: 'Worth a look (2)' });
  await expect(known).toHaveAttribute('aria-expanded', 'false');
  await expect(look).toHaveAttribute('aria-expanded', 'false');
  await expect(v.getByText("These were there before Quillmark and don't block publishing.")).toBeVisible();
  await expect(v.getByText('Missing schema')).toHaveCount(0);
  await page.screenshot({ path: shot('health-problems-1440') });
  await known.click();
  await look.click();
  await expect(known).toHaveAttribute('aria-expanded', 'true');
  await expect(v.locator('[data-group="known"]')).toContainText('Missing schema');
  await expect(v.locator('[data-group="look"] li.hl-row')).toHaveText([
    /The variable 'sale' is assigned but not used.*In the Price snippet, line 1/,
    /Use loading="lazy" for images below the fold.*In the Theme layout, line 4/,
  ]);

  // Details: the check, the path, the rows around the problem with its own row marked.
  const details = fixing.nth(0).getByRole('button', { name: 'Details' });
  await expect(details).toHaveAttribute('aria-expanded', 'false');
  await details.click();
  const hide = fixing.nth(0).getByRole('button', { name: 'Hide details' });
  await expect(hide).toHaveAttribute('aria-expanded', 'true');
  await expect(fixing.nth(0).getByText('ValidJson in config/settings_data.json')).toBeVisible();
  const rows = fixing.nth(0).locator('.hl-snippet-row');
  await expect(rows.first()).toContainText('11');
  await expect(fixing.nth(0).locator('.hl-snippet-row[data-hit]')).toHaveCount(1);
  await expect(fixing.nth(0).locator('.hl-snippet-row[data-hit]')).toContainText('13  "current": "Default",,');
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: shot('health-details-1100') });

  // Open file goes to the system's viewer (which the test host refuses); nothing is shown for it.
  await fixing.nth(0).getByRole('button', { name: 'Open file' }).click();
  await expect.poll(hostShown).toContain(path.join(project.path, 'config/settings_data.json'));
  await expect(v.getByRole('alert')).toHaveCount(0);
  await hide.click();
  await expect(fixing.nth(0).locator('.hl-snippet-row')).toHaveCount(0);
});

test('a healthy theme, then a failed check keeps the report under its error', async ({ page }) => {
  const project = addTheme('birch');
  app.setCli({ 'theme check': { report: REPORT.slice(2) } });
  await page.clock.install();
  await open(page, 'birch');
  await page.getByRole('button', { name: 'Theme healthy' }).click();
  const v = view(page);
  await expect(v.getByRole('heading', { name: 'Your theme is healthy' })).toBeVisible();
  await expect(
    v.getByText('Nothing new blocks publishing. 1 older problem came with your theme. There are 2 small things you could improve.'),
  ).toBeVisible();
  await expect(v.locator('[data-group="fix"]')).toHaveCount(0);
  await page.clock.runFor(5 * 60_000);
  await expect(v.getByText('Last checked 5 minutes ago.', { exact: false })).toBeVisible();
  await page.screenshot({ path: shot('health-healthy-1440') });

  // The next run fails: the theme changed (so the CLI runs again) and Theme Check cannot start.
  const release = path.join(app.dataDir, 'check-may-finish');
  app.setCli({ 'theme check': { stderr: 'Theme Check could not start: the theme folder is busy\n', exit: 1, waitFor: release } });
  fs.writeFileSync(path.join(project.path, 'snippets/new.liquid'), 'x\n');
  await v.getByRole('button', { name: 'Check again' }).click();
  await expect(v.getByRole('button', { name: 'Checking…' })).toBeDisabled();
  fs.writeFileSync(release, '');
  await expect(v.getByRole('alert')).toHaveText('Theme Check could not start: the theme folder is busy');
  await expect(v.getByRole('heading', { name: 'Your theme is healthy' })).toBeVisible();
  await expect(v.getByRole('button', { name: 'Came with your theme (1)' })).toBeVisible();
  await expect(v.getByRole('button', { name: 'Check again' })).toBeEnabled();
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: shot('health-failed-1100') });
});

test('with no report yet: checking, then not checked with a way to check', async ({ page }) => {
  addTheme('cedar');
  const release = path.join(app.dataDir, 'first-check');
  app.setCli({ 'theme check': { stderr: 'Theme Check stopped\n', exit: 1, waitFor: release } });
  await open(page, 'cedar');
  await page.getByRole('button', { name: 'Checking theme' }).click();
  const v = view(page);
  await expect(v.getByRole('heading', { name: 'Checking your theme…' })).toBeVisible();
  await expect(v.getByText('It takes a few seconds.')).toBeVisible();
  await expect(v.getByRole('button', { name: 'Check my theme' })).toHaveCount(0);
  await page.screenshot({ path: shot('health-checking-1440') });
  fs.writeFileSync(release, '');
  await expect(v.getByRole('heading', { name: 'Not checked yet' })).toBeVisible();
  await expect(v.getByRole('alert')).toHaveText('Theme Check stopped');
  app.setCli({ 'theme check': { report: REPORT.slice(0, 1) } });
  await v.getByRole('button', { name: 'Check my theme' }).click();
  await expect(v.getByRole('heading', { name: '1 problem needs fixing before you publish' })).toBeVisible();
  await expect(v.getByRole('alert')).toHaveCount(0);
  await expect(v.getByRole('button', { name: 'Fix it with Quillmark AI' })).toBeVisible();
});

test('the fix buttons hand the problems to Quillmark AI in the chat', async ({ page, platform }) => {
  addTheme('dune');
  app.setCli({ 'theme check': { report: REPORT } });
  await open(page, 'dune');
  await page.getByRole('button', { name: '2 theme problems' }).click();
  const all =
    "Fix these Theme Check problems, keeping the theme's conventions. Change only what's needed, then run Theme Check to confirm they're gone:\n\n" +
    '1. config/settings_data.json:13 — ValidJson: Unexpected comma\n' +
    "2. sections/header.liquid:3 — LiquidHTMLSyntaxError: Attempting to close HtmlElement 'div' before it was opened";
  await view(page).getByRole('button', { name: 'Fix them with Quillmark AI' }).click();
  const chat = page.getByTestId('chat-column');
  await expect(chat).toBeVisible();
  await expect(page.getByTestId('health-view')).toHaveCount(0);
  await expect.poll(async () => (await asked(new Model(platform))).some((m) => m.includes(all)), programs).toBe(true);
  await expect(chat.getByRole('button', { name: 'Send' })).toBeVisible(programs);

  // One problem on its own, from its row: the view comes back with its report.
  await page.getByRole('button', { name: 'Theme health' }).click();
  await view(page).locator('[data-group="fix"] li.hl-row').nth(1).getByRole('button', { name: 'Fix with AI' }).click();
  const one =
    "Fix this Theme Check problem, keeping the theme's conventions. Change only what's needed, then run Theme Check to confirm they're gone:\n\n" +
    "1. sections/header.liquid:3 — LiquidHTMLSyntaxError: Attempting to close HtmlElement 'div' before it was opened";
  await expect.poll(async () => (await asked(new Model(platform))).some((m) => m.includes(one)), programs).toBe(true);
});
