// The store list's pure rules: order, relative times, the delete check.
import type { Project, StoreCard, StoresOverview } from '../bridge/commands';

export interface StoreEntry {
  project: Project;
  /** The overview's card, once the overview has come. */
  card: StoreCard | null;
}

/** The projects by last edit, newest first: the card's `editedAt`, else the project's `createdAt`. */
export function orderStores(projects: readonly Project[], overview: StoresOverview | null): StoreEntry[] {
  const cards = new Map((overview?.cards ?? []).map((c) => [c.id, c]));
  const entries = projects.map((project) => ({ project, card: cards.get(project.id) ?? null }));
  const when = (e: StoreEntry) => e.card?.editedAt ?? e.project.createdAt;
  // Array.prototype.sort is stable: equal times keep the list's order.
  return entries.sort((a, b) => when(b) - when(a));
}

/**
 * How long ago Unix time `t` (seconds) was, against `now` (milliseconds):
 * the store list's wording. Older than a week: short month and day in `locale`.
 */
export function relativeTime(t: number, now: number, locale?: string, timeZone?: string): string {
  const seconds = Math.floor(now / 1000 - t);
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} hour${hours === 1 ? '' : 's'} ago`;
  if (hours < 48) return 'yesterday';
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days} days ago`;
  return new Date(t * 1000).toLocaleDateString(locale, { month: 'short', day: 'numeric', timeZone });
}

/** The first letter of a name in capitals, for a sketch without a thumbnail. */
export function initial(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toLocaleUpperCase() : '?';
}

/**
 * Whether the typed confirmation allows deleting the account. With a known
 * address the trimmed, lower-cased text must equal it; without one the
 * platform checks the text, which must at least hold an "@".
 */
export function deleteAllowed(typed: string, email: string | null, busy: boolean): boolean {
  if (busy) return false;
  const text = typed.trim().toLowerCase();
  if (email === null) return text.includes('@');
  return text === email.trim().toLowerCase();
}
