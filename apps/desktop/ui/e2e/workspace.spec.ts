// The workspace over the test host's preview stand-in: the terminals it starts,
// the native view kept over the preview's slot, the toolbar, picks and marks,
// the password flow and the starting texts.
import fs from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import type { Page } from '@playwright/test';
import { App } from './support/app';
import { expect, previewLoads, programs, shot, test, watchEvents } from './support/platform';

interface Op {
  op: string;
  url?: string;
  script?: string;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  zoom?: number;
}
interface HostState {
  window: string[];
  preview: {
    open: boolean;
    url: string | null;
    bounds: { x: number; y: number; width: number; height: number };
    zoom: number;
    history: string[];
    operations: Op[];
  };
  opened: string[];
  shown: string[];
}

const DEV = 'http://127.0.0.1:9292';
let app: App;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  app = await App.start(platform, { seeded: true });
});
test.afterAll(async () => {
  await app?.stop();
});

test.use({ viewport: { width: 1440, height: 900 } });

// Every test leaves by "All projects", which ends its terminals (and frees 9292).
test.afterEach(async ({ page }) => {
  const back = page.getByRole('button', { name: 'All projects' });
  if (await back.isVisible().catch(() => false)) await back.click();
  await expect.poll(() => app.cliProcesses().length, programs).toBe(0);
});

const hostState = () => app.hostState<HostState>();

async function follow(pathname: string) {
  const r = await fetch(`${app.origin}/__test/preview/load`, { method: 'POST', body: JSON.stringify({ path: pathname }) });
  expect(r.status).toBe(200);
}

/** A project of this computer with a small theme: one section on the home page and one in the header group. */
function addTheme(name: string, store: string | null) {
  const p = app.addProject(name, store);
  const w = (rel: string, text: string) => {
    fs.mkdirSync(path.dirname(path.join(p.path, rel)), { recursive: true });
    fs.writeFileSync(path.join(p.path, rel), text);
  };
  w('templates/index.json', JSON.stringify({ sections: { main: { type: 'image-banner' } }, order: ['main'] }));
  w('templates/product.json', JSON.stringify({ sections: { main: { type: 'main-product' } }, order: ['main'] }));
  w('sections/header-group.json', JSON.stringify({ type: 'header', name: 'Header', sections: { header: { type: 'header' } }, order: ['header'] }));
  w('sections/image-banner.liquid', '<div>banner</div>\n{% schema %}{"name": "Image banner"}{% endschema %}\n');
  w('sections/main-product.liquid', '<div>product</div>\n{% schema %}{"name": "Product information"}{% endschema %}\n');
  w('sections/header.liquid', '<header>h</header>\n{% schema %}{"name": "Header"}{% endschema %}\n');
  return p;
}

async function open(page: Page, name: string) {
  await page.goto(app.origin);
  await page.getByRole('button', { name: `Open ${name}`, exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
}

/** Opens the project and waits until its preview is on and has shown its first page. */
async function openPreview(page: Page, name: string) {
  const events = watchEvents(page);
  await open(page, name);
  await expect(page.getByText('Preview on')).toBeVisible(programs);
  await expect.poll(() => previewLoads(events), programs).toBeGreaterThan(0);
  return events;
}

async function slotBox(page: Page) {
  const b = (await page.getByTestId('preview-slot').boundingBox())!;
  return { x: Math.round(b.x), y: Math.round(b.y), width: Math.round(b.width), height: Math.round(b.height) };
}

const lastOpen = (s: HostState) => [...s.preview.operations].reverse().find((o) => o.op === 'open');

test('opening starts a shell and theme dev; the view follows its slot, parks while dragging and leaves with History', async ({
  page,
}) => {
  addTheme('aurora', 'aurora.myshopify.com');
  app.setCli({ 'theme dev': { serve: true } });
  app.clearCliLog();
  await open(page, 'aurora');
  await expect(page.getByText('Preview on')).toBeVisible(programs);
  expect(app.cliCalls().some((c) => c.argv?.slice(0, 2).join(' ') === 'theme dev')).toBe(true);
  // The login shell runs too, hidden.
  await expect(page.getByTestId('terminal-shell')).toBeAttached();

  for (const size of [
    { width: 1440, height: 900 },
    { width: 1100, height: 700 },
  ]) {
    await page.setViewportSize(size);
    const box = await slotBox(page);
    expect(box.width).toBeGreaterThan(300);
    await expect.poll(async () => (await hostState()).preview.bounds).toEqual(box);
    const s = await hostState();
    expect(s.preview.zoom).toBeCloseTo(Math.min(1, box.width / 1280), 5);
    await page.screenshot({ path: shot(`workspace-preview-${size.width}`) });
  }

  // Mobile: a 390 pixel slot in the middle of the stage, at full zoom.
  await page.getByRole('button', { name: 'Mobile' }).click();
  const stage = (await page.getByTestId('preview-stage').boundingBox())!;
  const mobile = await slotBox(page);
  expect(mobile.width).toBe(390);
  expect(Math.abs(mobile.x + 195 - (stage.x + stage.width / 2))).toBeLessThanOrEqual(1);
  await expect.poll(async () => (await hostState()).preview.bounds).toEqual(mobile);
  expect((await hostState()).preview.zoom).toBe(1);
  await page.screenshot({ path: shot('workspace-mobile-1100') });
  await page.getByRole('button', { name: 'Desktop' }).click();

  // A drag of the resizer parks the view; the release puts it back over the moved slot.
  const resizer = page.getByRole('separator', { name: 'Resize chat' });
  const r = (await resizer.boundingBox())!;
  await page.mouse.move(r.x + r.width / 2, r.y + 200);
  await page.mouse.down();
  await page.mouse.move(r.x + 60, r.y + 210, { steps: 4 });
  await expect.poll(async () => (await hostState()).preview.bounds).toEqual({ x: -10000, y: 0, width: 1, height: 1 });
  await page.mouse.up();
  const moved = await slotBox(page);
  await expect.poll(async () => (await hostState()).preview.bounds).toEqual(moved);

  // The account window is a modal: the view parks under it and comes back when it closes.
  const onSlot = await slotBox(page);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('quillmark:open-account', { detail: null })));
  await expect(page.getByRole('dialog', { name: 'Your account' })).toBeVisible();
  await expect.poll(async () => (await hostState()).preview.bounds).toEqual({ x: -10000, y: 0, width: 1, height: 1 });
  await page.screenshot({ path: shot('workspace-account-window-1100') });
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog', { name: 'Your account' })).toHaveCount(0);
  await expect.poll(async () => (await hostState()).preview.bounds).toEqual(onSlot);

  // Another project's server changes nothing.
  const before = (await hostState()).preview.operations.length;
  const ipc = await app.ipc();
  await ipc.call('plugin:event|emit', { event: 'theme-dev:ready', payload: { projectId: 'elsewhere', url: 'http://127.0.0.1:9999' } });
  ipc.close();
  await page.waitForTimeout(300);
  expect((await hostState()).preview.operations.slice(before).filter((o) => o.op === 'open')).toEqual([]);
  await expect(page.getByText('Preview on')).toBeVisible();

  // History closes the view; coming back opens the server's root, not the page shown before.
  await follow('/products/bag');
  await expect.poll(async () => (await hostState()).preview.url).toBe(`${DEV}/products/bag`);
  await page.getByRole('button', { name: 'History', exact: true }).click();
  await expect.poll(async () => (await hostState()).preview.open).toBe(false);
  await page.getByRole('button', { name: 'Quillmark AI & preview' }).click();
  await expect.poll(async () => (await hostState()).preview.open).toBe(true);
  expect(lastOpen(await hostState())?.url).toBe(`${DEV}/`);

  // All projects ends both terminals and closes the view.
  await page.getByRole('button', { name: 'All projects' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
  await expect.poll(() => app.cliProcesses().length, programs).toBe(0);
  expect((await hostState()).preview.open).toBe(false);
  await expect.poll(() => fetch(`${DEV}/`).then(() => 'served', () => 'free')).toBe('free');
});

/** The preview page's own line to the host: the development server's origin on /ipc/preview. */
async function previewCall(cmd: string, args: Record<string, unknown> = {}) {
  const ws = new WebSocket(`${app.origin.replace(/^http/, 'ws')}/ipc/preview`, { origin: DEV });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const answer = await new Promise<{ ok: boolean; error?: string }>((resolve) => {
    ws.once('message', (data) => resolve((JSON.parse(String(data)) as { answer: { ok: boolean } }).answer));
    ws.send(JSON.stringify({ id: 1, page: 'store', cmd, args }));
  });
  ws.close();
  return answer;
}

const scripts = (s: HostState, needle: string) =>
  s.preview.operations.filter((o) => o.op === 'evaluate' && o.script!.includes(needle)).length;

test('the toolbar: the address field, its refusal, the copied link and the page choice', async ({ page, context }) => {
  addTheme('birch', 'birch.myshopify.com');
  app.setCli({ 'theme dev': { serve: true } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
  await openPreview(page, 'birch');
  const choice = page.getByRole('combobox', { name: 'Page' });
  const address = page.getByRole('textbox', { name: 'Page address' });

  for (const [typed, url] of [
    ['products/bag', `${DEV}/products/bag`],
    ['', `${DEV}/`],
  ] as const) {
    await choice.selectOption({ label: 'Other page…' });
    await address.fill(typed);
    await address.press('Enter');
    await expect(address).toHaveCount(0);
    await expect.poll(async () => (await hostState()).preview.url).toBe(url);
  }
  await follow('/collections/all');
  await expect(choice.locator('option:checked')).not.toHaveText('Other page…');

  await choice.selectOption({ label: 'Other page…' });
  await address.fill('//x');
  await address.press('Enter');
  await expect(address).toHaveAttribute('title', 'Enter a path on the store, like /products/my-product');
  await page.screenshot({ path: shot('workspace-address-error-1440') });
  await address.press('Escape');
  await expect(address).toHaveCount(0);

  await page.getByRole('button', { name: 'Copy link' }).click();
  await expect(page.getByRole('button', { name: 'Copied' })).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`${DEV}/collections/all`);
  await expect(page.getByRole('button', { name: 'Copy link' })).toBeVisible({ timeout: 3000 });
});

test('selecting sends the outline labels; a pick marks its section, again after each load; cancel ends it', async ({
  page,
}) => {
  addTheme('cedar', 'cedar.myshopify.com');
  app.setCli({ 'theme dev': { serve: true } });
  await openPreview(page, 'cedar');
  const select = page.getByRole('button', { name: 'Select to edit' });
  await select.click();
  await expect(page.getByRole('button', { name: 'Cancel', exact: true })).toHaveAttribute(
    'title',
    'Click anything in the preview, or press Esc to cancel',
  );
  await expect.poll(async () => scripts(await hostState(), 'Product information')).toBeGreaterThan(0);
  await page.screenshot({ path: shot('workspace-selecting-1440') });
  const marks = scripts(await hostState(), 'template--1__main');

  expect((await previewCall('inspector_select', { sectionId: 'template--1__main', element: null })).ok).toBe(true);
  await expect(page.getByRole('button', { name: 'Select to edit' })).toBeVisible();
  await expect.poll(async () => scripts(await hostState(), 'template--1__main')).toBe(marks + 1);
  await follow('/products/bag');
  await expect.poll(async () => scripts(await hostState(), 'template--1__main')).toBe(marks + 2);

  await select.click();
  await expect(page.getByRole('button', { name: 'Cancel', exact: true })).toBeVisible();
  expect((await previewCall('inspector_cancel')).ok).toBe(true);
  await expect(page.getByRole('button', { name: 'Select to edit' })).toHaveAttribute(
    'title',
    'Click any part of your store (a heading, a button, an image) to change it. Or hold Alt and click.',
  );
});

test('two home page loads within three seconds save one thumbnail', async ({ page }) => {
  addTheme('dune', 'dune.myshopify.com');
  app.setCli({ 'theme dev': { serve: true } });
  const shots = async () => (await hostState()).preview.operations.filter((o) => o.op === 'snapshot').length;
  const before = await shots();
  await page.clock.install();
  const events = await openPreview(page, 'dune');
  // Each load is in the page before the clock moves on.
  await expect.poll(() => previewLoads(events)).toBe(1);
  await follow('/');
  await expect.poll(() => previewLoads(events), programs).toBe(2);
  await follow('/?again=1');
  await expect.poll(() => previewLoads(events), programs).toBe(3);
  await page.clock.runFor(3100);
  await expect.poll(shots).toBe(before + 1);
  await page.clock.runFor(5000);
  await page.waitForTimeout(300);
  expect(await shots()).toBe(before + 1);
});

test('the starting texts count up, and a restart from 30 s starts theme dev again', async ({ page }) => {
  addTheme('elm', 'elm.myshopify.com');
  app.setCli({ 'theme dev': { address: false } });
  app.clearCliLog();
  await page.clock.install();
  await open(page, 'elm');
  const status = page.getByRole('status');
  await expect(status).toHaveText('Connecting to your store…');
  await expect(page.getByText('Starting preview')).toBeVisible();
  await page.screenshot({ path: shot('workspace-starting-1440') });
  for (const [by, text] of [
    [6000, 'Syncing your theme files…'],
    [10000, 'Building the preview…'],
    [14000, 'Almost ready…'],
  ] as const) {
    await page.clock.runFor(by);
    await expect(status).toHaveText(text);
  }
  const devCalls = () => app.cliCalls().filter((c) => c.argv?.slice(0, 2).join(' ') === 'theme dev').length;
  expect(devCalls()).toBe(1);
  await page.getByRole('button', { name: 'Taking too long? Restart preview' }).click();
  await expect(page.getByText('Preview off')).toBeVisible();
  await page.clock.runFor(1300);
  await expect(status).toHaveText('Connecting to your store…');
  await expect.poll(devCalls).toBe(2);
  await expect.poll(() => app.cliProcesses().length).toBeGreaterThan(0);
});

test('Start preview during the pause of a restart starts one theme dev, not two', async ({ page }) => {
  addTheme('larch', 'larch.myshopify.com');
  app.setCli({ 'theme dev': { address: false } });
  app.clearCliLog();
  await page.clock.install();
  await open(page, 'larch');
  const status = page.getByRole('status');
  await expect(status).toHaveText('Connecting to your store…');
  const devCalls = () => app.cliCalls().filter((c) => c.argv?.slice(0, 2).join(' ') === 'theme dev').length;
  await expect.poll(devCalls).toBe(1);
  // Time moves only when the test says: the two clicks below fall inside the restart's pause.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 50);
  await page.clock.runFor(30_000);
  await page.getByRole('button', { name: 'Taking too long? Restart preview' }).click();
  await page.getByRole('button', { name: 'Start preview' }).click();
  await expect(status).toHaveText('Connecting to your store…');
  await expect.poll(devCalls).toBe(2);
  // The pause has passed: the theme dev that Start preview began goes on, its clock with it.
  await page.clock.runFor(6_000);
  await expect(status).toHaveText('Syncing your theme files…');
  expect(devCalls()).toBe(2);
});

test('the store password: the form saves it and the restarted theme dev gets it', async ({ page }) => {
  addTheme('fjord', 'fjord.myshopify.com');
  app.setCli({ 'theme dev': { passwordPrompt: 'Enter your store password' } });
  app.clearCliLog();
  await page.clock.install();
  await open(page, 'fjord');
  // The prompt comes once the CLI has started in its terminal: a process start, slow on a busy machine.
  await expect(page.getByRole('heading', { name: 'Your store has a password' })).toBeVisible(programs);
  await expect(page.getByText('Needs store password')).toBeVisible();
  const field = page.getByLabel('Storefront password');
  await expect(field).toBeFocused();
  await expect(field).toHaveAttribute('type', 'password');
  await page.getByRole('button', { name: 'Show', exact: true }).click();
  await expect(field).toHaveAttribute('type', 'text');
  await expect(page.getByRole('button', { name: 'Show my store' })).toBeDisabled();
  await field.fill('  open-sesame ');
  await page.screenshot({ path: shot('workspace-password-1440') });
  await page.getByRole('button', { name: 'Open', exact: true }).click();
  await expect
    .poll(async () => (await hostState()).opened)
    .toContain('https://admin.shopify.com/store/fjord/online_store/preferences');
  await page.getByRole('button', { name: 'Show my store' }).click();
  await expect(page.getByRole('heading', { name: 'Your store has a password' })).toHaveCount(0);
  await page.clock.runFor(1300);
  await expect
    .poll(() => app.cliCalls().filter((c) => c.argv?.slice(0, 2).join(' ') === 'theme dev').map((c) => c.storePassword ?? null))
    .toEqual([null, 'open-sesame']);
});

test('theme dev ending shows Preview off and Start preview starts it again', async ({ page }) => {
  addTheme('grove', 'grove.myshopify.com');
  app.setCli({ 'theme dev': { address: false, exit: 1 } });
  app.clearCliLog();
  await open(page, 'grove');
  await expect(page.getByText('Preview off')).toBeVisible();
  await expect(page.getByRole('heading', { name: 'See your store as you change it' })).toBeVisible();
  await page.screenshot({ path: shot('workspace-preview-off-1440') });
  await page.getByRole('button', { name: 'Start preview' }).click();
  await expect
    .poll(() => app.cliCalls().filter((c) => c.argv?.slice(0, 2).join(' ') === 'theme dev').length)
    .toBe(2);
  // The terminals: Ctrl+` shows them; the theme dev tab says it is not running.
  await page.keyboard.press('Control+Backquote');
  await expect(page.getByTestId('terminal-panel')).toBeVisible();
  await expect(page.getByText("theme dev isn't running.")).toBeVisible();
  await page.keyboard.press('Control+Backquote');
  await expect(page.getByTestId('terminal-panel')).toBeHidden();
});

/**
 * Holds the page's subscription to `event` on its way to the host until the
 * host has sent output holding `until` (or 3 s have passed): a page that is
 * slow to listen while theme dev is quick to speak.
 */
async function holdListen(page: Page, event: string, until: string) {
  await page.routeWebSocket(/\/ipc\/main$/, (ws) => {
    const server = ws.connectToServer();
    let release = () => {};
    const spoken = new Promise<void>((r) => (release = r));
    ws.onMessage(async (raw) => {
      const call = JSON.parse(String(raw)) as { cmd?: string; args?: { event?: string } };
      if (call.cmd === 'plugin:event|listen' && call.args?.event === event)
        await Promise.race([spoken, new Promise((r) => setTimeout(r, 3000))]);
      server.send(raw);
    });
    server.onMessage((raw) => {
      if (String(raw).includes(until)) release();
      ws.send(raw);
    });
  });
}

for (const [name, what, answer, event, until, shows] of [
  ['ember', 'its address', {}, 'theme-dev:ready', '127.0.0.1:9292', /^Preview on$/],
  [
    'frost',
    'the password prompt',
    { passwordPrompt: 'Enter your store password' },
    'theme-dev:needs-password',
    'store password',
    /^Your store has a password$/,
  ],
] as const) {
  test(`theme dev that prints ${what} before the page listens is still heard`, async ({ page }) => {
    addTheme(name, `${name}.myshopify.com`);
    app.setCli({ 'theme dev': answer });
    await holdListen(page, event, until);
    await open(page, name);
    await expect(page.getByText(shows).first()).toBeVisible(programs);
  });
}

test('the shell terminal takes typing and shows its exit line', async ({ page }) => {
  app.addProject('heath', null);
  await page.setViewportSize({ width: 1100, height: 700 });
  await open(page, 'heath');
  await page.keyboard.press('Control+Backquote');
  await page.getByRole('tab', { name: 'terminal' }).click();
  const shell = page.getByTestId('terminal-shell');
  await shell.click();
  await page.keyboard.type('echo "ws-$((40 + 7))"\n');
  await expect(shell).toContainText('ws-47');
  await page.screenshot({ path: shot('workspace-terminal-1100') });
  await page.keyboard.type('exit 3\n');
  await expect(shell).toContainText('[process exited with code 3]');
});

// The workspace hears Ctrl+` from the moment it shows: a press that comes with
// its first showing, before the page has done anything else, opens the terminals.
test('Ctrl+` pressed the moment the workspace shows opens the terminals', async ({ page }) => {
  app.addProject('fern', null);
  await page.goto(app.origin);
  const openButton = page.getByRole('button', { name: 'Open fern', exact: true });
  await expect(openButton).toBeVisible();
  await page.evaluate(() => {
    new MutationObserver((_, observer) => {
      if (document.querySelector('[data-testid="workspace"]') === null) return;
      observer.disconnect();
      const press = { key: '`', code: 'Backquote', ctrlKey: true, bubbles: true, cancelable: true };
      (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', press));
    }).observe(document.body, { childList: true, subtree: true });
  });
  await openButton.click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
  await expect(page.getByTestId('terminal-panel')).toBeVisible();
  await expect(page.getByRole('tab', { name: 'terminal' })).toBeVisible();
});

/** The numbers of the rows reading "line N" that a terminal shows, top to bottom. */
async function shownLines(terminal: ReturnType<Page['getByTestId']>): Promise<number[]> {
  const text = await terminal.locator('.xterm-rows').innerText();
  return [...text.matchAll(/line (\d+)/g)].map((m) => Number(m[1]));
}

test('output printed while the terminals are hidden is all there once they are shown', async ({ page }) => {
  const p = app.addProject('jade', 'jade.myshopify.com');
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `\x1b[2m12:00:00\x1b[0m line ${i + 1}\n`).join('');
  // Three thousand lines, then the address (so the preview comes on once they
  // have all reached the page), then one more.
  app.setCli({
    'theme dev': {
      address: false,
      stdout: `${lines(3000)}\x1b[32m\u2022\x1b[0m Preview your theme locally: ${DEV}\nwatching for changes\n`,
    },
  });
  await open(page, 'jade');
  await expect(page.getByText('Preview on')).toBeVisible(programs);
  await page.keyboard.press('Control+Backquote');
  const dev = page.getByTestId('terminal-theme_dev');
  await expect(dev).toContainText('watching for changes');
  const shown = await shownLines(dev);
  expect(shown.at(-1)).toBe(3000);
  expect(shown).toEqual(shown.map((_, i) => 3001 - shown.length + i));

  // A terminal shown once and hidden again: what it prints meanwhile is there
  // when it is shown again, in order, before what follows.
  await page.getByRole('tab', { name: 'terminal' }).click();
  const shell = page.getByTestId('terminal-shell');
  await shell.click();
  await page.keyboard.type('sleep 2 && seq -f "line %g" 1 3000 && echo "seq-$((40 + 2))" && touch printed\n');
  await page.getByRole('button', { name: 'Hide terminal' }).click();
  await expect(page.getByTestId('terminal-panel')).toBeHidden();
  await expect.poll(() => fs.existsSync(path.join(p.path, 'printed')), programs).toBe(true);
  await page.keyboard.press('Control+Backquote');
  await expect(shell).toContainText('seq-42');
  const again = await shownLines(shell);
  expect(again.at(-1)).toBe(3000);
  expect(again).toEqual(again.map((_, i) => 3001 - again.length + i));
  await shell.click();
  await page.keyboard.type('echo "after-$((6 * 7))"\n');
  await expect(shell).toContainText('after-42');
});

test('without a store: no theme dev, and the preview asks to connect one', async ({ page }) => {
  app.addProject('isle', null);
  app.clearCliLog();
  await page.setViewportSize({ width: 1100, height: 700 });
  await open(page, 'isle');
  await expect(page.getByRole('heading', { name: 'Connect a store to preview it' })).toBeVisible();
  await expect(page.getByText('Preview off')).toBeVisible();
  await page.screenshot({ path: shot('workspace-no-store-1100') });
  expect(app.cliCalls().filter((c) => c.argv?.slice(0, 2).join(' ') === 'theme dev')).toEqual([]);
  await page.getByRole('button', { name: 'Connect a store' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-connect');
});
