import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AccountStatus } from '../bridge/commands';
import { askStartup, settledWithin, type StartupSource } from './startup';

const status = (userId: string): AccountStatus => ({ signedIn: true, userId, portalUrl: null, lastError: null, email: null });

/** A shell whose answers the test gives; `asked` records the order of the calls. */
function fakeSource(overrides: Partial<StartupSource> = {}) {
  const asked: string[] = [];
  let emit: (s: AccountStatus) => void = () => undefined;
  const source: StartupSource = {
    appInfo: async () => (asked.push('app_info'), { platform: 'linux', version: '1' }),
    listenAccount: async (handler) => {
      asked.push('listen');
      emit = handler;
      return () => asked.push('unlisten');
    },
    accountStatus: async () => (asked.push('account_status'), status('answer')),
    runtimeStatus: async () => (asked.push('runtime_status'), { ready: true, supported: true, nodeVersion: null, shopifyCliVersion: null }),
    projectsList: async () => (asked.push('projects_list'), []),
    ...overrides,
  };
  return { source, asked, emit: (s: AccountStatus) => emit(s) };
}

describe('start-up facts asked before the root mounts', () => {
  it('asks in the root order and hands the root the latest account event heard before it subscribed', async () => {
    const shell = fakeSource();
    const calls = askStartup(shell.source);
    expect(shell.asked).toEqual(['app_info', 'listen', 'account_status', 'runtime_status', 'projects_list']);

    await calls.account;
    shell.emit(status('first'));
    shell.emit(status('second'));
    const heard: string[] = [];
    const stop = await calls.onAccountChanged((s) => heard.push(s.userId!));
    expect(heard).toEqual(['second']);
    shell.emit(status('third'));
    expect(heard).toEqual(['second', 'third']);
    stop();
    expect(shell.asked.at(-1)).toBe('unlisten');
  });

  it('keeps a failure that comes before the root takes the calls for the root, not as an unhandled rejection', async () => {
    const shell = fakeSource({
      appInfo: () => Promise.reject(new Error('Command app_info not found')),
      listenAccount: () => Promise.reject(new Error('no events')),
    });
    const calls = askStartup(shell.source);
    // Long enough for an unhandled rejection to be reported (it would fail the run).
    await new Promise((resolve) => setTimeout(resolve, 10));
    await expect(calls.appInfo).rejects.toThrow('Command app_info not found');
    await expect(calls.onAccountChanged(() => undefined)).rejects.toThrow('no events');
    await expect(calls.account).resolves.toEqual(status('answer'));
  });
});

/** A promise the test settles. */
function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('facts answered before the first render', () => {
  afterEach(() => vi.useRealTimers());

  it('knows each answer as it comes, and an account event heard before the status answer stays ahead of it', async () => {
    const info = later<{ platform: string; version: string }>();
    const answer = later<AccountStatus>();
    const shell = fakeSource({ appInfo: () => info.promise, accountStatus: () => answer.promise });
    const calls = askStartup(shell.source);
    expect(calls.known()).toEqual({});

    info.resolve({ platform: 'linux', version: '1' });
    await calls.appInfo;
    await calls.projects;
    expect(calls.known()).toMatchObject({ appInfo: { platform: 'linux' }, projects: [] });
    expect(calls.known().account).toBeUndefined();

    shell.emit(status('event'));
    answer.resolve(status('answer'));
    await calls.settled;
    expect(calls.known().account?.userId).toBe('event');
  });

  it('knows the status answer when no event came, and leaves out a fact whose call failed', async () => {
    const shell = fakeSource({ runtimeStatus: () => Promise.reject(new Error('no runtime')) });
    const calls = askStartup(shell.source);
    await calls.settled;
    expect(calls.known()).toEqual({
      appInfo: { platform: 'linux', version: '1' },
      account: status('answer'),
      projects: [],
    });
  });

  it('waits for the answers, but no longer than its limit when one never comes', async () => {
    vi.useFakeTimers();
    const ends: string[] = [];
    const answered = askStartup(fakeSource().source);
    settledWithin(answered, 500).then(() => ends.push('answered'));
    const hung = askStartup(fakeSource({ projectsList: () => new Promise<never>(() => undefined) }).source);
    settledWithin(hung, 500).then(() => ends.push('hung'));

    await vi.advanceTimersByTimeAsync(0);
    expect(ends).toEqual(['answered']);
    await vi.advanceTimersByTimeAsync(499);
    expect(ends).toEqual(['answered']);
    await vi.advanceTimersByTimeAsync(1);
    expect(ends).toEqual(['answered', 'hung']);
  });
});
