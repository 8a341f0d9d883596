// The account: a code sign-in takes any six digits; a browser sign-in
// finishes by itself a few seconds after it started.
import type { TwinContext } from './host';
import * as samples from './samples';
import type { TwinState } from './state';
import type { Areas } from './types';

export const BROWSER_SIGN_IN_MS = 4000;

export function accountTwin(ctx: TwinContext, state: TwinState): Areas['account'] {
  const change = (signedIn: boolean) => {
    state.signedIn = signedIn;
    ctx.emit('account:changed', samples.accountStatus(signedIn));
  };
  return {
    status: async () => {
      await ctx.wait(120);
      return samples.accountStatus(state.signedIn);
    },
    codeStart: async () => {
      await ctx.wait(700);
      return 'challenge-design';
    },
    codeVerify: async () => {
      await ctx.wait(700);
      change(true);
    },
    signIn: async () => {
      await ctx.wait(300);
      void ctx.wait(BROWSER_SIGN_IN_MS).then(() => state.signedIn || change(true));
    },
    signOut: async () => {
      await ctx.wait(200);
      change(false);
    },
    exportData: () => ctx.wait(800),
    remove: async () => {
      await ctx.wait(900);
      change(false);
    },
    openPortal: () => ctx.wait(100),
  };
}
