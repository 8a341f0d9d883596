import { describe, expect, it } from 'vitest';
import type { Item } from './items';
import { fillPictures, hasWaiting, markWaiting, WAITING_PICTURE as W } from './waiting';

const glance = (before: string | null, after: string, phone: string | null): Item => ({ kind: 'glance', before, after, phone, verdict: 'done' });
const user = (thumb?: string, full?: string, key = 'k'): Item => ({
  kind: 'user',
  text: 'hi',
  attachments: [{ key, name: 'p.png', kind: 'image', ...(thumb ? { thumb } : {}), ...(full ? { full } : {}) }],
});

describe('pictures that come after the text', () => {
  it('marks only the picture places chat_load marked', () => {
    const stored = [
      { kind: 'glance', before: true, after: true, phone: null, verdict: 'done' },
      { kind: 'user', text: 'x', attachments: [{ key: 'k', name: 'p', kind: 'image', thumb: true, full: true }, 'odd'] },
      { kind: 'approval', before: true, after: 'text' },
      'not an item',
    ];
    expect(markWaiting(stored)).toEqual([
      { kind: 'glance', before: W, after: W, phone: null, verdict: 'done' },
      { kind: 'user', text: 'x', attachments: [{ key: 'k', name: 'p', kind: 'image', thumb: W, full: W }, 'odd'] },
      { kind: 'approval', before: true, after: 'text' },
      'not an item',
    ]);
    expect(markWaiting(null)).toBeNull();
  });

  it.each<[string, Item[], Item[], Item[]]>([
    ['glance and attachment at their places', [glance(W, W, null), user(W, W)], [glance('B', 'A', null), user('T', 'F')], [glance('B', 'A', null), user('T', 'F')]],
    ['items added since keep theirs', [glance(null, W, W), glance(null, 'new', null)], [glance(null, 'A', 'P')], [glance(null, 'A', 'P'), glance(null, 'new', null)]],
    ['a changed chat: a glance without its picture goes', [glance(null, W, null), user(W, W)], [{ kind: 'note', tone: 'muted', text: 'x' }], [user()]],
    ['a changed chat: a missing before is left out', [glance(W, W, null)], [glance(null, 'A', null)], [glance(null, 'A', null)]],
    ['an attachment of another key gets no picture', [user(W, W, 'k1')], [user('T', 'F', 'k2')], [user(undefined, undefined, 'k1')]],
  ])('fills %s', (_name, items, whole, filled) => {
    const out = fillPictures(items, whole);
    expect(out).toEqual(filled);
    expect(hasWaiting(out)).toBe(false);
  });

  it('leaves items without waiting pictures as they are', () => {
    const items = [glance(null, 'A', null), { kind: 'note', tone: 'muted', text: 'x' } as Item];
    const out = fillPictures(items, []);
    expect(out[0]).toBe(items[0]);
    expect(hasWaiting(items)).toBe(false);
    expect(hasWaiting([user(W)])).toBe(true);
  });
});
