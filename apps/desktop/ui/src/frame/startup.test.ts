import { describe, expect, it } from 'vitest';
import type { AccountStatus } from '../bridge/commands';
import { askStartup, type StartupSource } from './startup';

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
