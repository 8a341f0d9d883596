import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { groupByDay, showEntry, type ShownEntry } from './entries';

describe('shown form of a subject', () => {
  it.each<[string, number, ShownEntry]>([
    ['Revert "Agent: Make the header sticky"', 2, { title: 'Undid: Make the header sticky', detail: '2 files', icon: 'undo', undo: false }],
    ['Revert "Changes made outside Quillmark"', 1, { title: 'Undid outside changes', detail: '1 file', icon: 'undo', undo: false }],
    ['Revert "Updated store notes"', 1, { title: 'Undid: Updated store notes', detail: '1 file', icon: 'undo', undo: false }],
    ['Agent: Make the header sticky', 3, { title: 'Make the header sticky', detail: 'By Quillmark AI, 3 files', icon: 'sparkles', undo: true }],
    ['Agent: Add a "Sale" badge', 1, { title: 'Add a "Sale" badge', detail: 'By Quillmark AI, 1 file', icon: 'sparkles', undo: true }],
    ['Changes made outside Quillmark', 3, { title: 'Changes from the theme editor or another app', detail: '3 files', icon: 'external', undo: true }],
    ['Copied “Aurora” from your store', 140, { title: 'Copied your theme from Shopify', detail: '“Aurora”, 140 files', icon: 'download', undo: false }],
    ['Before push: Aurora (Oct 21)', 0, { title: 'Saved before publishing', detail: 'Sent to Shopify as “Aurora (Oct 21)”', icon: 'upload', undo: false }],
    ['Dawn 15.0', 210, { title: "Started from Shopify's Dawn theme", detail: 'Dawn 15.0', icon: 'layers', undo: false }],
    ['Dawn', 210, { title: "Started from Shopify's Dawn theme", detail: 'Dawn', icon: 'layers', undo: false }],
    ['Dawnx', 1, { title: 'Dawnx', detail: '1 file', icon: 'history', undo: false }],
    ['Updated store notes', 2, { title: 'Updated store notes', detail: 'By you', icon: 'notebook', undo: true }],
    ['Add Quillmark project settings', 1, { title: 'Saved project settings', detail: '1 file', icon: 'check', undo: false }],
    ['Add Quillmark project settings!', 3, { title: 'Add Quillmark project settings!', detail: '3 files', icon: 'history', undo: false }],
  ])('%s (%i files)', (subject, files, shown) => {
    expect(showEntry({ subject, files })).toEqual(shown);
  });
});

describe('day groups', () => {
  // A zone far from UTC, so the local date and the UTC date differ around midnight.
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'America/Los_Angeles';
  });
  afterAll(() => {
    process.env.TZ = zone;
  });
  const at = (iso: string) => Date.parse(iso) / 1000;
  // 00:30 on Tuesday 13 October 2026 in Los Angeles (07:30 UTC).
  const NOW = Date.parse('2026-10-13T07:30:00Z');

  it('labels today, yesterday and older days around local midnight', () => {
    const entries = [
      { at: at('2026-10-13T07:10:00Z'), id: 'a' }, // 00:10 today
      { at: at('2026-10-13T06:50:00Z'), id: 'b' }, // 23:50 yesterday
      { at: at('2026-10-12T07:05:00Z'), id: 'c' }, // 00:05 yesterday
      { at: at('2026-10-12T06:55:00Z'), id: 'd' }, // 23:55 on Sunday
      { at: at('2026-10-08T20:00:00Z'), id: 'e' },
      { at: at('2026-10-12T08:00:00Z'), id: 'f' }, // yesterday again, after another day: a group of its own
    ];
    const groups = groupByDay(entries, NOW, 'en-US').map((g) => [g.label, g.entries.map((e) => e.id).join('')]);
    expect(groups).toEqual([
      ['Today', 'a'],
      ['Yesterday', 'bc'],
      ['Sunday, Oct 11', 'd'],
      ['Thursday, Oct 8', 'e'],
      ['Yesterday', 'f'],
    ]);
  });
});
