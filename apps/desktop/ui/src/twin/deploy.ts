// The deploy dialog's commands: preflight 1,200 ms, push 2,500 ms, publish
// 1,200 ms, "Bring them in" 900 ms. `push=blocked` blocks the theme check
// row, `push=ours` has the live theme carry two theme-editor changes, and
// `push=fail` fails every push. No deploy is recorded and no link opens.
import type { Checklist, PreflightReport, StoreTheme } from '../bridge/commands';
import type { TwinContext } from './host';
import * as samples from './samples';
import { historyOf, newSha, projectOf, type TwinState } from './state';
import type { Areas } from './types';

export const PREFLIGHT_MS = 1200;
export const PUSH_MS = 2500;
export const PUBLISH_MS = 1200;
export const PULL_MS = 900;

export function deployTwin(ctx: TwinContext, state: TwinState): Areas['deploy'] {
  const { push: kind } = state.case;
  let nextTheme = 140010;

  const storeOf = (projectId: string) => {
    const store = projectOf(state, projectId).storeDomain;
    if (!store) throw new Error('Connect a store to this project first.');
    return store;
  };
  const editorChanges = (projectId: string): string[] | null => {
    if (kind !== 'ours') return null;
    if (!state.editorChanges.has(projectId)) state.editorChanges.set(projectId, [...samples.EDITOR_CHANGES]);
    return state.editorChanges.get(projectId)!;
  };

  return {
    preflight: async (projectId) => {
      storeOf(projectId);
      await ctx.wait(PREFLIGHT_MS);
      const themes = samples.storeThemes();
      const live = themes.find((t) => t.role === 'live')!;
      const changes = editorChanges(projectId);
      const list = (d: 'unpublished' | 'share' | 'live' | 'existing'): Checklist => {
        const items = samples.preflightItems(d, kind === 'blocked', live, changes);
        return { items, blocked: items.some((i) => i.status === 'block') };
      };
      const report: PreflightReport = {
        unpublished: list('unpublished'),
        share: list('share'),
        live: list('live'),
        existing: list('existing'),
        themes: themes.filter((t) => t.role === 'unpublished').sort((a, b) => b.id - a.id),
        files: samples.THEME_FILES,
        liveTheme: live,
        editorChanges: changes ?? [],
      };
      return report;
    },
    push: async (projectId, destination, name, _confirm, themeId) => {
      const store = storeOf(projectId);
      await ctx.wait(PUSH_MS);
      if (kind === 'fail') throw new Error(samples.PUSH_FAILURE);
      const existing = destination === 'existing' ? samples.storeThemes().find((t) => t.id === themeId) : undefined;
      const id = existing?.id ?? nextTheme++;
      const published = destination === 'live';
      const theme: StoreTheme = {
        id,
        name: existing?.name ?? name,
        role: published ? 'live' : 'unpublished',
        previewUrl: `https://${store}/?preview_theme_id=${id}`,
        editorUrl: `https://${store}/admin/themes/${id}/editor`,
      };
      const sha = newSha();
      historyOf(state, projectId).unshift({ sha, subject: `Before push: ${theme.name}`, at: state.now(), files: 0, undone: false });
      return { theme, published, files: samples.THEME_FILES, ms: PUSH_MS, sha };
    },
    publish: async (projectId) => {
      storeOf(projectId);
      await ctx.wait(PUBLISH_MS);
    },
    pullEditor: async (projectId, paths) => {
      storeOf(projectId);
      await ctx.wait(PULL_MS);
      const changes = editorChanges(projectId) ?? [];
      const brought = changes.filter((p) => paths.includes(p));
      state.editorChanges.set(projectId, changes.filter((p) => !paths.includes(p)));
      return brought;
    },
    open: async () => undefined,
    history: async () => [],
  };
}
