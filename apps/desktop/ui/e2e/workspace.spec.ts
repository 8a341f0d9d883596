// The workspace over the test host's preview stand-in: the terminals it starts,
// the native view kept over the preview's slot, the toolbar, picks and marks,
// the password flow and the starting texts.
import fs from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import type { Page } from '@playwright/test';
import { App } from './support/app';
import { expect, shot, test } from './support/platform';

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
  await expect.poll(() => app.cliProcesses().length, { timeout: 10_000 }).toBe(0);
});

async function hostState(): Promise<HostState> {
  const r = await fetch(`${app.origin}/__test/state`);
  return (await r.json()) as HostState;
}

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
  await page.getByRole('button', { name, exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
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
  await expect(page.getByText('Preview on')).toBeVisible();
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
  await page.getByRole('button', { name: 'History' }).click();
  await expect.poll(async () => (await hostState()).preview.open).toBe(false);
  await page.getByRole('button', { name: 'Quillmark AI & preview' }).click();
  await expect.poll(async () => (await hostState()).preview.open).toBe(true);
  expect(lastOpen(await hostState())?.url).toBe(`${DEV}/`);

  // All projects ends both terminals and closes the view.
  await page.getByRole('button', { name: 'All projects' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
  await expect.poll(() => app.cliProcesses().length, { timeout: 10_000 }).toBe(0);
  expect((await hostState()).preview.open).toBe(false);
  await expect.poll(() => fetch(`${DEV}/`).then(() => 'served', () => 'free')).toBe('free');
});
