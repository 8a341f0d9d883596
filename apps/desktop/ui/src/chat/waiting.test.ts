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
    // The same table as the chat files' own test. The pairs after the first
    // rows differ only in their last one to three characters: every digest is its own.
    const table: [string, string][] = [
      ['', 'd2822f785e75c3da:0'],
      ['a', 'b5eb055d610fdde3:1'],
      ['abcd', '28cc9c78bebd559e:4'],
      ['abcde', 'ac2da5c1dab566fc:5'],
      ['/9j/4AAQSkZJRgABAQ', '9aa8576a7bdf9a7f:18'],
      ['data:image/png;base64,iVBORw0KGgo=', 'e8bb6eb6809ad964:34'],
      ['café', 'fbc92a887edf5c3b:4'],
      ['€1', 'ac34cd3c1303e5b9:2'],
      ['x😀y', '1b8e9e1b1e8d90c3:4'],
      ['ab😀cdé…!', '3343c7857c99780a:9'],
      ['data:image/png;base64,iVBORw0KGgoA', 'b742fa3eac41ffc0:34'],
      ['data:image/png;base64,iVBORw0KGgoB', '9ea3b0be8c6e9906:34'],
      ['/9j/4AAQSkZJRgABAQ0025', '4ab69802d7b9e00d:22'],
      ['/9j/4AAQSkZJRgABAQ0034', '6c2a7e9a61d3ffda:22'],
      ['data:image/jpeg;base64,A710', '2417785e83e4eab1:27'],
      ['data:image/jpeg;base64,A170', 'ec889a218a463256:27'],
      ['data:image/jpeg;base64,A090', '81acfc60784b0505:27'],
      ['data:image/jpeg;base64,A180', '0d92cf5571600513:27'],
    ];
    const digests = table.map(([text]) => pictureDigest(text));
    expect(digests).toEqual(table.map(([, digest]) => digest));
    expect(new Set(digests).size).toBe(table.length);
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
