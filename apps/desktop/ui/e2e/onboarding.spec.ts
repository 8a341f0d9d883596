// Onboarding as a new merchant meets it: the page in Chromium, the real
// command bodies behind one test host for the whole file, the fake store CLI
// as the runtime and the fake platform behind them.
import type { Locator, Page } from '@playwright/test';
import { App, runtimeVersions } from './support/app';
import { expect, shot, test, watchProblems } from './support/platform';

let app: App;

test.beforeAll(async ({ platform }) => {
  await platform.reset();
  app = await App.start(platform, { seeded: true });
});
test.afterAll(async () => {
  await app?.stop();
});
test.beforeEach(() => {
  app.clearCliLog();
});

const SIX = [
  { id: 101, name: 'Summer sale copy', role: 'unpublished' },
  { id: 102, name: 'Aurora', role: 'live' },
  { id: 103, name: 'Holiday 2025', role: 'unpublished' },
  { id: 104, name: 'Dawn test', role: 'unpublished' },
  { id: 105, name: 'Old winter', role: 'unpublished' },
  { id: 106, name: 'Backup', role: 'unpublished' },
];

async function toStoreStep(page: Page): Promise<Locator> {
  await page.goto(app.origin);
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'onboarding');
  await expect(page.getByText('The Shopify tools are ready')).toBeVisible();
  await page.getByRole('button', { name: 'Continue' }).click();
  await expect(page.getByRole('heading', { name: 'Connect your Shopify store' })).toBeVisible();
  return page.getByRole('textbox', { name: 'Your store' });
}

const signInCalls = () => app.cliCalls().filter((c) => c.argv && !c.argv.includes('--json'));
const signInButton = (page: Page) => page.locator('.store-form button[type=submit]');

for (const viewport of [
  { width: 1100, height: 700 },
  { width: 1440, height: 900 },
]) {
  test(`every step at ${viewport.width} × ${viewport.height}`, async ({ page }) => {
    const size = `${viewport.width}`;
    await page.setViewportSize(viewport);
    app.setCli({ 'theme list': { themes: SIX } });
    const field = await toStoreStep(page);
    await page.screenshot({ path: shot(`onboarding-1-store-${size}`) });
    await field.fill('aurora-coffee');
    await field.press('Enter');
    await expect(page.getByTestId('store-connected')).toBeVisible();
    await page.screenshot({ path: shot(`onboarding-1-connected-${size}`) });
    await page.getByRole('button', { name: 'Continue' }).click();
    await expect(page.getByRole('radio', { name: /Aurora/ })).toBeChecked();
    await page.screenshot({ path: shot(`onboarding-2-themes-${size}`) });
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByRole('button', { name: 'Change' }).click();
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await expect(page.getByRole('heading', { name: 'Name your theme' })).toBeVisible();
    await page.getByRole('textbox', { name: 'Name in Quillmark' }).fill('-shop');
    await page.screenshot({ path: shot(`onboarding-2-name-error-${size}`) });
  });
}

test.describe('at 1440 × 900', () => {
  test.use({ viewport: { width: 1440, height: 900 } });

  test('a ready runtime shows its versions and hands the focus to Continue', async ({ page }) => {
    const problems = watchProblems(page);
    await page.goto(app.origin);
    await expect(page.getByTestId('step-0')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Getting Quillmark ready' })).toBeVisible();
    const { node, cli } = runtimeVersions();
    await expect(page.getByText(`Shopify CLI ${cli}, Node.js ${node}`)).toBeVisible();
    const next = page.getByRole('button', { name: 'Continue' });
    await expect(next).toBeFocused();
    await expect(page.locator('.step-actions')).toHaveAttribute('data-ready', '');
    // Without projects, quitting is the only way out.
    await expect(page.getByRole('button', { name: 'Back' })).toHaveCount(0);
    await page.screenshot({ path: shot('onboarding-0-ready-1440') });
    expect(problems).toEqual([]);
  });

  test('the store field: empty and non-store inputs, pasted addresses', async ({ page }) => {
    const field = await toStoreStep(page);
    await expect(field).toBeFocused();
    await expect(
      page.getByText("It's the name in your Shopify admin's address, after /store/. Pasting the whole address works too."),
    ).toBeVisible();

    await field.press('Enter');
    await expect(page.getByTestId('store-error')).toHaveText("Type your store's name first.");
    await expect(field).toBeFocused();

    await field.fill('not a store!');
    await expect(page.getByTestId('store-error')).toHaveCount(0);
    await signInButton(page).click();
    await expect(page.getByTestId('store-error')).toHaveText(
      "That doesn't look like a Shopify store. Use the name from your admin's address, like your-store.",
    );
    await expect(field).toBeFocused();
    await page.screenshot({ path: shot('onboarding-1-store-error-1440') });

    await field.fill('https://admin.shopify.com/store/Aurora-Coffee/themes');
    await expect(field).toHaveValue('aurora-coffee');
    await field.fill('aurora-coffee.myshopify.com/products/x?y#z');
    await expect(field).toHaveValue('aurora-coffee');
    await field.fill('Aurora-Coffee');
    await expect(field).toHaveValue('Aurora-Coffee');
    expect(app.cliCalls()).toEqual([]);
  });

  test('a store already signed in connects at once; six themes show four and offer two more', async ({ page }) => {
    app.setCli({ 'theme list': { themes: SIX } });
    const field = await toStoreStep(page);
    await field.fill('Aurora-Coffee');
    await field.press('Enter');
    const connected = page.getByTestId('store-connected');
    await expect(connected).toContainText('Signed in on this computer');
    await expect(connected.locator('b')).toHaveText('aurora-coffee');
    await expect(connected).toContainText('aurora-coffee.myshopify.com');
    await expect(page.getByRole('button', { name: 'Skip for now' })).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'Continue' })).toBeFocused();
    // No sign-in was needed: only checks ran.
    expect(signInCalls()).toEqual([]);
    expect(app.cliCalls().at(-1)?.argv).toEqual(['theme', 'list', '--json', '--no-color', '--store', 'aurora-coffee.myshopify.com']);

    await page.keyboard.press('Enter');
    await expect(page.getByRole('heading', { name: 'Choose your theme' })).toBeVisible();
    await expect(page.getByText('Quillmark works on a copy, so nothing on your store changes until you publish.')).toBeVisible();
    const radios = page.getByRole('radio');
    await expect(radios).toHaveCount(5);
    await expect(page.getByRole('radio', { name: /Aurora/ })).toBeChecked();
    await expect(page.locator('.theme-option', { hasText: 'Aurora' })).toContainText('What your customers see now');
    await expect(page.locator('.theme-option', { hasText: 'Aurora' }).locator('.badge')).toHaveText('Live');
    await expect(page.locator('.theme-option', { hasText: 'Backup' })).toContainText('Unpublished, in your theme library');
    await expect(page.getByTestId('saved-name')).toHaveText('Saved on this computer as aurora-coffee Rename');
    await expect(page.getByRole('button', { name: 'Use this theme' })).toBeEnabled();
    await expect(page.getByTestId('art-theme')).toHaveText('Aurora');
    await page.getByRole('button', { name: 'Show 2 more themes' }).click();
    await expect(radios).toHaveCount(7);
    await expect(page.getByRole('button', { name: /more theme/ })).toHaveCount(0);
    const hidden = radios.nth(5);
    await expect(hidden).toBeVisible();

    // One radio group: the arrow keys move the choice, the last one is Dawn.
    await hidden.focus();
    await page.keyboard.press('ArrowDown');
    await expect(page.getByRole('radio', { name: /Start fresh with Dawn/ })).toBeChecked();
    await expect(page.getByRole('button', { name: 'Start with Dawn' })).toBeEnabled();
    await page.keyboard.press('ArrowUp');
    await expect(hidden).toBeChecked();
    await expect(page.getByRole('button', { name: 'Use this theme' })).toBeEnabled();

    // The name: typed lower case with dashes, a leading dash refused, Enter returns to the saved line.
    await page.getByRole('button', { name: 'Rename' }).click();
    const name = page.getByRole('textbox', { name: 'Name in Quillmark' });
    await expect(name).toBeFocused();
    await name.fill('My Shop');
    await expect(name).toHaveValue('my-shop');
    await expect(page.getByText('The folder name on this computer.')).toBeVisible();
    await name.fill('-shop');
    await expect(page.getByTestId('name-error')).toHaveText('Use lowercase letters, numbers and dashes, like aurora-coffee.');
    await expect(page.getByRole('button', { name: 'Use this theme' })).toBeDisabled();
    await name.press('Enter');
    await expect(name).toBeVisible();
    await name.fill('Aurora  Two');
    await name.press('Enter');
    await expect(page.getByTestId('saved-name')).toContainText('aurora-two');
    await page.getByRole('button', { name: 'Rename' }).click();
    await page.getByRole('textbox', { name: 'Name in Quillmark' }).blur();
    await expect(page.getByTestId('saved-name')).toContainText('aurora-two');

    // Back to the store, and forward again: the inputs stay.
    await page.getByRole('button', { name: 'Back' }).click();
    await expect(page.getByTestId('store-connected')).toBeVisible();
    await page.getByRole('button', { name: 'Change' }).click();
    await expect(page.getByRole('textbox', { name: 'Your store' })).toBeFocused();
  });

  test('the device sign-in: the third account, then a code, "press any key" answered, the page again', async ({
    page,
  }) => {
    app.setCli({
      'theme list': {
        signIn: {
          accounts: ['owner@aurora-coffee.com', 'staff@aurora-coffee.com', 'Log in with a different account'],
          code: 'WXYZ-7K3Q',
        },
        themes: SIX,
        waitFor: `${app.dataDir}/approved`,
      },
    });
    const field = await toStoreStep(page);
    await field.fill('aurora-coffee');
    await field.press('Enter');
    await expect(page.getByText('Which Shopify account should Quillmark use?')).toBeVisible();
    await expect(signInButton(page)).toHaveText('Waiting for Shopify…');
    await expect(signInButton(page)).toBeDisabled();
    await expect(field).toBeDisabled();
    const accounts = page.locator('.account');
    await expect(accounts).toHaveText(['owner@aurora-coffee.com', 'staff@aurora-coffee.com', 'Log in with a different account']);
    await page.screenshot({ path: shot('onboarding-1-accounts-1440') });
    expect(signInCalls().map((c) => c.argv)).toEqual([['theme', 'list', '--store', 'aurora-coffee.myshopify.com']]);

    await accounts.nth(2).click();
    await expect(accounts).toHaveCount(0);
    await expect(page.getByTestId('device-code')).toHaveText('WXYZ-7K3Q');
    await expect(page.getByText('We opened Shopify in your browser. Check that it shows this code, then approve:')).toBeVisible();
    await expect(page.getByText('Waiting for you to approve in the browser…')).toBeVisible();
    // ESC[B twice and Enter, once (the terminal hands the line on with a line feed).
    await expect
      .poll(() => app.cliCalls().filter((c) => c.terminalInput !== undefined))
      .toEqual([{ terminalInput: '\u001b[B\u001b[B\n' }]);
    await page.screenshot({ path: shot('onboarding-1-code-1440') });

    // "Press any key" got its carriage return: the CLI went on to the link.
    const again = page.getByRole('button', { name: 'Open the page again' });
    await expect(again).toBeVisible();
    await again.click();
    await expect.poll(() => app.stderr).toContain('[testhost] would open https://accounts.shopify.com');
    await expect(page.getByTestId('device-sign-in-error')).toHaveCount(0);

    // Approved: the CLI ends, the store check passes.
    const { writeFileSync } = await import('node:fs');
    writeFileSync(`${app.dataDir}/approved`, '');
    await expect(page.getByTestId('store-connected')).toBeVisible();
    await expect(page.getByTestId('device-sign-in')).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'Continue' })).toBeFocused();
  });

  test('Cancel ends the sign-in and leaves no CLI process; a sign-in that fails offers Try again', async ({ page }) => {
    app.setCli({ 'theme list': { signIn: { code: 'ABCD-1234' }, hang: true } });
    const field = await toStoreStep(page);
    await field.fill('aurora-coffee');
    await field.press('Enter');
    await expect(page.getByTestId('device-code')).toHaveText('ABCD-1234');
    await expect.poll(() => app.cliProcesses().length).toBeGreaterThan(0);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByTestId('device-sign-in')).toHaveCount(0);
    await expect(field).toBeEnabled();
    await expect(signInButton(page)).toHaveText('Sign in with Shopify');
    await expect.poll(() => app.cliProcesses()).toEqual([]);

    app.setCli({ 'theme list': { signIn: { code: 'ABCD-1234' }, exit: 1, stderr: 'Login cancelled' } });
    await field.press('Enter');
    await expect(page.getByTestId('device-sign-in-error')).toHaveText(
      "Sign-in didn't finish. Try again, or use a Theme Access password instead.",
    );
    await page.screenshot({ path: shot('onboarding-1-sign-in-failed-1440') });
    app.setCli({ 'theme list': { signIn: { code: 'EFGH-5678' }, themes: [] } });
    await page.getByRole('button', { name: 'Try again' }).click();
    await expect(page.getByTestId('store-connected')).toBeVisible();
  });

  test('a sign-in left before its session id arrives is ended when the id comes', async ({ page }) => {
    // The spawn's answer is held on its way to the page until the merchant has left.
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    await page.routeWebSocket(/\/ipc\/main$/, (ws) => {
      const server = ws.connectToServer();
      let spawnCall = -1;
      ws.onMessage((raw) => {
        const call = JSON.parse(String(raw)) as { id: number; cmd: string };
        if (call.cmd === 'store_auth_spawn') spawnCall = call.id;
        server.send(raw);
      });
      server.onMessage((raw) => {
        const reply = (JSON.parse(String(raw)) as { reply?: number }).reply;
        if (reply !== undefined && reply === spawnCall) void held.then(() => ws.send(raw));
        else ws.send(raw);
      });
    });
    app.setCli({ 'theme list': { signIn: { code: 'ABCD-1234' }, hang: true } });
    const field = await toStoreStep(page);
    await field.fill('aurora-coffee');
    await field.press('Enter');
    await expect(page.getByTestId('device-sign-in')).toBeVisible();
    await expect.poll(() => app.cliProcesses().length).toBeGreaterThan(0);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByTestId('device-sign-in')).toHaveCount(0);
    release();
    await expect.poll(() => app.cliProcesses()).toEqual([]);
    // Its messages that still arrive change nothing.
    await expect(page.getByTestId('device-code')).toHaveCount(0);
    await expect(signInButton(page)).toHaveText('Sign in with Shopify');
  });

  test('a failing theme list leaves Dawn and says why', async ({ page }) => {
    app.setCli({
      'theme list': { sequence: [{ themes: [] }, { exit: 1, stderr: 'Error: The store is paused' }] },
    });
    const field = await toStoreStep(page);
    await field.fill('aurora-coffee');
    await field.press('Enter');
    await page.getByRole('button', { name: 'Continue' }).click();
    const error = page.getByTestId('themes-error');
    await expect(error).toContainText("Couldn't load your store's themes, so you can start from Dawn for now. ");
    await expect(page.getByRole('radio')).toHaveCount(1);
    await expect(page.getByRole('radio', { name: /Start fresh with Dawn/ })).toBeChecked();
    await expect(page.getByRole('button', { name: 'Start with Dawn' })).toBeEnabled();
    await page.screenshot({ path: shot('onboarding-2-themes-failed-1440') });
  });

  test('reduced motion shows each illustration finished and still', async ({ page }) => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(app.origin);
    await expect(page.getByTestId('step-0')).toBeVisible();
    const tools = page.locator('.art-tool');
    await expect(tools).toHaveCount(3);
    for (let i = 0; i < 3; i++) {
      expect(await tools.nth(i).evaluate((e) => getComputedStyle(e).opacity)).toBe('1');
      expect(await tools.nth(i).evaluate((e) => getComputedStyle(e).animationName)).toBe('none');
      expect(
        await tools.nth(i).locator('.art-tick').evaluate((e) => getComputedStyle(e).opacity),
      ).toBe('1');
    }
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Skip for now' }).click();
    // The theme cards do not take turns.
    const middle = page.getByTestId('art-theme');
    await expect(middle).toHaveText('Dawn');
    await page.screenshot({ path: shot('onboarding-2-name-reduced-1440') });
  });
});
