// The section library: the sixteen templates, all usable, Testimonials in the theme.
import type { TwinContext } from './host';
import * as samples from './samples';
import type { Ops } from './types';

export function libraryTwin(ctx: TwinContext): Ops<'theme', 'sectionTemplates'> {
  return {
    sectionTemplates: async () => {
      await ctx.wait(300);
      return samples.library();
    },
  };
}
