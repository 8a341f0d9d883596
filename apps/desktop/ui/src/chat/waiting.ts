// A stored chat is read twice: first with each picture only marked
// (chat_load with pictures false), so that the timeline draws its text at
// once, then whole, and its pictures take their places. A picture's frame has
// a fixed size, so the rows do not move when it comes.
import { isObject } from '../bridge/protocol';
import type { Item, UserAttachment } from './items';

/** Stands in an item for a picture that has not come yet. */
export const WAITING_PICTURE = 'quillmark:waiting-picture';

export const isWaiting = (picture: string | null | undefined): boolean => picture === WAITING_PICTURE;

const GLANCE = ['before', 'after', 'phone'] as const;
const ATTACHMENT = ['thumb', 'full'] as const;

/** Stored items as chat_load gives them without pictures: each mark (`true`) becomes WAITING_PICTURE. */
export function markWaiting(stored: unknown): unknown {
  if (!Array.isArray(stored)) return stored;
  const mark = (o: Record<string, unknown>, keys: readonly string[]): Record<string, unknown> => {
    let out = o;
    for (const k of keys) if (o[k] === true) out = { ...out, [k]: WAITING_PICTURE };
    return out;
  };
  return stored.map((raw) => {
    if (!isObject(raw)) return raw;
    if (raw.kind === 'glance') return mark(raw, GLANCE);
    if (raw.kind === 'user' && Array.isArray(raw.attachments))
      return { ...raw, attachments: raw.attachments.map((a) => (isObject(a) ? mark(a, ATTACHMENT) : a)) };
    return raw;
  });
}

/**
 * Items as they are saved: each picture still waiting goes back to the mark
 * chat_load gave (`true`), and chat_save_items puts the stored picture in its
 * place. The stand-in itself is never saved.
 */
export function markForSave(items: readonly Item[]): unknown[] {
  const unmark = <T extends object>(o: T, keys: readonly string[]): T => {
    let out = o;
    for (const k of keys) if (isWaiting((o as Record<string, unknown>)[k] as string)) out = { ...out, [k]: true };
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
 * `items` with each waiting picture taken from the whole chat's item at the
 * same place. A picture the whole chat does not have there (it changed in
 * between) is left out, so that no stand-in is ever saved: a glance without
 * its picture after the change goes.
 */
export function fillPictures(items: readonly Item[], whole: readonly Item[]): Item[] {
  const out: Item[] = [];
  items.forEach((item, i) => {
    if (!waitingIn(item)) {
      out.push(item);
      return;
    }
    const from = whole[i];
    if (item.kind === 'glance') {
      const source = from?.kind === 'glance' ? from : null;
      const pick = (k: (typeof GLANCE)[number]) => {
        const v = item[k];
        if (!isWaiting(v)) return v;
        const got = source?.[k];
        return typeof got === 'string' && !isWaiting(got) ? got : null;
      };
      const after = pick('after');
      if (after !== null) out.push({ ...item, before: pick('before'), after, phone: pick('phone') });
      return;
    }
    if (item.kind === 'user') {
      const source = from?.kind === 'user' ? from.attachments : undefined;
      const attachments = item.attachments?.map((a, j): UserAttachment => {
        const twin = source?.[j]?.key === a.key ? source[j] : undefined;
        const filled: UserAttachment = { ...a };
        for (const k of ATTACHMENT) {
          if (!isWaiting(a[k])) continue;
          const got = twin?.[k];
          if (typeof got === 'string' && !isWaiting(got)) filled[k] = got;
          else delete filled[k];
        }
        return filled;
      });
      out.push({ ...item, attachments });
      return;
    }
    out.push(item);
  });
  return out;
}
