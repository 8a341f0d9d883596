// The update offer: made only when the query asks for one; its install
// downloads in steps and then fails or stays "installing" (a browser tab
// cannot restart the program).
import type { TwinContext } from './host';
import * as samples from './samples';
import type { TwinState } from './state';
import type { Areas } from './types';

export function updatesTwin(ctx: TwinContext, state: TwinState): Areas['updates'] {
  const { update } = state.case;
  return {
    check: async () => {
      await ctx.wait(500);
      return update === 'none' ? null : samples.UPDATE;
    },
    install: async (onEvent) => {
      const total = samples.UPDATE_BYTES;
      ctx.send(onEvent, { type: 'started', total });
      for (let downloaded = total / 8; downloaded <= total; downloaded += total / 8) {
        await ctx.wait(150);
        ctx.send(onEvent, { type: 'progress', downloaded, total });
        if (update === 'fail' && downloaded >= total / 2) throw new Error(samples.UPDATE_FAILURE);
      }
      ctx.send(onEvent, { type: 'installing' });
    },
  };
}
