// What the merchant types as their store, turned into the store's handle or
// domain; and the domain a sign-in starts from.

/** A dot and Shopify's store domain: a bare handle followed by it is a store's full domain. */
export const STORE_SUFFIX = '.myshopify.com';

const ADMIN = /^admin\.shopify\.com\/store\/([^/?#]+)/i;

/**
 * One change of the store field. A handle as typed stays as typed; a pasted
 * address gives its handle (the admin's /store/<handle>, or <handle> of a
 * store domain), any other host its name in lower case.
 */
export function reduceStoreInput(text: string): string {
  if (!text.includes('/') && !text.includes(':') && !text.toLowerCase().includes(STORE_SUFFIX)) return text;
  const rest = text.trim().replace(/^[a-z]+:\/\//i, '');
  const admin = ADMIN.exec(rest);
  if (admin) return admin[1]!.toLowerCase();
  const host = rest.split(/[/?#]/, 1)[0]!;
  const lower = host.toLowerCase();
  return lower.endsWith(STORE_SUFFIX) && lower.length > STORE_SUFFIX.length ? lower.slice(0, -STORE_SUFFIX.length) : lower;
}

/** The domain to check: the trimmed text, a bare name given the store suffix. */
export function domainOf(text: string): string {
  const trimmed = text.trim();
  return trimmed.includes('.') ? trimmed : `${trimmed}${STORE_SUFFIX}`;
}

/** The store's handle: its domain without the store suffix. */
export function handleOf(domain: string): string {
  return domain.endsWith(STORE_SUFFIX) ? domain.slice(0, -STORE_SUFFIX.length) : domain;
}

/** The domain as screens show it: a bare handle followed by the suffix. */
export function splitDomain(domain: string): { handle: string; suffix: string } {
  const handle = handleOf(domain);
  return { handle, suffix: handle === domain ? '' : STORE_SUFFIX };
}
