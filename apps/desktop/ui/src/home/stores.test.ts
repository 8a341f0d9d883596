import { describe, expect, it } from 'vitest';
import type { Project, StoreCard } from '../bridge/commands';
import { deleteAllowed, initial, orderStores, relativeTime } from './stores';

const project = (id: string, createdAt: number): Project => ({ id, name: id, path: `/p/${id}`, storeDomain: null, createdAt });
const card = (id: string, editedAt: number | null): StoreCard => ({
  id,
  theme: 'Dawn',
  editedAt,
  lastChange: null,
  thumbnail: null,
  changes: [],
});

describe('orderStores', () => {
  it('orders by the last edit, else the creation, newest first', () => {
    const projects = [project('old', 100), project('opened', 500), project('edited', 50), project('uncarded', 300)];
    // "opened" was opened a minute ago but never edited: its card has no edit time.
    const overview = { cards: [card('old', null), card('opened', null), card('edited', 900)], recent: [] };
    expect(orderStores(projects, overview).map((e) => e.project.id)).toEqual(['edited', 'opened', 'uncarded', 'old']);
    expect(orderStores(projects, null).map((e) => [e.project.id, e.card])).toEqual([
      ['opened', null],
      ['uncarded', null],
      ['old', null],
      ['edited', null],
    ]);
  });
});

describe('relativeTime', () => {
  const now = Date.UTC(2026, 5, 20, 12, 0, 0);
  const ago = (s: number) => now / 1000 - s;
  it.each([
    [59, 'just now'],
    [60, '1 min ago'],
    [59 * 60, '59 min ago'],
    [60 * 60, '1 hour ago'],
    [2 * 3600, '2 hours ago'],
    [23 * 3600 + 59 * 60, '23 hours ago'],
    [24 * 3600, 'yesterday'],
    [47 * 3600 + 59 * 60, 'yesterday'],
    [48 * 3600, '2 days ago'],
    [6 * 86400, '6 days ago'],
    [7 * 86400, 'Jun 13'],
  ])('%i seconds ago reads %s', (s, text) => {
    expect(relativeTime(ago(s), now, 'en-US', 'UTC')).toBe(text);
  });
  it('writes older dates in the given locale', () => {
    expect(relativeTime(ago(30 * 86400), now, 'de-DE', 'UTC')).toBe('21. Mai');
  });
});

describe('deleteAllowed', () => {
  it.each([
    [' Me@X.com ', 'me@x.com', false, true],
    ['me@x.co', 'me@x.com', false, false],
    ['me@x.com', 'me@x.com', true, false],
    ['', 'me@x.com', false, false],
    // Without a known address the platform checks; an "@" is needed.
    ['  someone@x.com ', null, false, true],
    ['someone', null, false, false],
    ['a@b', null, true, false],
  ])('%j against %j (busy %s) → %s', (typed, email, busy, allowed) => {
    expect(deleteAllowed(typed, email, busy)).toBe(allowed);
  });
});

it('initial capitalises the first letter', () => {
  expect([initial('aurora coffee'), initial('  élan'), initial('')]).toEqual(['A', 'É', '?']);
});
