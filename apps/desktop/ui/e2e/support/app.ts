// A test host set up as a merchant's computer, shared by the tests of one spec
// file: a home folder of its own (projects go to $HOME/Quillmark), a data folder
// holding a signed-in session and, when asked, a ready runtime of the fake
// store CLI with its scenario file beside it. The host gets no environment of
// the caller's. Also a WebSocket client for the test's own calls.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import type { Page, WebSocketRoute } from '@playwright/test';
import WebSocket from 'ws';
import { programs, type FakePlatform } from './platform';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../../../..');
const hostBin = process.env.QM_TESTHOST_BIN ?? path.join(root, 'build/apps/desktop/quillmark-testhost');
const fakeCli = path.join(root, 'tests/fakes/shopify_cli');

/** The versions the program pins, read where they are set. */
export function runtimeVersions(): { node: string; cli: string } {
  const text = fs.readFileSync(path.join(root, 'libs/shopify/runtime_ready.hpp'), 'utf8');
  return {
    node: /NODE_VERSION = "([^"]+)"/.exec(text)![1]!,
    cli: /CLI_VERSION = "([^"]+)"/.exec(text)![1]!,
  };
}

/** A fixed environment: the host sees nothing of the caller's (CI=true included). */
function hostEnv(home: string): NodeJS.ProcessEnv {
  return { HOME: home, PATH: '/usr/local/bin:/usr/bin:/bin', LANG: 'C.UTF-8' };
}

export interface CliCall {
  argv?: string[];
  program?: string;
  input?: string;
  [key: string]: unknown;
}

/** A theme of the store as the fake CLI's `theme list` and `theme push` answer it. */
export const storeTheme = (store: string, id: number, name: string, role = 'unpublished') => ({
  id,
  name,
  role,
  preview_url: `https://${store}/?preview_theme_id=${id}`,
  editor_url: `https://${store}/admin/themes/${id}/editor`,
});

export interface AppOptions {
  /** Lay out a ready runtime of the fake CLI (else the runtime is missing). */
  seeded?: boolean;
  /** Install the runtime from this download site with this digest. */
  runtimeDownload?: { url: string; sha256: string };
  /** Download the reference theme from this site with this digest. */
  dawnDownload?: { url: string; sha256: string };
  signedIn?: boolean;
  /** The home folder to use (from `App.newHome`); else a new one. Removed with the host. */
  home?: string;
  /** The updater's public key (base64): without one the host offers no updates. */
  updaterPubkey?: string;
  /** An installed program folder that an update replaces (its restart left out), in place of the host's own. */
  updaterProgram?: string;
  /** Start on the data folder an earlier host of `home` left, writing nothing into it. */
  again?: boolean;
  /** The port to listen on (an earlier host's, so that the page keeps its origin and what it stored); else any. */
  port?: number;
}

export class App {
  readonly stderr: string[] = [];
  private constructor(
    readonly origin: string,
    readonly home: string,
    readonly dataDir: string,
    private readonly child: ChildProcess,
  ) {}

  /** A home folder for a host to come, and the data folder it will use. */
  static newHome(): { home: string; dataDir: string } {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-e2e-home-'));
    const dataDir = path.join(home, 'data');
    fs.mkdirSync(dataDir);
    return { home, dataDir };
  }

  static async start(platform: FakePlatform, options: AppOptions = {}): Promise<App> {
    const home = options.home ?? App.newHome().home;
    const dataDir = path.join(home, 'data');
    if (options.again) {
      // As it was left.
    } else if (options.signedIn !== false) {
      const session = { refresh_token: 'kept-refresh-token', user_id: 'usr_1' };
      fs.writeFileSync(path.join(dataDir, 'secrets.json'), JSON.stringify(session), { mode: 0o600 });
    }
    if (options.again) {
      // The runtime and the scenario stay.
    } else if (options.seeded) runSync('/usr/bin/python3', [path.join(fakeCli, 'seed_runtime'), dataDir]);
    else fs.writeFileSync(scenarioPath(dataDir), JSON.stringify({ log: logPath(dataDir) }));
    const args = ['--port', String(options.port ?? 0), '--platform-base-url', platform.url, '--ca-file', platform.caFile, '--data-dir', dataDir];
    if (options.runtimeDownload) {
      args.push('--runtime-download-url', options.runtimeDownload.url, '--runtime-sha256', options.runtimeDownload.sha256);
    }
    if (options.updaterPubkey) args.push('--updater-pubkey', options.updaterPubkey);
    if (options.updaterProgram) args.push('--updater-program', options.updaterProgram);
    if (options.dawnDownload) {
      args.push('--dawn-download-url', options.dawnDownload.url, '--dawn-sha256', options.dawnDownload.sha256);
    }
    const child = spawn(hostBin, args, { stdio: ['ignore', 'pipe', 'pipe'], env: hostEnv(home), cwd: home });
    const origin = await new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the test host did not start')), programs.timeout);
      child.once('exit', (code) => reject(new Error(`the test host ended with ${code}`)));
      readline.createInterface({ input: child.stdout! }).on('line', (line) => {
        const m = /^\[testhost\] listening on (\S+)$/.exec(line);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]!);
        }
      });
    });
    const app = new App(origin, home, dataDir, child);
    readline.createInterface({ input: child.stderr! }).on('line', (l) => app.stderr.push(l));
    return app;
  }

  /** Ends the host and removes its home folder (kept with `keepHome`, for a host started `again`). */
  async stop(options: { keepHome?: boolean } = {}): Promise<void> {
    const child = this.child;
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
    }
    if (!options.keepHome) fs.rmSync(this.home, { recursive: true, force: true });
  }

  /** Ends the host at once with SIGKILL, as a crash or a power cut would; its home folder stays. */
  async kill(): Promise<void> {
    const child = this.child;
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    child.kill('SIGKILL');
    await ended;
  }

  /** What the test host recorded of the shell's side (its preview stand-in, opened links, shown files). */
  async hostState<T>(): Promise<T> {
    return (await (await fetch(`${this.origin}/__test/state`)).json()) as T;
  }

  /** Replaces the fake CLI's answers (its log stays where it is). */
  setCli(commands: Record<string, unknown>, extra: Record<string, unknown> = {}): void {
    fs.writeFileSync(scenarioPath(this.dataDir), JSON.stringify({ log: logPath(this.dataDir), commands, ...extra }));
  }

  /** Every call the fake CLI recorded so far. */
  cliCalls(): CliCall[] {
    try {
      return fs
        .readFileSync(logPath(this.dataDir), 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l) as CliCall);
    } catch {
      return [];
    }
  }

  /** Forgets the fake CLI's calls, its counters and its sign-in. */
  clearCliLog(): void {
    const log = path.basename(logPath(this.dataDir));
    for (const f of fs.readdirSync(this.dataDir)) {
      if (f.startsWith(log)) fs.rmSync(path.join(this.dataDir, f), { force: true });
    }
  }

  /** The fake CLI's processes of this host that still run. */
  cliProcesses(): number[] {
    const out: number[] = [];
    for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
      try {
        const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        if (cmd.includes(fakeCli) && cmd.includes(this.dataDir)) out.push(Number(pid));
      } catch {
        /* ended meanwhile */
      }
    }
    return out;
  }

  /**
   * Lists a project folder of this computer's (an empty folder under
   * $HOME/Quillmark), as an earlier onboarding would have left it.
   */
  addProject(name: string, storeDomain: string | null = null): { id: string; name: string; path: string } {
    const folder = path.join(this.home, 'Quillmark', name);
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(this.dataDir, 'projects.json');
    const list = fs.existsSync(file) ? (JSON.parse(fs.readFileSync(file, 'utf8')) as unknown[]) : [];
    const project = { id: name, name, path: folder, storeDomain, createdAt: 1_765_000_000 + list.length };
    fs.writeFileSync(file, JSON.stringify([...list, project]));
    return project;
  }

  /** Removes the runtime, as on a computer that never had it. */
  removeRuntime(): void {
    fs.rmSync(path.join(this.dataDir, 'runtime'), { recursive: true, force: true });
  }

  /** A line to the host as a page of `pageOrigin` (the preview's pages come from the development server). */
  ipc(view: 'main' | 'preview' = 'main', pageOrigin: string = this.origin): Promise<Ipc> {
    return Ipc.open(this.origin, view, pageOrigin);
  }
}

const scenarioPath = (dataDir: string) => path.join(dataDir, 'fake-shopify-cli.json');
const logPath = (dataDir: string) => path.join(dataDir, 'fake-shopify-cli.log.jsonl');

function runSync(program: string, args: string[]) {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout;
}

/** The test's own line to the host: calls on /ipc/main or /ipc/preview, as a page of the host's origin. */
export class Ipc {
  private next = 1;
  private readonly waiting = new Map<number, (answer: { ok: boolean; value?: unknown; error?: string }) => void>();
  readonly pushes: unknown[] = [];

  private constructor(private readonly ws: WebSocket) {
    ws.on('message', (data) => {
      const m = JSON.parse(String(data)) as { reply?: number; answer?: { ok: boolean }; push?: unknown };
      if (m.push !== undefined) this.pushes.push(m.push);
      if (m.reply !== undefined) {
        this.waiting.get(m.reply)?.(m.answer!);
        this.waiting.delete(m.reply);
      }
    });
  }

  static open(origin: string, view: 'main' | 'preview', pageOrigin: string = origin): Promise<Ipc> {
    const ws = new WebSocket(`${origin.replace(/^http/, 'ws')}/ipc/${view}`, { origin: pageOrigin });
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve(new Ipc(ws)));
      ws.once('error', reject);
    });
  }

  /** One command; resolves with its value, rejects with its error sentence. */
  call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, (a) => (a.ok ? resolve(a.value as T) : reject(new Error(a.error))));
      this.ws.send(JSON.stringify({ id, page: 'e2e-script', cmd, args }));
    });
  }

  close(): void {
    this.ws.close();
  }
}

/**
 * A Node-shaped archive for the runtime install, made here: its `node` is the
 * fake node, whose npm lays the fake CLI in place as seed_runtime does, with
 * the scenario file of `dataDir`. Returns the file and its SHA-256.
 */
export function makeNodeArchive(dataDir: string, into: string): { file: string; sha256: string; top: string } {
  const { node } = runtimeVersions();
  const platform = process.arch === 'arm64' ? 'linux-arm64' : 'linux-x64';
  const top = `node-v${node}-${platform}`;
  const stage = fs.mkdtempSync(path.join(into, 'node-stage-'));
  const dir = path.join(stage, top);
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  const npmDir = path.join(dir, 'lib/node_modules/npm/bin');
  fs.mkdirSync(npmDir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, 'bin/node'),
    `#!/bin/sh\nexec /usr/bin/python3 '${path.join(fakeCli, 'node.py')}' '${scenarioPath(dataDir)}' "$@"\n`,
    { mode: 0o755 },
  );
  fs.writeFileSync(path.join(npmDir, 'npm-cli.js'), '// npm\n');
  fs.writeFileSync(path.join(npmDir, 'npx-cli.js'), '// npx\n');
  fs.symlinkSync('../lib/node_modules/npm/bin/npm-cli.js', path.join(dir, 'bin/npm'));
  fs.symlinkSync('../lib/node_modules/npm/bin/npx-cli.js', path.join(dir, 'bin/npx'));
  const file = path.join(into, `${top}.tar.gz`);
  runSync('/bin/tar', ['-czf', file, '-C', stage, top]);
  fs.rmSync(stage, { recursive: true, force: true });
  return { file, sha256: createHash('sha256').update(fs.readFileSync(file)).digest('hex'), top };
}

export type Answer = { ok: true; value: unknown } | { ok: false; error: string };

/**
 * Passes the page's IPC connection through to the host, except that the
 * answers of the commands named in `replace` are given by the test (each
 * after every push the host has sent so far, as the host's own answers are).
 * A promised answer is sent when it settles, so a test can hold a command
 * running.
 */
export async function replaceAnswers(page: Page, replace: Record<string, Answer | (() => Promise<Answer>)>) {
  await page.routeWebSocket(/\/ipc\/main$/, (ws: WebSocketRoute) => {
    const server = ws.connectToServer();
    let lastPush = 0;
    ws.onMessage(async (raw) => {
      const call = JSON.parse(String(raw)) as { id: number; cmd: string };
      const given = replace[call.cmd];
      if (!given) {
        server.send(raw);
        return;
      }
      const answer = typeof given === 'function' ? await given() : given;
      ws.send(JSON.stringify({ reply: call.id, answer: { ...answer, after: lastPush } }));
    });
    server.onMessage((raw) => {
      const push = (JSON.parse(String(raw)) as { push?: { seq: number } }).push;
      if (push) lastPush = Math.max(lastPush, push.seq);
      ws.send(raw);
    });
  });
}


/** The commit of the reference theme the program pins, read where it is set. */
export function dawnCommit(): string {
  const text = fs.readFileSync(path.join(root, 'libs/shopify/onboarding.hpp'), 'utf8');
  return /DAWN_COMMIT = "([0-9a-f]+)"/.exec(text)![1]!;
}

/** A fixture theme packed as the reference theme's archive site serves it; the file and its SHA-256. */
export function makeThemeArchive(fixture: string, into: string): { file: string; sha256: string } {
  const top = `dawn-${dawnCommit()}`;
  const stage = fs.mkdtempSync(path.join(into, 'theme-stage-'));
  fs.cpSync(path.join(root, 'tests/fixtures/themes', fixture), path.join(stage, top), { recursive: true });
  const file = path.join(into, `${top}.tar.gz`);
  runSync('/bin/tar', ['-czf', file, '-C', stage, top]);
  fs.rmSync(stage, { recursive: true, force: true });
  return { file, sha256: createHash('sha256').update(fs.readFileSync(file)).digest('hex') };
}
