// Theme health and the sections outline: the check answers after 900 ms with
// the sample report of the case, the outline after 150 ms; "Open file" opens
// nothing.
import type { TwinContext } from './host';
import * as samples from './samples';
import { projectOf, type TwinState } from './state';
import type { Ops } from './types';

export const CHECK_MS = 900;
export const OUTLINE_MS = 150;

export function healthTwin(ctx: TwinContext, state: TwinState): Ops<'theme', 'check' | 'outline' | 'openFile'> {
  return {
    check: async (projectId) => {
      projectOf(state, projectId);
      await ctx.wait(CHECK_MS);
      return samples.checkReport(state.case.check);
    },
    outline: async (projectId) => {
      projectOf(state, projectId);
      await ctx.wait(OUTLINE_MS);
      return samples.outline();
    },
    openFile: async () => undefined,
  };
}
