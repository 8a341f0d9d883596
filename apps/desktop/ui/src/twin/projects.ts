// Projects and stores: the store list, new projects with their set-up steps,
// connecting a store and the store's themes.
import type { NewProjectRequest, Project, SetupProgress } from '../bridge/commands';
import { STORE_SUFFIX } from '../onboarding/store';
import type { TwinContext } from './host';
import * as samples from './samples';
import { projectOf, type TwinState } from './state';
import type { Ops } from './types';

type ProjectOps =
  | 'storeNormalize'
  | 'storeCheck'
  | 'storeThemes'
  | 'storeSavePassword'
  | 'projectsList'
  | 'storesOverview'
  | 'storeThumbnailSave'
  | 'projectCreate'
  | 'projectSetStore';

const STORE_DOMAIN = /^[a-z0-9][a-z0-9-]*\.myshopify\.com$/;

export function projectsTwin(ctx: TwinContext, state: TwinState): Ops<'setup', ProjectOps> {
  const { case: c } = state;

  // The four set-up steps, each reported running, then done.
  const setUp = async (request: NewProjectRequest) => {
    const steps: [string, string, number][] = [
      ['clone', request.sourceTheme ? `Copy “${request.sourceTheme.name}” from your store` : "Download Shopify's Dawn theme", 1800],
      ['git', 'Set up undo history', 500],
      ['check', 'Check the theme', 900],
      ['context', 'Save project settings', 300],
    ];
    for (const [step, label, ms] of steps) {
      const progress = (status: string, took: number | null): SetupProgress => ({ step, label, status, detail: null, ms: took });
      ctx.emit('setup:progress', progress('running', null));
      await ctx.wait(ms);
      ctx.emit('setup:progress', progress('done', ms));
    }
  };

  return {
    storeNormalize: async (input) => {
      await ctx.wait(100);
      const domain = input.trim().toLowerCase();
      if (!STORE_DOMAIN.test(domain)) throw new Error(`${input} is not a Shopify store domain`);
      return domain;
    },
    storeCheck: async (store) => {
      await ctx.wait(600);
      if (!state.signedInStores.has(store)) throw new Error(samples.NOT_SIGNED_IN);
    },
    storeThemes: async () => {
      await ctx.wait(900);
      if (c.themes === 'error') throw new Error(samples.THEMES_ERROR);
      return c.themes === 'none' ? [] : samples.storeThemes();
    },
    storeSavePassword: () => ctx.wait(400),
    projectsList: async () => {
      await ctx.wait(150);
      return [...state.projects];
    },
    storesOverview: async () => {
      await ctx.wait(200);
      const now = state.now();
      const cards = state.projects.map((p) => {
        const changes = samples.changes(p.id, now);
        return {
          id: p.id,
          theme: p.storeDomain ? 'Dawn' : '',
          editedAt: changes[0]?.at ?? null,
          lastChange: changes[0]?.request ?? null,
          thumbnail: null,
          changes,
        };
      });
      const recent = cards.flatMap((card) => card.changes).sort((a, b) => b.at - a.at);
      return { cards, recent };
    },
    storeThumbnailSave: () => ctx.wait(100),
    projectCreate: async (request) => {
      await setUp(request);
      const name = request.name || 'my-store';
      const project: Project = {
        id: name,
        name,
        path: `/home/designer/Quillmark/${name}`,
        storeDomain: request.storeDomain,
        createdAt: state.now(),
      };
      state.projects = [...state.projects.filter((p) => p.path !== project.path), project];
      return project;
    },
    projectSetStore: async (projectId, store) => {
      await ctx.wait(300);
      const domain = store.endsWith(STORE_SUFFIX) ? store : `${store}${STORE_SUFFIX}`;
      const updated = { ...projectOf(state, projectId), storeDomain: domain };
      state.projects = state.projects.map((p) => (p.id === projectId ? updated : p));
      return updated;
    },
  };
}
