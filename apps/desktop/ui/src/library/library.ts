// The section library's rules: search and filters, category tabs, the page
// the preview shows, and the requests it hands to Quillmark AI.
import type { LibraryEntry } from '../bridge/commands';
import { templateKey, withoutQuery } from '../preview/routes';

export const CATEGORIES = ['Social proof', 'Selling', 'Story', 'Media', 'Products'] as const;
export type Tab = 'All' | (typeof CATEGORIES)[number];
export const TABS: readonly Tab[] = ['All', ...CATEGORIES];

export type FilterId = 'photos' | 'no-photos' | 'products' | 'interactive' | 'installed';

export const FILTERS: readonly { id: FilterId; label: string; keeps: (e: LibraryEntry) => boolean }[] = [
  { id: 'photos', label: 'Uses photos', keeps: (e) => e.tags.includes('photos') },
  { id: 'no-photos', label: 'No photos needed', keeps: (e) => !e.tags.includes('photos') },
  { id: 'products', label: 'Shows products', keeps: (e) => e.tags.includes('products') },
  { id: 'interactive', label: 'Interactive', keeps: (e) => e.tags.includes('interactive') },
  { id: 'installed', label: 'In your theme', keeps: (e) => e.installed },
];

const PARTNER: Partial<Record<FilterId, FilterId>> = { photos: 'no-photos', 'no-photos': 'photos' };

/** A chip click: on turns off; off turns on and its exclusive partner off. */
export function toggleFilter(on: ReadonlySet<FilterId>, id: FilterId): Set<FilterId> {
  const next = new Set(on);
  if (next.has(id)) next.delete(id);
  else {
    next.add(id);
    const partner = PARTNER[id];
    if (partner) next.delete(partner);
  }
  return next;
}

export function queryWords(query: string): string[] {
  return query.toLowerCase().split(/\s+/).filter((w) => w !== '');
}

/** Every word in the entry's text and every filter that is on passes. */
export function matches(entry: LibraryEntry, words: readonly string[], on: ReadonlySet<FilterId>): boolean {
  const text = [entry.title, entry.description, entry.category, entry.keywords.join(' ')].join(' ').toLowerCase();
  return words.every((w) => text.includes(w)) && FILTERS.every((f) => !on.has(f.id) || f.keeps(entry));
}

/** Matches per tab ("All" counts every match). */
export function tabCounts(found: readonly LibraryEntry[]): Record<Tab, number> {
  const counts = Object.fromEntries(TABS.map((t) => [t, 0])) as Record<Tab, number>;
  for (const e of found) {
    counts.All++;
    if ((CATEGORIES as readonly string[]).includes(e.category)) counts[e.category as Tab]++;
  }
  return counts;
}

const PAGE_NAMES: Readonly<Record<string, string>> = {
  index: 'Home page',
  product: 'Product page',
  collection: 'Collection page',
  'list-collections': 'Collections list',
  page: 'Page',
  'page.contact': 'Contact page',
  blog: 'Blog',
  article: 'Blog post',
  cart: 'Cart',
  search: 'Search page',
};

/** The name of a page without a name of its own. */
export const THIS_PAGE = 'this page';

/** The name of the page at a store path; a path no template owns is the home page. */
export function pageName(path: string): string {
  const key = templateKey(withoutQuery(path)) ?? 'index';
  return PAGE_NAMES[key] ?? THIS_PAGE;
}

/** "the product page", or "this page" (never "the this page"). */
function thePage(page: string): string {
  return page === THIS_PAGE ? THIS_PAGE : `the ${page.toLowerCase()}`;
}

export function useRequest(title: string, page: string): string {
  return `Add the ${title} section from the section library to ${thePage(page)}.`;
}

export function buildRequest(page: string, query: string): string {
  return `Build a new section for ${thePage(page)}: ${query.trim()}.`;
}

export function noMatchText(query: string): string {
  const q = query.trim();
  return q === '' ? 'No section matches these filters.' : `No section matches "${q}".`;
}

export function countText(n: number): string {
  return `${n} section${n === 1 ? '' : 's'}`;
}
