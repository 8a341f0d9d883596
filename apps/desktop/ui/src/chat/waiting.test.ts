import { describe, expect, it } from 'vitest';
import type { Item } from './items';
import { fillPictures, hasWaiting, isWaiting, markForSave, markWaiting, pictureDigest } from './waiting';

const glance = (before: string | null, after: string, phone: string | null, verdict = 'done'): Item => ({ kind: 'glance', before, after, phone, verdict });
const user = (thumb?: string, full?: string, key = 'k'): Item => ({
  kind: 'user',
  text: 'hi',
  attachments: [{ key, name: 'p.png', kind: 'image', ...(thumb ? { thumb } : {}), ...(full ? { full } : {}) }],
});
const feedback: Item = { kind: 'feedback', request: 'r', reply: 'x', sent: false };

/** A stored list as chat_load without pictures gives it: each picture as a mark naming it. */
function marked(items: readonly Item[]): unknown[] {
  const mark = (v: unknown) => (typeof v === 'string' ? { stored: pictureDigest(v) } : v);
  return items.map((i) => {
    if (i.kind === 'glance') return { ...i, before: mark(i.before), after: mark(i.after), phone: mark(i.phone) };
    if (i.kind === 'user') return { ...i, attachments: i.attachments?.map((a) => ({ ...a, thumb: mark(a.thumb), full: mark(a.full) })) };
    return i;
  });
}
/** The page's list right after the first load. */
const waiting = (items: readonly Item[]) => markWaiting(marked(items)) as Item[];

describe('pictures that come after the text', () => {
  it('computes the digests chat_load puts in its marks', () => {
    // The same table as the chat files' own test.
    expect(
      ['', 'a', 'abcd', 'abcde', '/9j/4AAQSkZJRgABAQ', 'data:image/png;base64,iVBORw0KGgo=', 'café', '€1', 'x😀y', 'ab😀cdé…!'].map(pictureDigest),
    ).toEqual([
      '06312a7ba27624ce:0',
      '7f047e6d29aa3b1d:1',
      '82077e694738ef58:4',
      '953465bca2aeb261:5',
      '221e11cb3feb3628:18',
      '40717f6e83600661:34',
      'e2923edbc78128e7:4',
      'e4250de2a281a0ef:2',
      'ed6ea6305f3941d6:4',
      '7efc15e5821d6f7b:9',
    ]);
  });

  it('marks only the picture places chat_load marked, and saves each with the mark it came with', () => {
    const stored = [
      { kind: 'glance', before: { stored: 'd1:3' }, after: { stored: 'd2:3' }, phone: null, verdict: 'done' },
      { kind: 'user', text: 'x', attachments: [{ key: 'k', name: 'p', kind: 'image', thumb: { stored: 'd3:3' }, full: { stored: 'd4:3' } }, 'odd'] },
      { kind: 'approval', before: { stored: 'd5:3' }, after: 'text' },
      { kind: 'glance', before: true, after: { stored: 5 }, phone: 'P', verdict: 'done' },
      'not an item',
    ];
    const out = markWaiting(stored) as Record<string, unknown>[];
    expect([out[0]!.before, out[0]!.after, out[0]!.phone].map((p) => isWaiting(p as string))).toEqual([true, true, false]);
    expect(out[2]).toBe(stored[2]);
    expect(out[3]).toBe(stored[3]);
    expect(out[4]).toBe('not an item');
    expect(markForSave(out as Item[])).toEqual(stored);
    expect(markWaiting(null)).toBeNull();
  });

  it.each<[string, Item[], (page: Item[]) => Item[], Item[]]>([
    ['glance and attachment', [glance('B', 'A', null), user('T', 'F')], (p) => p, [glance('B', 'A', null), user('T', 'F')]],
    [
      'after an earlier item was removed',
      [user('T1', 'F1', 'k1'), feedback, glance('B1', 'A1', null, 'one'), glance(null, 'A2', 'P2', 'two'), user('T2', 'F2', 'k2')],
      (p) => p.filter((i) => i.kind !== 'feedback'),
      [user('T1', 'F1', 'k1'), glance('B1', 'A1', null, 'one'), glance(null, 'A2', 'P2', 'two'), user('T2', 'F2', 'k2')],
    ],
    ['items added since keep theirs', [glance(null, 'A', 'P')], (p) => [...p, glance(null, 'new', null)], [glance(null, 'A', 'P'), glance(null, 'new', null)]],
  ])('fills each waiting picture with its own: %s', (_name, stored, change, filled) => {
    const out = fillPictures(change(waiting(stored)), stored);
    expect(out).toEqual(filled);
    expect(hasWaiting(out)).toBe(false);
  });

  it('leaves out a picture the whole chat no longer has, never taking another', () => {
    const page = waiting([glance('B', 'A', 'P'), user('T', 'F')]);
    // The chat changed between the loads: other pictures, one of them of the glance's length.
    const whole = [glance('b', 'X', null), user('t', undefined)];
    expect(fillPictures(page, whole)).toEqual([user()]);
    // An attachment's picture is never a glance's.
    expect(fillPictures(waiting([glance(null, 'T', null)]), [user('T', 'T')])).toEqual([]);
  });

  it('leaves items without waiting pictures as they are', () => {
    const items = [glance(null, 'A', null), { kind: 'note', tone: 'muted', text: 'x' } as Item];
    const out = fillPictures(items, []);
    expect(out[0]).toBe(items[0]);
    expect(hasWaiting(items)).toBe(false);
    expect(hasWaiting(waiting([user('T')]))).toBe(true);
  });
});
