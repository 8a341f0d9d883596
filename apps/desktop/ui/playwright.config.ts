import { defineConfig } from '@playwright/test';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import os from 'node:os';
import fs from 'node:fs';

// The interface in Debian's Chromium against the real command bodies, through
// the test host (built with the tests: build/apps/desktop/quillmark-testhost).
// Never downloads a browser.
//
// The project "twin" (e2e-twin/) runs only when named (`--project=twin`): the
// interface in Vite's development server on 127.0.0.1:1420, answered by its
// design twin, with no test host and no fakes. Named alone it starts only that
// server.
process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = '1';

/** The projects named with --project on the command line (none: the default run). */
function namedProjects(argv: readonly string[]): string[] {
  const names: string[] = [];
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i]!;
    if (a.startsWith('--project=')) names.push(a.slice('--project='.length));
    else if (a === '--project') while (argv[i + 1] !== undefined && !argv[i + 1]!.startsWith('-')) names.push(argv[++i]!);
  }
  return names;
}
// The runner decides; its workers read the same choice from the environment.
process.env.QM_E2E_PROJECTS ??= namedProjects(process.argv).join(',');
const named = process.env.QM_E2E_PROJECTS.split(',').filter((n) => n !== '');
const withTwin = named.includes('twin');
const withHost = named.length === 0 || named.some((n) => n !== 'twin');
const twinURL = 'http://127.0.0.1:1420/';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const host = process.env.QM_TESTHOST_BIN ?? path.join(root, 'build/apps/desktop/quillmark-testhost');
const port = Number(process.env.QM_TESTHOST_PORT ?? 47123);
// This file is read by the runner and again by each worker: one data folder
// for the whole run, made by the first read and removed at the end.
process.env.QM_E2E_DATA_DIR ??= fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-e2e-'));
const dataDir = process.env.QM_E2E_DATA_DIR;

export default defineConfig({
  globalTeardown: './e2e/support/teardown.ts',
  fullyParallel: false,
  workers: 1,
  retries: 0,
  reporter: [['list']],
  // A test waits on programs it starts (the test host, the fakes, the fake
  // CLI and its development server), each a few seconds on a loaded two-core
  // machine: e2e/support/platform.ts's `programs` bounds each such wait, and
  // a test may hold several of them.
  timeout: 90_000,
  use: {
    baseURL: `http://127.0.0.1:${port}/`,
    headless: true,
    // Relative times and dates read the same on every machine.
    locale: 'en-US',
    timezoneId: 'UTC',
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    },
  },
  projects: [
    ...(withHost ? [{ name: 'host', testDir: './e2e' }] : []),
    // Each page load compiles the page's modules again: give the tests room.
    ...(withTwin ? [{ name: 'twin', testDir: './e2e-twin', timeout: 60_000, use: { baseURL: twinURL } }] : []),
  ],
  webServer: [
    ...(withHost
      ? [
          {
            command: `"${host}" --port ${port} --data-dir "${dataDir}"`,
            url: `http://127.0.0.1:${port}/`,
            reuseExistingServer: false,
            stdout: 'pipe' as const,
            stderr: 'pipe' as const,
            timeout: 60_000,
          },
        ]
      : []),
    ...(withTwin
      ? [
          {
            command: 'npx vite --mode development',
            url: twinURL,
            reuseExistingServer: false,
            stdout: 'pipe' as const,
            stderr: 'pipe' as const,
            timeout: 60_000,
          },
        ]
      : []),
  ],
});
