// The runtime installer on a computer without the Shopify tools: a real
// install through runtime_install from the fake platform's download site,
// serving a Node-shaped archive made here whose npm lays out the fake CLI.
import fs from 'node:fs';
import path from 'node:path';
import type { Page, WebSocket } from '@playwright/test';
import { App, makeNodeArchive, replaceAnswers, runtimeVersions } from './support/app';
import { expect, shot, test, watchProblems, type FakePlatform } from './support/platform';

let app: App;
let archive: { file: string; sha256: string; top: string };
let broken: string;
let release: string;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  // The archive's node names the data folder's scenario, and its digest is
  // the host's: it is made before the host starts.
  const { home, dataDir } = App.newHome();
  const stage = path.join(home, 'archive');
  fs.mkdirSync(stage);
  archive = makeNodeArchive(dataDir, stage);
  const bytes = fs.readFileSync(archive.file);
  bytes[bytes.length - 9] = bytes[bytes.length - 9]! ^ 0xff;
  broken = path.join(stage, 'broken.tar.gz');
  fs.writeFileSync(broken, bytes);
  release = path.join(stage, 'npm-may-finish');
  app = await App.start(platform, { home, runtimeDownload: { url: `${platform.url}/downloads`, sha256: archive.sha256 } });
});
test.afterAll(async () => {
  await app?.stop();
});

function serve(platform: FakePlatform, file: string) {
  return platform.control('POST', '/__fake/downloads', { path: `dist/v${runtimeVersions().node}/${archive.top}.tar.gz`, file });
}

/** The installer's channel messages as the page receives them. */
function installMessages(page: Page) {
  const messages: { step: string; done?: number; total?: number }[] = [];
  page.on('websocket', (ws: WebSocket) => {
    ws.on('framereceived', (f) => {
      const push = (JSON.parse(String(f.payload)) as { push?: { kind: string; message: { step?: string } } }).push;
      if (push?.kind === 'channel' && push.message?.step) messages.push(push.message as never);
    });
  });
  return messages;
}

test.describe.configure({ mode: 'serial' });

test('the tools on this computer, where the program has no runtime of its own', async ({ page, context }) => {
  // The one answer rewritten: this processor has no download. The rest is
  // real: this computer has no store CLI on its PATH.
  const { node, cli } = runtimeVersions();
  await replaceAnswers(page, {
    runtime_status: { ok: true, value: { ready: false, supported: false, nodeVersion: node, shopifyCliVersion: cli } },
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(app.origin);
  // Never the gate, nor an install: the tools on the computer stand in for the runtime.
  await expect(page.getByTestId('step-0')).toBeVisible();
  const tools = page.getByTestId('tools');
  await expect(tools).toContainText('On this system Quillmark uses the Node.js and Shopify CLI installed on your computer:');
  const cliRow = tools.locator('.tool-row').filter({ has: page.getByText('Shopify CLI', { exact: true }) });
  await expect(cliRow.locator('.badge')).toHaveText('Missing');
  await expect(cliRow.locator('.tool-version')).toHaveText('not found');
  for (const badge of await tools.locator('.badge').allTextContents()) expect(badge).toMatch(/^(Ready|Missing|Needs .+\+)$/);
  await expect(page.getByText('The Shopify tools are ready')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Continue' })).toBeDisabled();
  const install = tools.locator('.tool-install', { hasText: 'Install Shopify CLI' });
  const command = install.locator('.tool-command').first();
  await expect(command.locator('code')).toHaveText(/^\$ \S/);
  await command.getByRole('button', { name: 'Copy' }).click();
  const shown = (await command.locator('code').textContent())!;
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(shown.slice(2));
  await page.screenshot({ path: shot('onboarding-0-tools-1440') });
  const rows = await tools.locator('.tool-row').count();
  await tools.getByRole('button', { name: 'Re-check' }).click();
  await expect(tools.locator('.tool-row')).toHaveCount(rows);
  await expect(cliRow.locator('.badge')).toHaveText('Missing');
  expect(app.cliCalls()).toEqual([]);
});

test('a changed byte fails the install with the reason; Try again installs, with progress, and shows the versions', async ({
  page,
  platform,
}) => {
  test.setTimeout(180_000);
  const problems = watchProblems(page, (m) => !m.location().url.endsWith('/favicon.ico'));
  await page.setViewportSize({ width: 1100, height: 700 });
  const messages = installMessages(page);
  await serve(platform, broken);
  app.setCli({}, { npm: { waitFor: release } });
  await page.goto(app.origin);
  const installer = page.getByTestId('installer');
  await expect(installer).toHaveAttribute('data-phase', 'failed');
  const alert = installer.getByRole('alert');
  await expect(alert).toHaveText(/^Quillmark couldn't set up the Shopify tools: .+[.!?] Check your internet connection and try again\.$/);
  await expect(alert).not.toContainText('Error: ');
  await expect(page.getByRole('button', { name: 'Continue' })).toBeDisabled();
  await page.screenshot({ path: shot('onboarding-0-failed-1100') });

  await serve(platform, archive.file);
  await page.getByRole('button', { name: 'Try again' }).click();
  await expect(installer).toHaveAttribute('data-phase', 'install');
  await expect(page.getByText('Installing the Shopify tools')).toBeVisible();
  await expect(page.getByRole('progressbar', { name: 'Install' })).toBeVisible();
  await expect(
    page.getByText('This happens once and usually takes under a minute. Nothing else is installed on your computer.'),
  ).toBeVisible();
  await page.screenshot({ path: shot('onboarding-0-installing-1100') });
  // The download went before: its progress reached the page up to the archive's size.
  const size = fs.statSync(archive.file).size;
  const downloads = messages.filter((m) => m.step === 'download');
  expect(downloads.length).toBeGreaterThan(0);
  expect(downloads.at(-1)).toEqual({ step: 'download', done: size, total: size });

  fs.writeFileSync(release, '');
  const { node, cli } = runtimeVersions();
  await expect(page.getByText(`Shopify CLI ${cli}, Node.js ${node}`)).toBeVisible();
  await expect(page.getByRole('button', { name: 'Continue' })).toBeFocused();
  await page.screenshot({ path: shot('onboarding-0-installed-1100') });
  // The fake CLI is where the runtime's own CLI goes, ready.
  const cliDir = path.join(app.dataDir, 'runtime', `shopify-cli-${cli}`);
  expect(fs.existsSync(path.join(cliDir, 'node_modules', '.bin', 'shopify'))).toBe(true);
  expect(fs.existsSync(path.join(cliDir, '.ready'))).toBe(true);
  expect(app.cliCalls().filter((c) => c.program === 'npm')).toHaveLength(1);
  expect(problems).toEqual([]);
});

test('with projects listed and the runtime missing, the gate installs it and gives way', async ({ page, platform }) => {
  app.removeRuntime();
  app.addProject('aurora-coffee', 'aurora-coffee.myshopify.com');
  fs.rmSync(release, { force: true });
  await serve(platform, archive.file);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(app.origin);
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'runtime-gate');
  await expect(page.getByRole('heading', { name: 'Getting Quillmark ready' })).toBeVisible();
  await expect(
    page.getByText("Quillmark now sets up the Shopify tools it needs itself, so your computer doesn't need them installed."),
  ).toBeVisible();
  // The gate keeps the page's title bar.
  await expect(page.locator('header.titlebar')).toBeVisible();
  await expect(page.getByText('Installing the Shopify tools')).toBeVisible();
  await page.screenshot({ path: shot('gate-installing-1440') });
  fs.writeFileSync(release, '');
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
});
