// The frame's start-up against the real host, with one answer of the shell
// replaced on its way to the page: a failed start-up fact, and a screen that
// throws while it renders.
import { replaceAnswers } from './support/app';
import { expect, test } from './support/platform';

const logged = (stderr: string[]) => stderr.filter((l) => l.startsWith('[webview] '));

test('a start-up fact that fails reaches the log under its name; the sign-in screen still shows', async ({
  page,
  host,
}) => {
  await replaceAnswers(page, {
    runtime_status: { ok: false, error: 'Command runtime_status not found' },
    projects_list: { ok: false, error: 'Command projects_list not found' },
  });
  await page.goto(host.origin);
  await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();
  await expect
    .poll(() => logged(host.stderr).sort())
    .toEqual([
      '[webview] projects_list failed Command projects_list not found',
      '[webview] runtime_status failed Command runtime_status not found',
    ]);
});

test('a signed-in merchant whose project list fails sees why, not a blank page', async ({ page, host }) => {
  await replaceAnswers(page, {
    account_status: { ok: true, value: { signedIn: true, userId: 'u1', portalUrl: null, lastError: null, email: null } },
    projects_list: { ok: false, error: "couldn't read the projects list: permission denied" },
  });
  await page.goto(host.origin);
  await expect(page.getByTestId('start-error')).toHaveText("couldn't read the projects list: permission denied");
  await expect.poll(() => logged(host.stderr)).toContain(
    "[webview] projects_list failed couldn't read the projects list: permission denied",
  );
});

test('a failed account status gives way to the status an account:changed event brings later', async ({ page, host }) => {
  await replaceAnswers(page, { account_status: { ok: false, error: 'the account is busy' } });
  await page.goto(host.origin);
  await expect.poll(() => logged(host.stderr)).toContain('[webview] account_status failed the account is busy');
  await page.evaluate(async () => {
    type Shell = { post(m: unknown): Promise<unknown> };
    const shell = (window as unknown as { __QUILLMARK_SHELL__: Shell }).__QUILLMARK_SHELL__;
    await shell.post({
      page: 'e2e-page',
      cmd: 'plugin:event|emit',
      args: { event: 'account:changed', payload: { signedIn: false, userId: null, portalUrl: null, lastError: null, email: null } },
    });
  });
  await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();
  await expect(page.getByTestId('start-error')).toHaveCount(0);
});

test('a screen that throws while it renders produces exactly one log line, in the form of an uncaught error', async ({
  page,
  host,
}) => {
  // A last sign-in error that is not text: the sign-in screen cannot render it.
  await replaceAnswers(page, {
    account_status: { ok: true, value: { signedIn: false, userId: null, portalUrl: null, lastError: { code: 1 }, email: null } },
  });
  await page.goto(host.origin);
  await expect.poll(() => logged(host.stderr).length).toBeGreaterThan(0);
  // Calls of one page are answered in order: a last line marks the end.
  await page.evaluate(() => console.error('end of test'));
  await expect.poll(() => logged(host.stderr).at(-1)).toBe('[webview] end of test');
  const lines = logged(host.stderr).slice(0, -1);
  expect(lines).toHaveLength(1);
  expect(lines[0]).toMatch(/^\[webview\] .+ at .+:\d+:\d+$/);
  await expect(page.getByTestId('sign-in')).toHaveCount(0);
});

test('the shared look: a dark page of arrow cursors and unselectable text, and the page-drawn title bar', async ({
  page,
  host,
}) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(host.origin);
  await expect(page.getByRole('heading', { name: 'Sign in to Quillmark' })).toBeVisible();

  const look = await page.evaluate(() => {
    const style = (el: Element | null) => getComputedStyle(el!);
    const body = style(document.body);
    return {
      scheme: style(document.documentElement).colorScheme,
      rootOverscroll: style(document.documentElement).overscrollBehaviorY,
      bodyOverscroll: body.overscrollBehaviorY,
      cursor: body.cursor,
      font: [body.fontFamily.split(',')[0], body.fontSize, body.lineHeight],
      headline: style(document.querySelector('.signin-headline')).userSelect,
      email: style(document.querySelector('input[type=email]')).userSelect,
    };
  });
  expect(look).toEqual({
    scheme: 'dark',
    rootOverscroll: 'none',
    bodyOverscroll: 'none',
    cursor: 'default',
    font: ['"Geist Sans"', '13px', '19px'],
    headline: 'none',
    email: 'text',
  });

  // The bar: 40 px over the whole width, the title centred over all of it and
  // taking no clicks, three window buttons of 46 px at the right.
  const bar = (await page.locator('header.titlebar').boundingBox())!;
  expect(bar).toMatchObject({ x: 0, y: 0, width: 1280, height: 40 });
  const title = page.locator('.titlebar-title');
  await expect(title).toHaveText('Quillmark');
  expect(await title.evaluate((el) => getComputedStyle(el).pointerEvents)).toBe('none');
  const titleBox = (await title.boundingBox())!;
  expect(titleBox.x + titleBox.width / 2).toBe(640);
  const buttons = [] as { x: number; width: number }[];
  for (const name of ['Minimize', 'Maximize', 'Close']) {
    buttons.push((await page.getByRole('button', { name, exact: true }).boundingBox())!);
  }
  expect(buttons.map((b) => [b.x, b.width])).toEqual([
    [1280 - 138, 46],
    [1280 - 92, 46],
    [1280 - 46, 46],
  ]);
  const close = page.getByRole('button', { name: 'Close', exact: true });
  await close.hover();
  await expect.poll(() => close.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(255, 92, 92)');
});
