// A stored chat is read twice: first with each picture only marked
// (chat_load with pictures false), so that the timeline draws its text at
// once, then whole, and its pictures take their places. A picture's frame has
// a fixed size, so the rows do not move when it comes.
//
// A mark names its picture by a digest of it ({"stored": "<digest>"}), never
// by a place: items move (a dismissed feedback card, a save cutting the chat
// to its newest items), and a picture must only ever go back to its own item.
import { isObject } from '../bridge/protocol';
import type { Item, UserAttachment } from './items';

/** Stands in an item for a picture that has not come yet; the picture's digest follows it. */
export const WAITING_PICTURE = 'quillmark:waiting-picture:';

export const isWaiting = (picture: string | null | undefined): boolean =>
  typeof picture === 'string' && picture.startsWith(WAITING_PICTURE);

const digestIn = (waiting: string): string => waiting.slice(WAITING_PICTURE.length);

const GLANCE = ['before', 'after', 'phone'] as const;
const ATTACHMENT = ['thumb', 'full'] as const;
type Kind = 'glance' | 'user';

/** The digest of a mark as chat_load gives it, or null for anything else. */
function markDigest(v: unknown): string | null {
  return isObject(v) && typeof v.stored === 'string' ? v.stored : null;
}

/** Stored items as chat_load gives them without pictures: each mark becomes a stand-in carrying its digest. */
export function markWaiting(stored: unknown): unknown {
  if (!Array.isArray(stored)) return stored;
  const mark = (o: Record<string, unknown>, keys: readonly string[]): Record<string, unknown> => {
    let out = o;
    for (const k of keys) {
      const digest = markDigest(o[k]);
      if (digest !== null) out = { ...out, [k]: WAITING_PICTURE + digest };
    }
    return out;
  };
  return stored.map((raw) => {
    if (!isObject(raw)) return raw;
    if (raw.kind === 'glance') return mark(raw, GLANCE);
    if (raw.kind === 'user' && Array.isArray(raw.attachments)) {
      if (!raw.attachments.some((a) => isObject(a) && ATTACHMENT.some((k) => markDigest(a[k]) !== null))) return raw;
      return { ...raw, attachments: raw.attachments.map((a) => (isObject(a) ? mark(a, ATTACHMENT) : a)) };
    }
    return raw;
  });
}

/**
 * Items as they are saved: each picture still waiting goes back to the mark
 * chat_load gave ({"stored": digest}), and chat_save_items puts the stored
 * picture with that digest in its place. The stand-in itself is never saved.
 */
export function markForSave(items: readonly Item[]): unknown[] {
  const unmark = <T extends object>(o: T, keys: readonly string[]): T => {
    let out = o;
    for (const k of keys) {
      const v = (o as Record<string, unknown>)[k];
      if (typeof v === 'string' && isWaiting(v)) out = { ...out, [k]: { stored: digestIn(v) } };
    }
    return out;
  };
  return items.map((item) => {
    if (!waitingIn(item)) return item;
    if (item.kind === 'glance') return unmark(item, GLANCE);
    if (item.kind === 'user') return { ...item, attachments: item.attachments?.map((a) => unmark(a, ATTACHMENT)) };
    return item;
  });
}

const waitingIn = (item: Item): boolean =>
  item.kind === 'glance'
    ? GLANCE.some((k) => isWaiting(item[k]))
    : item.kind === 'user' && !!item.attachments?.some((a) => ATTACHMENT.some((k) => isWaiting(a[k])));

export const hasWaiting = (items: readonly Item[]): boolean => items.some(waitingIn);

/**
 * The whole chat's pictures of one kind of item, found by digest. Only
 * pictures of a waiting one's length are ever hashed (the length is part of
 * the digest), each at most once.
 */
class PictureIndex {
  private byLength = new Map<number, { picture: string; digest?: string }[]>();

  constructor(whole: readonly Item[], kind: Kind) {
    const add = (p: unknown) => {
      if (typeof p !== 'string' || isWaiting(p)) return;
      const same = this.byLength.get(p.length);
      if (same) same.push({ picture: p });
      else this.byLength.set(p.length, [{ picture: p }]);
    };
    for (const item of whole) {
      if (kind === 'glance' && item.kind === 'glance') GLANCE.forEach((k) => add(item[k]));
      if (kind === 'user' && item.kind === 'user') item.attachments?.forEach((a) => ATTACHMENT.forEach((k) => add(a?.[k])));
    }
  }

  find(digest: string): string | null {
    const length = Number(digest.slice(digest.lastIndexOf(':') + 1));
    for (const c of this.byLength.get(length) ?? []) {
      c.digest ??= pictureDigest(c.picture);
      if (c.digest === digest) return c.picture;
    }
    return null;
  }
}

/**
 * `items` with each waiting picture taken from the whole chat: the picture
 * with the stand-in's digest, in any item of the same kind. A picture the
 * whole chat does not have (it changed in between) is left out, so that no
 * stand-in is ever saved: a glance without its picture after the change goes.
 */
export function fillPictures(items: readonly Item[], whole: readonly Item[]): Item[] {
  const indexes: Partial<Record<Kind, PictureIndex>> = {};
  const lookUp = (kind: Kind, waiting: string): string | null =>
    (indexes[kind] ??= new PictureIndex(whole, kind)).find(digestIn(waiting));
  const out: Item[] = [];
  for (const item of items) {
    if (!waitingIn(item)) {
      out.push(item);
      continue;
    }
    if (item.kind === 'glance') {
      const pick = (k: (typeof GLANCE)[number]) => {
        const v = item[k];
        return v !== null && isWaiting(v) ? lookUp('glance', v) : v;
      };
      const after = pick('after');
      if (after !== null) out.push({ ...item, before: pick('before'), after, phone: pick('phone') });
      continue;
    }
    if (item.kind === 'user') {
      const attachments = item.attachments?.map((a): UserAttachment => {
        const filled: UserAttachment = { ...a };
        for (const k of ATTACHMENT) {
          const v = a[k];
          if (v === undefined || !isWaiting(v)) continue;
          const got = lookUp('user', v);
          if (got !== null) filled[k] = got;
          else delete filled[k];
        }
        return filled;
      });
      out.push({ ...item, attachments });
      continue;
    }
    out.push(item);
  }
  return out;
}

// FNV-1a's 64-bit prime is 2^40 + 0x1b3: a lane is kept as two 32-bit halves.
const BASIS_HI = 0xcbf29ce4;
const BASIS_LO = 0x84222325;

const PRIME = 0x100000001b3n;

/** One FNV-1a step of a lane (halves at `at` and `at + 1` of `h`) over `unit`. */
function step(h: Uint32Array | number[], at: number, unit: number): void {
  const lo = (h[at + 1]! ^ unit) >>> 0;
  const low = lo * 0x1b3; // below 2^41: exact
  const next = low >>> 0;
  h[at] = (Math.imul(h[at]!, 0x1b3) + ((lo << 8) >>> 0) + (low - next) / 4294967296) >>> 0;
  h[at + 1] = next;
}

const MASK = (1n << 64n) - 1n;

/** MurmurHash3's 64-bit finalizer: every bit of `k` reaches every bit of the result. */
function mix(k: bigint): bigint {
  k ^= k >> 33n;
  k = (k * 0xff51afd7ed558ccdn) & MASK;
  k ^= k >> 33n;
  k = (k * 0xc4ceb9fe1a85ec53n) & MASK;
  return k ^ (k >> 33n);
}

/**
 * The digest chat_load puts in a picture's mark: FNV-1a (64-bit) in four
 * lanes over the string's UTF-16 code units (the unit at i goes to lane
 * i mod 4), each lane finished by a full 64-bit mix; the lanes are folded in
 * order (each XORed in and multiplied by the prime) and the fold mixed again,
 * so that pictures differing only in their last few units differ in every
 * bit. In hexadecimal, ":" and the number of code units.
 */
export function pictureDigest(picture: string): string {
  const h = new Uint32Array(8);
  for (let l = 0; l < 4; l++) {
    h[2 * l] = BASIS_HI;
    h[2 * l + 1] = BASIS_LO;
  }
  for (let i = 0; i < picture.length; i++) step(h, 2 * (i & 3), picture.charCodeAt(i));
  const lane = (l: number) => mix((BigInt(h[2 * l]!) << 32n) | BigInt(h[2 * l + 1]!));
  let out = lane(0);
  for (let l = 1; l < 4; l++) out = ((out ^ lane(l)) * PRIME) & MASK;
  return `${mix(out).toString(16).padStart(16, '0')}:${picture.length}`;
}
