// Store pages: the template a path renders, the page choice, the address field.
import type { PreviewPage } from '../bridge/commands';

/** Template names for a page that the page list does not hold. */
export const TEMPLATE_NAMES: Readonly<Record<string, string>> = {
  index: 'Home',
  product: 'Product',
  collection: 'Collection',
  'list-collections': 'All collections',
  cart: 'Cart',
  search: 'Search',
  blog: 'Blog',
  article: 'Blog post',
  page: 'Page',
  'page.contact': 'Contact',
};

export function withoutQuery(path: string): string {
  const cut = path.search(/[?#]/);
  return cut < 0 ? path : path.slice(0, cut);
}

/** The template key a store path renders, or null for a path no template owns. */
export function templateKey(path: string): string | null {
  const trimmed = withoutQuery(path).replace(/\/+$/, '') || '/';
  if (trimmed === '/') return 'index';
  const parts = trimmed.split('/').filter((p) => p !== '');
  const [first, second, third] = parts;
  switch (first) {
    case 'products':
      return 'product';
    case 'collections':
      return second !== undefined ? 'collection' : 'list-collections';
    case 'pages':
      return second === 'contact' ? 'page.contact' : 'page';
    case 'blogs':
      return third !== undefined ? 'article' : 'blog';
    case 'cart':
      return 'cart';
    case 'search':
      return 'search';
    case 'account':
      return `customers/${second ?? 'account'}`;
    default:
      return null;
  }
}

export const OTHER_PAGE = 'Other page…';

export interface PageChoice {
  /** The index of the entry that is the current page, or -1. */
  exact: number;
  /** The first choice standing for the current page when no entry is it. */
  current: string | null;
}

export function pageChoice(pages: readonly PreviewPage[], currentPath: string): PageChoice {
  const exact = pages.findIndex((p) => p.path === currentPath);
  if (exact >= 0) return { exact, current: null };
  const key = templateKey(currentPath);
  const entry = key === null ? undefined : pages.find((p) => p.template === key);
  let current: string;
  if (entry) current = entry.path === '/' ? entry.label : `${entry.label} (${currentPath})`;
  else current = (key !== null ? TEMPLATE_NAMES[key] : undefined) ?? currentPath;
  return { exact: -1, current };
}

/** What the address field sends: trimmed, "/" when empty, a leading "/" put in front. */
export function addressPath(text: string): string {
  const t = text.trim();
  if (t === '') return '/';
  return t.startsWith('/') ? t : `/${t}`;
}

/** The preview URL joined with a store path. */
export function pageUrl(previewUrl: string, path: string): string {
  return previewUrl.replace(/\/+$/, '') + (path.startsWith('/') ? path : `/${path}`);
}

/** The link as shown: the host, and the path unless it is "/". */
export function shownLink(previewUrl: string, path: string): { host: string; path: string } {
  let host = previewUrl;
  try {
    host = new URL(previewUrl).host;
  } catch {
    /* shown as given */
  }
  return { host, path: path === '/' ? '' : path };
}

/** The store handle: the domain without the platform's store suffix. */
export function storeHandle(domain: string | null): string {
  if (!domain) return '';
  return domain.trim().toLowerCase().replace(/\.myshopify\.com$/, '');
}

export function preferencesUrl(handle: string): string {
  return `https://admin.shopify.com/store/${handle}/online_store/preferences`;
}

/** Whether a loaded path is the home page (the one whose thumbnail the store list shows). */
export function isHomePath(path: string): boolean {
  const p = withoutQuery(path);
  return p === '/' || p === '';
}
