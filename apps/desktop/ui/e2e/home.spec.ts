// The store list, the account menu and window, and the update offer, through
// the test host signed in to the fake platform.
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, replaceAnswers, type Answer } from './support/app';
import type { Page } from '@playwright/test';
import { expect, shot, test } from './support/platform';

let app: App;
// A minisign public-key file the updater can read (base64); checks need one,
// installs are not run here.
function updaterKey(): string {
  const { publicKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x!, 'base64url');
  const id = crypto.randomBytes(8);
  const hex = Buffer.from(id).reverse().toString('hex').toUpperCase();
  const file = `untrusted comment: minisign public key ${hex}\n${Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64')}\n`;
  return Buffer.from(file).toString('base64');
}
// The first project's creation time plus three days.
const NOW = (1_765_000_000 + 3 * 86_400) * 1000;

test.use({ viewport: { width: 1100, height: 700 } });

/** A screenshot at 1100 × 700 and at 1440 × 900, the page left at the first size. */
async function shotBoth(page: Page, name: string) {
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: shot(`${name}-1100`) });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: shot(`${name}-1440`) });
  await page.setViewportSize({ width: 1100, height: 700 });
}

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  await platform.control('POST', '/__fake/updates', {
    release: { version: '0.2.0', notes: 'Faster previews.', pub_date: '2026-12-01T00:00:00Z', signature: 'x', url: 'https://127.0.0.1:1/quillmark.tar.gz' },
  });
  // A stand-in installed program the updater may replace (it never gets that far here).
  const program = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-e2e-program-'));
  fs.writeFileSync(path.join(program, '.quillmark-program'), 'installed\n');
  fs.writeFileSync(path.join(program, 'quillmark'), '#!/bin/sh\n', { mode: 0o755 });
  app = await App.start(platform, { seeded: true, updaterPubkey: updaterKey(), updaterProgram: program });
  app.addProject('corner-bakery');
});
test.afterAll(async ({ platform }) => {
  await app?.stop();
  await platform.control('POST', '/__fake/updates', { release: null });
});

test('one store: the hero, "Another store?" and only the new-store card; a new store goes to onboarding and back', async ({
  page,
}) => {
  await page.clock.setFixedTime(NOW);
  await page.goto(app.origin);
  const list = page.getByTestId('store-list');
  await expect(list.getByRole('heading', { name: 'Your stores' })).toBeVisible();
  await expect(list.getByText('Pick up where you left off')).toBeVisible();
  await expect(page.getByTestId('hero').getByRole('heading', { name: 'corner-bakery' })).toBeVisible();
  await expect(page.getByTestId('hero').getByText('No store connected yet')).toBeVisible();
  await expect(list.getByRole('heading', { name: 'Another store?' })).toBeVisible();
  await expect(list.locator('.home-grid > button')).toHaveCount(1);
  // The overview has come: an empty history reads as no changes yet.
  await expect(list.getByText('No AI changes yet. Open the store and describe what you\'d like to change.')).toBeVisible();
  await page.screenshot({ path: shot('home-one-1100') });

  await list.getByRole('button', { name: 'Start another store' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'onboarding');
  await page.getByRole('button', { name: 'Back' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
});

test('several stores newest first with their times; opening the hero and a card', async ({ page }) => {
  const later = app.addProject('night-market');
  app.addProject('aurora-coffee');
  // A thumbnail written as the preview would have left it.
  await page.setContent('<body style="margin:0;background:#c9a26b"><h1 style="font:64px serif;padding:40px">Night market</h1></body>');
  const jpeg = await page.screenshot({ type: 'jpeg' });
  fs.mkdirSync(path.join(app.dataDir, 'thumbnails'), { recursive: true });
  fs.writeFileSync(path.join(app.dataDir, 'thumbnails', `${later.id}.jpg`), jpeg);

  await page.clock.setFixedTime(NOW);
  await page.goto(app.origin);
  const list = page.getByTestId('store-list');
  await expect(page.getByRole('button', { name: 'Open aurora-coffee', exact: true })).toHaveClass(/home-hero-picture/);
  await expect(list.getByRole('heading', { name: /Other stores/ })).toContainText('2');
  await expect(list.locator('.home-card-name')).toHaveText(['night-market', 'corner-bakery', 'Start another store']);
  // Loaded as a file from the page's own origin.
  const picture = list.getByRole('img', { name: 'night-market home page' });
  await expect(picture).toHaveAttribute('src', new RegExp(`^/thumbnails/${later.id}\\.jpg\\?v=`));
  await expect.poll(() => picture.evaluate((i: HTMLImageElement) => i.naturalWidth)).toBeGreaterThan(0);
  await expect(page.getByTestId('hero').locator('.home-sketch-letter')).toHaveText('A');
  await page.screenshot({ path: shot('home-several-1100') });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: shot('home-several-1440') });

  await page.getByRole('button', { name: 'Open store' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
  await page.goto(app.origin);
  await page.getByRole('button', { name: 'Open night-market', exact: true }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'workspace');
});

test('the account window without an address; export holds both buttons while it runs', async ({ page }) => {
  // The session the host started with came from no code sign-in: no address is known.
  let finish: (a: Answer) => void = () => undefined;
  await replaceAnswers(page, {
    account_export: () => new Promise<Answer>((resolve) => (finish = resolve)),
  });
  await page.goto(app.origin);
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Your account' }).click();
  const dialog = page.getByRole('dialog', { name: 'Your account' });
  await expect(dialog).toContainText('Signed in as your account');
  const field = dialog.getByRole('textbox', { name: 'Your email, to confirm' });
  await expect(field).toHaveAttribute('placeholder', 'Type your email to confirm');
  const remove = dialog.getByRole('button', { name: 'Delete account' });
  await field.fill('someone');
  await expect(remove).toBeDisabled();
  await field.fill(' someone@ ');
  await expect(remove).toBeEnabled();
  await shotBoth(page, 'account-window-no-address');

  await dialog.getByRole('button', { name: 'Export' }).click();
  await expect(dialog.getByRole('button', { name: 'Export' })).toBeDisabled();
  await expect(remove).toBeDisabled();
  await shotBoth(page, 'account-window-busy');
  finish({ ok: true, value: '/home/merchant/Downloads/quillmark-account.json' });
  await expect(dialog.getByText('Saved to Downloads as quillmark-account.json.')).toBeVisible();
  await expect(remove).toBeEnabled();
});

test('the account menu by mouse and keys, and the account window', async ({ page, platform }) => {
  await page.goto(app.origin);
  const pill = page.getByRole('button', { name: 'Account' });
  await pill.click();
  const menu = page.getByRole('menu', { name: 'Account' });
  await expect(menu.getByText(/^Quillmark \S+$/)).toBeVisible();
  await page.screenshot({ path: shot('home-menu-1100') });
  // An outside press closes it.
  await page.mouse.click(20, 650);
  await expect(menu).toHaveCount(0);

  // Signing out and in again by code returns to the list, the address known.
  await pill.click();
  await menu.getByRole('menuitem', { name: 'Sign out' }).click();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'sign-in');
  await page.getByRole('textbox').first().fill(' Newcomer@Aurora-Coffee.com ');
  await page.getByRole('button', { name: 'Email me a code' }).click();
  await page.getByLabel('6-digit code').pressSequentially(await platform.emailedCode());
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');

  await pill.click();
  await expect(page.getByRole('menuitem', { name: 'Your account' })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(page.getByRole('menuitem', { name: 'Sign out' })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(page.getByRole('menuitem', { name: 'Your account' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await expect(pill).toBeFocused();

  await pill.click();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Your account' });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole('button', { name: 'Close' })).toBeFocused();
  await expect(dialog).toContainText('Signed in as Newcomer@Aurora-Coffee.com');
  await expect(dialog.getByRole('textbox', { name: 'Your email, to confirm' })).toHaveAttribute(
    'placeholder',
    'Type Newcomer@Aurora-Coffee.com to confirm',
  );
  await page.keyboard.press('Shift+Tab');
  await expect(dialog.getByRole('textbox', { name: 'Your email, to confirm' })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(dialog.getByRole('button', { name: 'Close' })).toBeFocused();
  await expect(dialog.getByRole('button', { name: 'Delete account' })).toBeDisabled();

  await dialog.getByRole('button', { name: 'Export' }).click();
  await expect(dialog.getByText('Saved to Downloads as quillmark-account.json.')).toBeVisible();
  const exported = JSON.parse(fs.readFileSync(path.join(app.home, 'Downloads', 'quillmark-account.json'), 'utf8'));
  expect(exported.email).toBe('Newcomer@Aurora-Coffee.com');
  await page.screenshot({ path: shot('account-window-1100') });

  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(pill).toBeFocused();
});

test('a failed export shows its sentence in the window, which stays', async ({ page }) => {
  await replaceAnswers(page, { account_export: { ok: false, error: 'Error: Downloads could not be written' } });
  await page.goto(app.origin);
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Your account' }).click();
  const dialog = page.getByRole('dialog', { name: 'Your account' });
  await dialog.getByRole('button', { name: 'Export' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('Downloads could not be written');
  await expect(dialog.getByRole('button', { name: 'Export' })).toBeEnabled();
  await shotBoth(page, 'account-window-error');
});

test('deleting the account: the text as typed goes to the platform, the sign-in screen follows', async ({ page, platform }) => {
  await page.goto(app.origin);
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Your account' }).click();
  const dialog = page.getByRole('dialog', { name: 'Your account' });
  const remove = dialog.getByRole('button', { name: 'Delete account' });
  const field = dialog.getByRole('textbox', { name: 'Your email, to confirm' });
  await field.fill('newcomer@aurora-coffee.co');
  await expect(remove).toBeDisabled();
  await field.fill(' Newcomer@Aurora-Coffee.com ');
  await expect(remove).toBeEnabled();
  await remove.click();

  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'sign-in');
  await expect(dialog).toHaveCount(0);
  const deletes = await platform.requests('/me/delete');
  expect(deletes.map((r) => r.json)).toEqual([{ confirm: ' Newcomer@Aurora-Coffee.com ' }]);

  // Signing in again (a new account for the same address) returns to the list.
  await page.getByRole('textbox').first().fill('newcomer@aurora-coffee.com');
  await page.getByRole('button', { name: 'Email me a code' }).click();
  await page.getByLabel('6-digit code').pressSequentially(await platform.emailedCode());
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'store-list');
  await page.getByRole('button', { name: 'Account' }).click();
  await page.getByRole('menuitem', { name: 'Your account' }).click();
  await expect(dialog).toContainText('Signed in as newcomer@aurora-coffee.com');
});

test('the update offer: docked on the list, floating elsewhere, put off with Later', async ({ page, platform }) => {
  await page.clock.install();
  await page.goto(app.origin);
  const bar = page.getByTestId('update-bar');
  await expect(bar).toContainText('Quillmark 0.2.0 is ready.');
  await expect(bar).toContainText('It restarts in a few seconds. Your stores and chats stay as they are.');
  await expect(bar.getByRole('button', { name: 'Update now' })).toBeVisible();
  await expect(page.getByRole('dialog', { name: 'Update Quillmark' })).toHaveCount(0);

  await page.getByRole('button', { name: 'Open store' }).click();
  const card = page.getByRole('dialog', { name: 'Update Quillmark' });
  await expect(card).toContainText('Quillmark 0.2.0 is ready');
  await expect(card).toContainText('Faster previews.');
  await page.screenshot({ path: shot('update-card-1100') });
  await card.getByRole('button', { name: 'Later' }).click();
  await expect(card).toHaveCount(0);
  await page.getByRole('button', { name: 'Update to 0.2.0' }).click();
  await expect(card).toBeVisible();

  // Put off again; six hours later a newer version brings the whole card back.
  await card.getByRole('button', { name: 'Later' }).click();
  await platform.control('POST', '/__fake/updates', {
    release: { version: '0.2.1', signature: 'x', url: 'https://127.0.0.1:1/quillmark.tar.gz' },
  });
  await page.clock.runFor('06:00:00');
  await expect(card).toContainText('Quillmark 0.2.1 is ready');
  await expect(page.getByRole('button', { name: /^Update to/ })).toHaveCount(0);
});

test('an install: a stalled download shows its per cent; a package signed with another key is refused', async ({
  page,
  platform,
}, testInfo) => {
  // The package and its signature, made with a key that is not the app's.
  const dir = testInfo.outputPath('update');
  fs.mkdirSync(dir, { recursive: true });
  const key = path.join(dir, 'other.key');
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(dir, 'other.pub'), '-s', key], { stdio: 'ignore' });
  const pkg = path.join(dir, 'quillmark-0.3.0.tar.gz');
  // 262,144 bytes (the first progress report) of 620,000 are 42.3 per cent.
  fs.writeFileSync(pkg, crypto.randomBytes(620_000));
  execFileSync('minisign', ['-S', '-s', key, '-m', pkg, '-x', `${pkg}.minisig`, '-t', 'quillmark 0.3.0'], {
    stdio: 'ignore',
  });
  await platform.control('POST', '/__fake/updates', {
    release: {
      version: '0.3.0',
      notes: 'Steadier previews.',
      file: pkg,
      signature: fs.readFileSync(`${pkg}.minisig`).toString('base64'),
      stallAfter: 300_000,
    },
  });

  await page.goto(app.origin);
  const bar = page.getByTestId('update-bar');
  await bar.getByRole('button', { name: 'Update now' }).click();
  await expect(bar).toContainText('Downloading 42%');
  await expect(bar.getByRole('button')).toHaveCount(0);
  await shotBoth(page, 'update-bar-progress');

  // The install goes on while a store is open: the card shows its progress.
  await page.getByRole('button', { name: 'Open store' }).click();
  const card = page.getByRole('dialog', { name: 'Update Quillmark' });
  await expect(card).toContainText('Downloading 42%');
  await expect(card.locator('.update-fill')).toHaveAttribute('style', /width: 42%/);
  await shotBoth(page, 'update-card-progress');

  await platform.control('POST', '/__fake/release', {});
  await expect(card).toContainText("The update didn't install: the update was signed with key");
  await expect(card.getByRole('button', { name: 'Try again' })).toBeVisible();
  await shotBoth(page, 'update-card-error');

  await page.getByRole('button', { name: 'All projects' }).click();
  await expect(bar).toContainText("The update didn't install: the update was signed with key");
  await expect(bar.getByRole('button', { name: 'Try again' })).toBeVisible();
  await shotBoth(page, 'update-bar-error');
});
