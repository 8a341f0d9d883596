// The sign-in screen as a new merchant meets it: the page in Chromium, the
// real command bodies behind the test host, the fake platform behind them.
import fs from 'node:fs';
import path from 'node:path';
import { expect, shot, test, watchEvents, watchProblems } from './support/platform';

test.use({ viewport: { width: 1440, height: 900 } });

test('a new merchant signs in with the code the platform e-mailed', async ({ page, host, platform }) => {
  const problems = watchProblems(page);
  const events = watchEvents(page);
  await platform.setEmailCode('480913');
  await page.goto(host.origin);

  await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'sign-in');
  await expect(page.getByText('Enter your email and we’ll send you a 6-digit code.')).toBeVisible();
  await expect(page.getByText('There’s no password. The code works once, only in this app.')).toBeVisible();
  await expect(page.getByText('Change your Shopify store by describing it.')).toBeVisible();
  await expect(page.getByText('Your theme stays on this computer')).toBeVisible();
  const email = page.getByLabel('Email');
  await expect(email).toBeFocused();
  await expect(page.getByRole('button', { name: 'Email me a code' })).toBeDisabled();
  // The page is dark and its text is set in its own fonts, served from the asset table.
  expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(10, 10, 12)');
  await expect.poll(() => page.evaluate(() => document.fonts.check("14px 'Geist Sans'"))).toBe(true);
  await page.screenshot({ path: shot('sign-in-1-email') });

  await email.fill('  newcomer@aurora-coffee.com ');
  await page.getByRole('button', { name: 'Email me a code' }).click();

  await expect(page.getByRole('heading', { name: 'Check your email' })).toBeVisible();
  await expect(page.locator('.signin-card b')).toHaveText('newcomer@aurora-coffee.com');
  await expect(page.getByText('It works for 10 minutes.', { exact: false })).toBeVisible();
  const codeField = page.getByLabel('6-digit code');
  await expect(codeField).toBeFocused();
  await expect(page.getByRole('button', { name: 'Sign in', exact: true })).toBeDisabled();
  const started = await platform.requests('/auth/code/start');
  expect(started.map((r) => r.json)).toEqual([{ email: 'newcomer@aurora-coffee.com' }]);
  await page.screenshot({ path: shot('sign-in-2-code') });

  // The merchant reads the code from the mail and types it; six digits verify by themselves.
  const code = await platform.emailedCode();
  // What the verify announces; the signed-out status the host announces as
  // it starts may reach the page before this, however late.
  const heard = events.length;
  await codeField.pressSequentially(code, { delay: 30 });

  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'onboarding');
  await expect(page.getByTestId('sign-in')).toHaveCount(0);
  const accountEvents = () => events.slice(heard).filter((e) => e.event === 'account:changed');
  await expect.poll(() => accountEvents().length).toBe(1);
  const changed = accountEvents();
  expect(changed[0]!.payload).toMatchObject({ signedIn: true, userId: 'usr_2', lastError: null });
  const verified = await platform.requests('/auth/code/verify');
  expect(verified.map((r) => r.json)).toEqual([{ challengeId: expect.stringMatching(/^chl_/), code: '480913' }]);
  // Signed in for good: the secret store holds the session.
  const secrets = JSON.parse(fs.readFileSync(path.join(host.dataDir, 'secrets.json'), 'utf8'));
  expect(secrets.user_id).toBe('usr_2');
  await page.screenshot({ path: shot('sign-in-3-signed-in') });
  expect(problems).toEqual([]);
});

test('a wrong code shows the platform’s sentence and keeps the digits; a pasted code keeps its digits and verifies', async ({
  page,
  host,
  platform,
}) => {
  const events = watchEvents(page);
  await page.goto(host.origin);
  await page.getByLabel('Email').fill('merchant@example.com');
  await page.getByLabel('Email').press('Enter');
  const codeField = page.getByLabel('6-digit code');
  await expect(codeField).toBeFocused();

  await codeField.pressSequentially('000000');
  await expect(page.getByTestId('sign-in-error')).toHaveText("That code isn't right. Check your email and try again.");
  await expect(page.getByRole('heading', { name: 'Check your email' })).toBeVisible();
  await expect(codeField).toHaveValue('000000');
  await page.screenshot({ path: shot('sign-in-4-wrong-code') });

  // A seventh digit is refused by the field.
  await codeField.press('End');
  await codeField.press('9');
  await expect(codeField).toHaveValue('000000');

  // Pasted with spaces, a dash and a stray letter: the digits alone remain and verify at once.
  await codeField.fill('');
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
  await page.evaluate(() => navigator.clipboard.writeText('12 34-56x7'));
  // What the verify announces; the signed-out status the host announces as
  // it starts may reach the page before this, however late.
  const heard = events.length;
  await codeField.press('Control+V');
  await expect(page.locator('.app')).toHaveAttribute('data-screen', 'onboarding');
  const verified = await platform.requests('/auth/code/verify');
  expect(verified.map((r) => (r.json as { code: string }).code)).toEqual(['000000', '123456']);
  await expect
    .poll(() =>
      events
        .slice(heard)
        .filter((e) => e.event === 'account:changed')
        .map((e) => (e.payload as { signedIn: boolean }).signedIn),
    )
    .toEqual([true]);
});

test('"Send a new code" waits 30 seconds after each code sent', async ({ page, host, platform }) => {
  // The page's clock stands still from the first script on and moves only
  // when the test moves it: however long a step of the test takes, the
  // countdown has not moved meanwhile. (It pauses a minute after it starts,
  // longer than the test may take, so the pause is never in its past.)
  const start = Date.parse('2026-05-04T09:00:00Z');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 60_000);
  await page.goto(host.origin);
  await page.getByLabel('Email').fill('merchant@example.com');
  await page.getByRole('button', { name: 'Email me a code' }).click();

  const resend = page.locator('.signin-links button').first();
  await expect(resend).toHaveText('Send a new code in 30s');
  await expect(resend).toBeDisabled();
  // One tick a second, each on the second.
  await page.clock.runFor(999);
  await expect(resend).toHaveText('Send a new code in 30s');
  await page.clock.runFor(1);
  await expect(resend).toHaveText('Send a new code in 29s');
  await page.clock.runFor(28_000);
  await expect(resend).toHaveText('Send a new code in 1s');
  // By now the showcase has played every scene once: the store keeps all three changes.
  await expect(page.getByTestId('showcase')).toContainText('Autumn blend is here');
  await expect(page.getByTestId('showcase')).toContainText('Secure checkout');
  await expect(page.getByTestId('showcase')).toContainText('stays on top');
  await page.screenshot({ path: shot('sign-in-5-countdown') });
  await expect(resend).toHaveText('Send a new code in 1s');
  await expect(resend).toBeDisabled();
  await page.clock.runFor(999);
  await expect(resend).toHaveText('Send a new code in 1s');
  await page.clock.runFor(1);
  await expect(resend).toHaveText('Send a new code');
  await expect(resend).toBeEnabled();
  // Nothing ticks below zero.
  await page.clock.runFor(5_000);
  await expect(resend).toHaveText('Send a new code');

  await resend.click();
  await expect(resend).toHaveText('Send a new code in 30s');
  await expect(resend).toBeDisabled();
  expect(await platform.requests('/auth/code/start')).toHaveLength(2);

  // A code sent again from the e-mail stage within the first second waits
  // the whole 30 seconds from then, not from the code before.
  await page.clock.runFor(600);
  await page.getByRole('button', { name: 'Use a different email' }).click();
  await page.getByRole('button', { name: 'Email me a code' }).click();
  await expect(page.getByRole('heading', { name: 'Check your email' })).toBeVisible();
  await expect.poll(async () => (await platform.requests('/auth/code/start')).length).toBe(3);
  await page.clock.runFor(400);
  await page.clock.runFor(599);
  await expect(resend).toHaveText('Send a new code in 30s');
  await page.clock.runFor(1);
  await expect(resend).toHaveText('Send a new code in 29s');
});

test('the browser sign-in waits, and "Use a code instead" returns to the stage with its inputs', async ({
  page,
  host,
}) => {
  await page.goto(host.origin);
  await page.getByLabel('Email').fill('merchant@example.com');
  await page.getByRole('button', { name: 'Email me a code' }).click();
  await page.getByLabel('6-digit code').pressSequentially('12');

  await page.getByRole('button', { name: 'Sign in with your browser instead' }).click();
  await expect(page.getByRole('heading', { name: 'Finish signing in in your browser' })).toBeVisible();
  await expect(page.getByText('When you’re done there, your browser sends you back here automatically.')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Sign in with your browser instead' })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Open the page again' })).toBeEnabled();
  // The host opened (here: logged) the platform's sign-in page, never a browser.
  await expect.poll(() => host.stderr.filter((l) => l.startsWith('[testhost] would open https://127.0.0.1:')).length).toBe(1);
  await page.screenshot({ path: shot('sign-in-6-browser-wait') });

  await page.getByRole('button', { name: 'Open the page again' }).click();
  await expect.poll(() => host.stderr.filter((l) => l.startsWith('[testhost] would open ')).length).toBe(2);

  await page.getByRole('button', { name: 'Use a code instead' }).click();
  await expect(page.getByRole('heading', { name: 'Check your email' })).toBeVisible();
  await expect(page.locator('.signin-card b')).toHaveText('merchant@example.com');
  await expect(page.getByLabel('6-digit code')).toHaveValue('12');

  // "Use a different email" goes back with the address still typed.
  await page.getByRole('button', { name: 'Use a different email' }).click();
  await expect(page.getByLabel('Email')).toHaveValue('merchant@example.com');
});

test('an e-mail of spaces cannot be sent', async ({ page, host, platform }) => {
  await page.goto(host.origin);
  const email = page.getByLabel('Email');
  const send = page.getByRole('button', { name: 'Email me a code' });
  await email.pressSequentially('   ');
  await expect(send).toBeDisabled();
  await email.press('Enter');
  await email.press('Tab');
  await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();
  await expect(page.getByTestId('sign-in-error')).toHaveCount(0);
  expect(await platform.requests('/auth/code/start')).toEqual([]);

  await email.fill('merchant@example.com');
  await expect(send).toBeEnabled();
});

test.describe('with a secret store that cannot be read', () => {
  test.use({ secretsFile: 'not json' });

  test('the last sign-in error shows until the screen has one of its own', async ({ page, host, platform }) => {
    await page.goto(host.origin);
    const shown = page.getByTestId('sign-in-error');
    await expect(shown).toContainText("Quillmark couldn't save your sign-in (secret store: ");
    await page.screenshot({ path: shot('sign-in-7-last-error') });
    const sentence = 'Too many codes were asked for. Wait a minute and try again.';
    await platform.control('POST', '/__fake/script', {
      method: 'POST',
      path: '/auth/code/start',
      status: 429,
      json: { error: 'rate_limited', message: sentence },
    });
    await page.getByLabel('Email').fill('merchant@example.com');
    await page.getByRole('button', { name: 'Email me a code' }).click();
    await expect(shown).toHaveText(sentence);
    await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();
  });

  test('a replaced last sign-in error does not come back; a new one from the platform shows', async ({
    page,
    host,
    platform,
  }) => {
    await page.goto(host.origin);
    const shown = page.getByTestId('sign-in-error');
    await expect(shown).toContainText("Quillmark couldn't save your sign-in (secret store: ");
    await platform.control('POST', '/__fake/script', {
      method: 'POST',
      path: '/auth/code/start',
      status: 429,
      json: { error: 'rate_limited', message: 'Too many codes were asked for. Wait a minute and try again.' },
    });
    await page.getByLabel('Email').fill('merchant@example.com');
    const send = page.getByRole('button', { name: 'Email me a code' });
    await send.click();
    await expect(shown).toHaveText('Too many codes were asked for. Wait a minute and try again.');

    // The second try clears the screen's own error; the one it replaced stays gone.
    await send.click();
    await expect(page.getByRole('heading', { name: 'Check your email' })).toBeVisible();
    await expect(shown).toHaveCount(0);
    await page.getByRole('button', { name: 'Use a different email' }).click();
    await expect(page.getByLabel('Email')).toHaveValue('merchant@example.com');
    await expect(shown).toHaveCount(0);

    // A browser sign-in that failed later reports its own error: that one shows.
    const failed = 'no sign-in in progress (start again from the app)';
    await page.evaluate(async (lastError) => {
      type Shell = { post(m: unknown): Promise<unknown> };
      const shell = (window as unknown as { __QUILLMARK_SHELL__: Shell }).__QUILLMARK_SHELL__;
      await shell.post({
        page: 'e2e-page',
        cmd: 'plugin:event|emit',
        args: { event: 'account:changed', payload: { signedIn: false, userId: null, portalUrl: null, lastError } },
      });
    }, failed);
    await expect(shown).toHaveText(failed);
  });
});

test('each of the page’s own errors reaches the log once, in its form', async ({ page, host }) => {
  await page.goto(host.origin);
  await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();
  const logged = () => host.stderr.filter((l) => l.startsWith('[webview] '));
  const before = logged().length;

  await page.evaluate(() => {
    setTimeout(() => {
      throw new Error('the showcase tripped');
    }, 0);
  });
  await expect.poll(() => logged().length).toBe(before + 1);
  expect(logged().at(-1)).toMatch(/^\[webview\] Uncaught Error: the showcase tripped at .*:\d+:\d+$/);

  await page.evaluate(() => {
    void Promise.reject(new Error('nobody waited'));
    console.error('preview failed', new Error('no store'));
  });
  await expect.poll(() => logged().length).toBe(before + 3);
  expect(logged().slice(-2).sort()).toEqual(
    ['[webview] preview failed no store', '[webview] unhandled rejection: nobody waited'].sort(),
  );
  // Nothing else was forwarded meanwhile, and nothing twice: calls from one
  // page are answered in order, so a last line marks the end.
  await page.evaluate(() => console.error('end of test'));
  await expect.poll(() => logged().at(-1)).toBe('[webview] end of test');
  expect(logged()).toHaveLength(before + 4);
});

test('a narrow window shows the form alone; reduced motion shows the first change complete and still', async ({
  page,
  host,
}) => {
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(host.origin);
  const showcase = page.getByTestId('showcase');
  await expect(showcase).toContainText('Autumn blend is here');
  await expect(showcase).toContainText('Changed the heading and photo');
  await expect(showcase).toContainText('Saved');
  await expect(showcase).not.toContainText('Secure checkout');
  await expect(showcase).toHaveAttribute('aria-hidden', 'true');
  await page.screenshot({ path: shot('sign-in-8-reduced-motion') });

  await page.setViewportSize({ width: 1000, height: 700 });
  await expect(showcase).toBeHidden();
  await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();
  await page.setViewportSize({ width: 1100, height: 700 });
  await expect(showcase).toBeVisible();
});

test.describe('with a session kept from an earlier run', () => {
  test.use({ secretsFile: JSON.stringify({ refresh_token: 'kept-refresh-token', user_id: 'usr_1' }) });

  test('the merchant goes past the sign-in screen without signing in again', async ({ page, host, platform }) => {
    await page.goto(host.origin);
    await expect(page.locator('.app')).toHaveAttribute('data-screen', 'onboarding');
    await expect(page.getByTestId('sign-in')).toHaveCount(0);
    expect(await platform.requests('/auth/code/start')).toEqual([]);
  });
});
