import { test, expect, type Page } from '@playwright/test';
import { watchProblems } from './support/platform';

// Runs a call through the page's shell marker, as the bridge does, and gives
// back the shell's answer object.
async function call(page: Page, cmd: string, args: Record<string, unknown> = {}) {
  return page.evaluate(
    async ([c, a]) => {
      const shell = (window as unknown as { __QUILLMARK_SHELL__: { post(m: unknown): Promise<unknown> } })
        .__QUILLMARK_SHELL__;
      return (await shell.post({ page: 'e2e-page', cmd: c, args: a })) as Record<string, unknown>;
    },
    [cmd, args] as const,
  );
}

// What the policy refused, and what failed to load.
function watchPage(page: Page) {
  return watchProblems(page, (m) => /Content Security Policy|Refused to/.test(m.text()));
}

test('the interface loads under its security policy and talks to the real commands', async ({ page, baseURL }) => {
  const problems = watchPage(page);
  const external: string[] = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(baseURL!) && !r.url().startsWith('ws://127.0.0.1')) external.push(r.url());
  });
  await page.goto('/');
  await expect(page).toHaveTitle('Quillmark');
  await expect(page.getByRole('button', { name: 'Minimize' })).toBeVisible();
  await expect(page.getByTestId('start-error')).toHaveCount(0);
  expect(problems).toEqual([]);
  expect(external).toEqual([]);

  expect(await call(page, 'app_info')).toEqual({ ok: true, value: { platform: 'linux', version: '0.1.26' }, after: 0 });
  for (const name of ['nope', 'App_info', 'app_info ', 'preview_reveal']) {
    expect(await call(page, name)).toMatchObject({ ok: false, error: `Command ${name} not found` });
  }
  expect(await call(page, 'inspector_select', { sectionId: 'x', element: {} })).toMatchObject({
    ok: false,
    error: 'Command inspector_select not allowed for this page',
  });
  expect(await call(page, 'frontend_log', { message: 'hello from the e2e test' })).toMatchObject({ ok: true, value: null });
});

test('a script cannot fetch an outside address', async ({ page }) => {
  await page.goto('/');
  await expect(page.locator('header.titlebar')).toBeVisible();
  const outcome = await page.evaluate(async () => {
    const violations: string[] = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    let fetched = 'blocked';
    try {
      await fetch('http://127.0.0.1:9/elsewhere');
      fetched = 'fetched';
    } catch {
      /* refused */
    }
    await new Promise((r) => setTimeout(r, 0));
    return { fetched, violations };
  });
  expect(outcome.fetched).toBe('blocked');
  expect(outcome.violations).toContain('connect-src');
});

test('events reach the page in order and each before the answer of the call that sent it', async ({ page }) => {
  await page.goto('/');
  await expect(page.locator('header.titlebar')).toBeVisible();
  const order = await page.evaluate(async () => {
    type Shell = { post(m: unknown): Promise<{ ok: boolean; after: number }>; attach(f: (p: unknown) => void): void };
    const shell = (window as unknown as { __QUILLMARK_SHELL__: Shell }).__QUILLMARK_SHELL__;
    const seen: string[] = [];
    shell.attach((p) => {
      const push = p as { page: string; seq: number; payload: number };
      if (push.page === 'order-page') seen.push(`push ${push.payload} #${push.seq}`);
    });
    const post = (cmd: string, args: unknown) => shell.post({ page: 'order-page', cmd, args });
    await post('plugin:event|listen', { event: 'order-test' });
    const answers = [];
    for (let i = 1; i <= 20; i++) {
      answers.push(
        post('plugin:event|emit', { event: 'order-test', payload: i }).then((r) => {
          seen.push(`answer ${i} after #${r.after}`);
        }),
      );
    }
    await Promise.all(answers);
    return seen;
  });
  const pushes = order.filter((s) => s.startsWith('push'));
  expect(pushes).toEqual(Array.from({ length: 20 }, (_, k) => `push ${k + 1} #${k + 1}`));
  for (let i = 1; i <= 20; i++) {
    const answer = order.indexOf(`answer ${i} after #${i}`);
    expect(answer).toBeGreaterThan(order.indexOf(`push ${i} #${i}`));
  }
});

test('the window buttons and the drag region reach the shell', async ({ page }) => {
  await page.goto('/');
  await expect(page.locator('header.titlebar')).toBeVisible();
  const calls: string[] = [];
  page.on('websocket', (ws) => ws.on('framesent', (f) => calls.push(String(f.payload))));
  // A fresh page load gives a fresh socket the listener sees.
  await page.reload();
  await expect(page.locator('header.titlebar')).toBeVisible();
  await page.getByRole('button', { name: 'Minimize' }).click();
  await page.getByRole('button', { name: 'Maximize' }).click();
  await page.locator('header.titlebar').click({ position: { x: 400, y: 20 } });
  await page.getByRole('button', { name: 'Close' }).click();
  await expect
    .poll(() => calls.map((c) => JSON.parse(c).cmd).filter((c: string) => c.startsWith('plugin:window')))
    .toEqual([
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|start_dragging',
      'plugin:window|close',
    ]);
});

test('the preview view may call the inspector commands only', async ({ page, baseURL }) => {
  await page.goto('/');
  await expect(page.locator('header.titlebar')).toBeVisible();
  const wsUrl = baseURL!.replace('http://', 'ws://') + 'ipc/preview';
  const answers = await page.evaluate(async (url) => {
    const ws = new WebSocket(url);
    await new Promise((r) => (ws.onopen = r));
    const replies: unknown[] = [];
    const done = new Promise<void>((resolve) => {
      ws.onmessage = (ev) => {
        replies.push(JSON.parse(ev.data).answer);
        if (replies.length === 2) resolve();
      };
    });
    ws.send(JSON.stringify({ id: 1, page: 'p', cmd: 'agent_send', args: {} }));
    ws.send(JSON.stringify({ id: 2, page: 'p', cmd: 'inspector_cancel', args: {} }));
    await done;
    ws.close();
    return replies;
  }, wsUrl);
  // The preview may call the inspector commands only: agent_send never reaches the dispatcher.
  expect(answers[0]).toMatchObject({ ok: false, error: 'Command agent_send not allowed for this page' });
  // inspector_cancel passes the check from our own origin and reaches its
  // body, which answers that no pick is armed.
  expect(answers[1]).toMatchObject({ ok: false, error: 'not picking' });
});

test('a page of another origin is refused every command', async ({ page, baseURL }) => {
  // Same host and port, other origin: the Origin header decides.
  const other = baseURL!.replace('127.0.0.1', 'localhost');
  await page.goto(other);
  await expect(page.getByTestId('start-error')).toContainText(/Command \w+ not allowed for this page/);
});

test('a page that finds no shell says so and fakes nothing', async ({ page }) => {
  await page.route('**/__quillmark/shell.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  await page.goto('/');
  await expect(page.getByTestId('start-error')).toContainText("Quillmark's desktop shell is not available");
  await expect(page.getByRole('button', { name: 'Minimize' })).toBeVisible();
  await expect(page.locator('main')).toHaveCount(1);
});
