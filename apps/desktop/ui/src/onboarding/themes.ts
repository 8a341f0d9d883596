// The store themes offered as a starting point.
import type { StoreTheme } from '../bridge/commands';

export const THEMES_SHOWN = 4;

/** The theme chosen when the list arrives: the live one, else none (Dawn). */
export function preselected(themes: readonly StoreTheme[]): StoreTheme | null {
  return themes.find((t) => t.role === 'live') ?? null;
}

export interface ThemeChoice {
  shown: StoreTheme[];
  /** The "Show N more themes" button's text; null when nothing is hidden. */
  more: string | null;
}

export function themeChoice(themes: readonly StoreTheme[], expanded: boolean): ThemeChoice {
  if (expanded || themes.length <= THEMES_SHOWN) return { shown: [...themes], more: null };
  const hidden = themes.length - THEMES_SHOWN;
  return { shown: themes.slice(0, THEMES_SHOWN), more: `Show ${hidden} more ${hidden === 1 ? 'theme' : 'themes'}` };
}
