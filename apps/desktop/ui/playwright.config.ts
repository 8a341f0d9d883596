import { defineConfig } from '@playwright/test';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import os from 'node:os';
import fs from 'node:fs';

// The interface in Debian's Chromium against the real command bodies, through
// the test host (built with the tests: build/apps/desktop/quillmark-testhost).
// Never downloads a browser.
process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = '1';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const host = process.env.QM_TESTHOST_BIN ?? path.join(root, 'build/apps/desktop/quillmark-testhost');
const port = Number(process.env.QM_TESTHOST_PORT ?? 47123);
// This file is read by the runner and again by each worker: one data folder
// for the whole run, made by the first read and removed at the end.
process.env.QM_E2E_DATA_DIR ??= fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-e2e-'));
const dataDir = process.env.QM_E2E_DATA_DIR;

export default defineConfig({
  testDir: './e2e',
  globalTeardown: './e2e/support/teardown.ts',
  fullyParallel: false,
  workers: 1,
  retries: 0,
  reporter: [['list']],
  timeout: 30_000,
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
  webServer: {
    command: `"${host}" --port ${port} --data-dir "${dataDir}"`,
    url: `http://127.0.0.1:${port}/`,
    reuseExistingServer: false,
    stdout: 'pipe',
    stderr: 'pipe',
    timeout: 30_000,
  },
});
