// The root's start-up facts, asked for as soon as the page's script runs.
// The root's own effect runs only after React has committed its first frame
// and the browser has drawn it; asked for there, the answers would come a
// round trip after that frame. Asked for here, they are on their way while
// the frame is built, and the first screen follows it at once.
import { account, onEvent, setup, type AccountStatus, type AppInfo, type Project, type RuntimeStatus } from '../bridge/commands';
import { bridge, type Unlisten } from '../bridge/shell';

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
}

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
  const appInfo = quiet(source.appInfo());
  let latest: AccountStatus | null = null;
  let sink: ((status: AccountStatus) => void) | null = null;
  const subscription = quiet(
    source.listenAccount((status) => {
      if (sink) sink(status);
      else latest = status;
    }),
  );
  return {
    appInfo,
    account: quiet(source.accountStatus()),
    runtime: quiet(source.runtimeStatus()),
    projects: quiet(source.projectsList()),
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

/** The calls asked for early, the first time; fresh ones after that (a root mounted again). */
export function takeStartup(source: StartupSource = shellSource): StartupCalls {
  const calls = early ?? askStartup(source);
  early = null;
  return calls;
}
