// The root's start-up facts, asked for as soon as the page's script runs.
// The root's own effect runs only after React has committed its first frame
// and the browser has drawn it; asked for there, the answers would come a
// round trip after that frame. Asked for here, they are on their way while
// the rest of the script is evaluated; the page renders once they are in,
// and its first frame is the first screen.
import { account, onEvent, setup, type AccountStatus, type AppInfo, type Project, type RuntimeStatus } from '../bridge/commands';
import { bridge, type Unlisten } from '../bridge/shell';
import type { Facts } from './screen';

/** What the start-up asks the shell, in the root's order. */
export interface StartupSource {
  appInfo(): Promise<AppInfo>;
  listenAccount(handler: (status: AccountStatus) => void): Promise<Unlisten>;
  accountStatus(): Promise<AccountStatus>;
  runtimeStatus(): Promise<RuntimeStatus>;
  projectsList(): Promise<Project[]>;
}

export interface StartupCalls {
  appInfo: Promise<AppInfo>;
  account: Promise<AccountStatus>;
  runtime: Promise<RuntimeStatus>;
  projects: Promise<Project[]>;
  /**
   * Hands the `account:changed` payloads to `handler`, starting with the
   * latest one heard before this call (each payload replaces the one before,
   * so only the latest counts). Resolves once the shell has the
   * subscription, with the function that ends it.
   */
  onAccountChanged(handler: (status: AccountStatus) => void): Promise<Unlisten>;
  /**
   * The facts answered so far. The account is the latest `account:changed`
   * payload heard, else the status answer: an event heard before the answer
   * is at least as new as it (the root's own rule).
   */
  known(): StartupFacts;
  /** Resolves once every call has been answered or has failed. */
  settled: Promise<void>;
}

export type StartupFacts = Partial<Pick<Facts, 'appInfo' | 'account' | 'runtime' | 'projects'>>;

// Each operation is looked up when called: the design twin of the development
// server puts its own into the command table after this module has loaded.
const shellSource: StartupSource = {
  appInfo: () => setup.appInfo(),
  listenAccount: (handler) => onEvent('account:changed', handler),
  accountStatus: () => account.status(),
  runtimeStatus: () => setup.runtimeStatus(),
  projectsList: () => setup.projectsList(),
};

// The taker reports a failure; until it takes the promise, the failure must
// not count as an unhandled rejection.
function quiet<T>(p: Promise<T>): Promise<T> {
  p.catch(() => undefined);
  return p;
}

/** Asks for the start-up facts, all at once: app info, the subscription, then the three facts. */
export function askStartup(source: StartupSource = shellSource): StartupCalls {
  const answered: StartupFacts = {};
  const note = <T>(p: Promise<T>, keep: (value: T) => void): Promise<T> => {
    p.then(keep, () => undefined);
    return quiet(p);
  };
  const appInfo = note(source.appInfo(), (v) => (answered.appInfo = v));
  let latest: AccountStatus | null = null;
  let sink: ((status: AccountStatus) => void) | null = null;
  const subscription = quiet(
    source.listenAccount((status) => {
      if (sink) sink(status);
      else latest = status;
    }),
  );
  const account = note(source.accountStatus(), (v) => (answered.account = v));
  const runtime = note(source.runtimeStatus(), (v) => (answered.runtime = v));
  const projects = note(source.projectsList(), (v) => (answered.projects = v));
  const settled = Promise.allSettled([appInfo, subscription, account, runtime, projects]).then(() => undefined);
  return {
    appInfo,
    account,
    runtime,
    projects,
    settled,
    known: () => (latest ? { ...answered, account: latest } : { ...answered }),
    onAccountChanged(handler) {
      sink = handler;
      if (latest) {
        const status = latest;
        latest = null;
        handler(status);
      }
      return subscription;
    },
  };
}

let early: StartupCalls | null = null;

/** Asks for the start-up facts now (once), when the shell is there. */
export function askStartupEarly(source: StartupSource = shellSource): void {
  if (bridge.available && !early) early = askStartup(source);
}

/**
 * Resolves once every call has been answered (or has failed), but after
 * `limitMs` at the latest, so that a call the shell does not answer holds
 * the page back no longer than that.
 */
export function settledWithin(calls: Pick<StartupCalls, 'settled'>, limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    calls.settled.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** `settledWithin` for the calls asked for early; at once when none were. */
export function earlyStartupSettled(limitMs: number): Promise<void> {
  return early ? settledWithin(early, limitMs) : Promise.resolve();
}

/** The facts answered so far by the calls asked for early (none once the root took them). */
export function earlyFacts(): StartupFacts {
  return early ? early.known() : {};
}

/** The calls asked for early, the first time; fresh ones after that (a root mounted again). */
export function takeStartup(source: StartupSource = shellSource): StartupCalls {
  const calls = early ?? askStartup(source);
  early = null;
  return calls;
}
