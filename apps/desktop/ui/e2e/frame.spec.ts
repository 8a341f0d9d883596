// The frame's start-up against the real host, with one answer of the shell
// replaced on its way to the page: a failed start-up fact, and a screen that
// throws while it renders.
import type { Page, WebSocketRoute } from '@playwright/test';
import { expect, test } from './support/platform';

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

/**
 * Passes the page's IPC connection through to the host, except that the
 * answers of the commands named in `replace` are given by the test (each
 * after every push the host has sent so far, as the host's own answers are).
 */
async function replaceAnswers(page: Page, replace: Record<string, Answer>) {
  await page.routeWebSocket(/\/ipc\/main$/, (ws: WebSocketRoute) => {
    const server = ws.connectToServer();
    let lastPush = 0;
    ws.onMessage((raw) => {
      const call = JSON.parse(String(raw)) as { id: number; cmd: string };
      const answer = replace[call.cmd];
      if (answer) ws.send(JSON.stringify({ reply: call.id, answer: { ...answer, after: lastPush } }));
      else server.send(raw);
    });
    server.onMessage((raw) => {
      const push = (JSON.parse(String(raw)) as { push?: { seq: number } }).push;
      if (push) lastPush = Math.max(lastPush, push.seq);
      ws.send(raw);
    });
  });
}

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

test('a screen that throws while it renders produces exactly one log line, in the form of an uncaught error', async ({
  page,
  host,
}) => {
  // A last sign-in error that is not text: the sign-in screen cannot render it.
  await replaceAnswers(page, {
    account_status: { ok: true, value: { signedIn: false, userId: null, portalUrl: null, lastError: { code: 1 } } },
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
