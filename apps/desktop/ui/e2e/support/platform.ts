// Fixtures for browser tests that need the vendor platform: the fake platform
// (tests/fakes/platform_server.py, HTTPS on 127.0.0.1) once per worker, and a
// test host of its own per test, pointed at that fake with a fresh data folder.
import { test as base, type ConsoleMessage, type Page, type WebSocket } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../../../..');
const hostBin = process.env.QM_TESTHOST_BIN ?? path.join(root, 'build/apps/desktop/quillmark-testhost');
const platformScript = path.join(root, 'tests/fakes/platform_server.py');

export interface RecordedRequest {
  method: string;
  path: string;
  json: unknown;
}

export class FakePlatform {
  constructor(
    readonly url: string,
    readonly caFile: string,
    private readonly ca: Buffer,
  ) {}

  control<T>(method: 'GET' | 'POST', pathAndQuery: string, body?: unknown): Promise<T> {
    return new Promise((resolve, reject) => {
      const req = https.request(
        `${this.url}${pathAndQuery}`,
        { method, ca: this.ca, headers: { 'Content-Type': 'application/json' } },
        (res) => {
          let text = '';
          res.setEncoding('utf8');
          res.on('data', (c: string) => (text += c));
          res.on('end', () => {
            try {
              resolve(JSON.parse(text) as T);
            } catch (e) {
              reject(e);
            }
          });
        },
      );
      req.on('error', reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }

  requests(only: string): Promise<RecordedRequest[]> {
    return this.control('GET', `/__fake/requests?path=${encodeURIComponent(only)}`);
  }

  reset(): Promise<unknown> {
    return this.control('POST', '/__fake/reset', {});
  }

  /** Sets the code the platform "e-mails"; the test reads it back from the record, as a merchant reads a mail. */
  setEmailCode(code: string): Promise<unknown> {
    return this.control('POST', '/__fake/state', { emailCode: code });
  }

  async emailedCode(): Promise<string> {
    const state = await this.control<{ config: { emailCode: string } }>('GET', '/__fake/state');
    return state.config.emailCode;
  }
}

/**
 * The bound of a wait on a program the host or a test starts or ends: the
 * fake store CLI and the development server it starts, Theme Check, the
 * fakes themselves, the test host. Each is a process of its own (most of
 * them Python), and on a loaded two-core machine one takes seconds to
 * start. A bound, not a timing: a passing wait ends when its event comes.
 */
export const programs = { timeout: 60_000 };

export interface TestHost {
  origin: string;
  dataDir: string;
  /** Every line the host has written to standard error so far. */
  stderr: string[];
}

async function firstLine(child: ChildProcess, stream: NodeJS.ReadableStream, what: string, match: RegExp) {
  const lines = readline.createInterface({ input: stream });
  return new Promise<RegExpMatchArray>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), programs.timeout);
    child.once('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
    lines.on('line', (line) => {
      const m = line.match(match);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
  });
}

async function stop(child: ChildProcess) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await ended;
}

export const test = base.extend<{ host: TestHost; secretsFile: string | null }, { platform: FakePlatform }>({
  platform: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-fake-'));
      const caFile = path.join(dir, 'ca.pem');
      const child = spawn('python3', [platformScript, '--ca-file', caFile, '--port', '0'], {
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      const [port] = await firstLine(child, child.stdout!, 'the fake platform', /^\d+$/);
      await use(new FakePlatform(`https://127.0.0.1:${port}`, caFile, fs.readFileSync(caFile)));
      await stop(child);
      fs.rmSync(dir, { recursive: true, force: true });
    },
    { scope: 'worker' },
  ],
  // The text of secrets.json in the data folder when the host starts (none: no file).
  secretsFile: [null, { option: true }],
  host: async ({ platform, secretsFile }, use) => {
    await platform.reset();
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-e2e-data-'));
    if (secretsFile !== null) fs.writeFileSync(path.join(dataDir, 'secrets.json'), secretsFile, { mode: 0o600 });
    const child = spawn(
      hostBin,
      ['--port', '0', '--platform-base-url', platform.url, '--ca-file', platform.caFile, '--data-dir', dataDir],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const stderr: string[] = [];
    readline.createInterface({ input: child.stderr! }).on('line', (l) => stderr.push(l));
    const [, origin] = await firstLine(child, child.stdout!, 'the test host', /^\[testhost\] listening on (\S+)$/);
    await use({ origin: origin!, dataDir, stderr });
    await stop(child);
    fs.rmSync(dataDir, { recursive: true, force: true });
  },
});

export { expect } from '@playwright/test';

/** The events the shell pushes to the page, as the page receives them. */
export function watchEvents(page: Page) {
  const events: { event: string; payload: unknown }[] = [];
  page.on('websocket', (ws: WebSocket) => {
    ws.on('framereceived', (f) => {
      try {
        const push = JSON.parse(String(f.payload)).push;
        if (push?.kind === 'event') events.push({ event: push.event, payload: push.payload });
      } catch {
        /* not ours */
      }
    });
  });
  return events;
}

/**
 * How many pages the preview has shown since `events` began, as the page
 * heard of them. A page load ends selecting and sets the address field, so a
 * test that uses either waits for the first one.
 */
export function previewLoads(events: ReturnType<typeof watchEvents>): number {
  return events.filter((e) => e.event === 'preview:loaded').length;
}

/**
 * The page's own problems: console errors (those `counts` keeps; by default
 * all but the favicon's), uncaught errors, failed requests.
 */
export function watchProblems(
  page: Page,
  counts: (m: ConsoleMessage) => boolean = (m) => !m.location().url.endsWith('/favicon.ico'),
) {
  const problems: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && counts(m)) problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(e.message));
  // The browser's own favicon request is not the page's.
  const ours = (url: string) => !url.endsWith('/favicon.ico');
  page.on('requestfailed', (r) => ours(r.url()) && problems.push(`request failed ${r.url()}`));
  page.on('response', (r) => {
    if (r.status() >= 400 && ours(r.url())) problems.push(`${r.status()} ${r.url()}`);
  });
  return problems;
}

export function shot(name: string): string {
  return path.join(here, '..', '..', 'test-results', 'screens', `${name}.png`);
}
