// The runtime and the onboarding: app facts, the runtime's download and
// install, the tools on the computer and the store CLI's device sign-in.
import type { TwinContext } from './host';
import type { Sessions } from './preview';
import { platformOf } from './query';
import * as samples from './samples';
import type { TwinState } from './state';
import type { Ops } from './types';

export const DOWNLOAD_TICK_MS = 150;

/** The `done` figures of the runtime's download: whole steps, then the total. */
export function downloadSteps(total = samples.RUNTIME_DOWNLOAD_BYTES, step = samples.RUNTIME_DOWNLOAD_STEP): number[] {
  const out: number[] = [];
  for (let done = step; done < total; done += step) out.push(done);
  out.push(total);
  return out;
}

type RuntimeOps =
  | 'appInfo'
  | 'runtimeStatus'
  | 'runtimeInstall'
  | 'envCheck'
  | 'storeAuthSpawn'
  | 'openShopifyLogin';

export function runtimeTwin(
  ctx: TwinContext,
  state: TwinState,
  sessions: Sessions,
  userAgent: string,
): Ops<'setup', RuntimeOps> {
  const { case: c } = state;
  return {
    appInfo: async () => ({ platform: platformOf(userAgent), version: samples.VERSION }),
    runtimeStatus: async () => {
      await ctx.wait(150);
      return { ready: state.runtimeReady, supported: c.runtime !== 'unsupported', ...samples.RUNTIME };
    },
    runtimeInstall: async (onEvent) => {
      const total = samples.RUNTIME_DOWNLOAD_BYTES;
      for (const done of downloadSteps()) {
        await ctx.wait(DOWNLOAD_TICK_MS);
        ctx.send(onEvent, { step: 'download', done, total });
      }
      await ctx.wait(DOWNLOAD_TICK_MS);
      ctx.send(onEvent, { step: 'install' });
      await ctx.wait(600);
      if (c.runtime === 'fail') throw new Error(samples.RUNTIME_FAILURE);
      state.runtimeReady = true;
      ctx.send(onEvent, { step: 'done' });
    },
    envCheck: async () => {
      await ctx.wait(400);
      return samples.tools(c.env === 'missing');
    },
    // The store CLI's sign-in: the account it knows or another; another
    // needs the code approved in the browser ("approved" a few seconds later).
    storeAuthSpawn: async (store, _cols, _rows, onEvent) => {
      await ctx.wait(200);
      let stage: 'account' | 'code' | 'waiting' | 'ended' = 'account';
      const finish = async (ms: number) => {
        stage = 'ended';
        await ctx.wait(ms);
        ctx.send(onEvent, { type: 'data', data: samples.SIGN_IN.done });
        state.signedInStores.add(store);
        sessions.end(id);
        ctx.send(onEvent, { type: 'exit', code: 0 });
      };
      const id = sessions.start({
        write: (data) => {
          if (stage === 'account' && data.endsWith('\r')) {
            // The first account is the one this computer knows: no code needed.
            if (!data.includes('\u001b[B')) return void finish(800);
            stage = 'code';
            ctx.send(onEvent, { type: 'data', data: samples.SIGN_IN.prompt(samples.SIGN_IN.code) });
          } else if (stage === 'code' && data.includes('\r')) {
            stage = 'waiting';
            ctx.send(onEvent, { type: 'data', data: samples.SIGN_IN.opened(samples.SIGN_IN.code) });
            void finish(4000);
          }
        },
      });
      void ctx.wait(500).then(() => ctx.send(onEvent, { type: 'data', data: samples.SIGN_IN.question(samples.SIGN_IN.accounts) }));
      return id;
    },
    openShopifyLogin: () => ctx.wait(100),
  };
}
