import { describe, expect, it } from 'vitest';
import type { Checklist, DeployRecord, Destination, PreflightReport, StoreTheme } from '../bridge/commands';
import {
  confirmMatches,
  destinationOf,
  elapsed,
  mainButton,
  newThemeName,
  openingChoice,
  resultAfterPublish,
  runningText,
  themeToReplace,
  type DeployOutcome,
} from './rules';

// Noon local time: the date shown is the merchant's own day whatever the zone.
const OCT_21 = new Date(2026, 9, 21, 12);
const points = (s: string) => Array.from(s).length;

describe('new theme name', () => {
  it.each([
    ['a short name', 'Aurora Coffee', 'Aurora Coffee (Oct 21)'],
    ['60 characters cut to fit', 'x'.repeat(60), `${'x'.repeat(41)} (Oct 21)`],
    ['exactly at the limit', 'y'.repeat(41), `${'y'.repeat(41)} (Oct 21)`],
    ['emoji cut by code points', '☕'.repeat(30) + '🌋'.repeat(30), `${'☕'.repeat(30)}${'🌋'.repeat(11)} (Oct 21)`],
  ])('%s', (_, name, expected) => {
    const out = newThemeName(name, OCT_21);
    expect(out).toBe(expected);
    expect(points(out)).toBeLessThanOrEqual(50);
  });

  it('gives a 60-character name exactly 50 characters and never a lone surrogate', () => {
    expect(points(newThemeName('z'.repeat(60), OCT_21))).toBe(50);
    const emoji = newThemeName('🌋'.repeat(60), new Date(2026, 0, 5, 12));
    expect(emoji.endsWith(' (Jan 5)')).toBe(true);
    expect(points(emoji)).toBe(50);
    expect(emoji).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });
});

describe('store handle confirmation', () => {
  it.each([
    ['aurora-coffee', true],
    ['  aurora-coffee\t', true],
    ['aurora-coffee.myshopify.com', false],
    ['Aurora-Coffee', false],
    ['aurora', false],
    ['', false],
  ])('%j matches: %s', (typed, ok) => {
    expect(confirmMatches(typed, 'aurora-coffee.myshopify.com')).toBe(ok);
  });

  it('takes a custom domain whole as its handle', () => {
    expect(confirmMatches(' shop.example.com ', 'shop.example.com')).toBe(true);
  });
});

describe('destination', () => {
  it.each<[Destination, boolean, string, string, Destination]>([
    ['unpublished', false, 'save', 'new', 'unpublished'],
    ['share', false, 'save', 'new', 'share'],
    ['existing', false, 'save', 'existing', 'existing'],
    ['live', false, 'live', 'new', 'live'],
    ['unpublished', true, 'live', 'new', 'live'],
  ])('opened with %s (target: %s) starts at %s / %s and sends %s', (initial, target, choice, saveAs, sent) => {
    const open = openingChoice(initial, target ? { themeId: 1, themeName: 'A' } : null);
    expect(open).toEqual({ choice, saveAs });
    expect(destinationOf(open.choice, open.saveAs, initial)).toBe(sent);
  });

  it('saving over a theme wins over sharing, and the live choice over both', () => {
    expect(destinationOf('save', 'existing', 'share')).toBe('existing');
    expect(destinationOf('live', 'existing', 'share')).toBe('live');
    expect(destinationOf('save', 'new', 'live')).toBe('unpublished');
  });
});

const theme = (id: number): StoreTheme => ({ id, name: `Theme ${id}`, role: 'unpublished' });
const record = (themeId: number, at: number): DeployRecord => ({
  destination: 'unpublished',
  themeId,
  themeName: `Theme ${themeId}`,
  sha: 'abc',
  at,
});

describe('theme to replace', () => {
  const listed = [theme(7), theme(8), theme(9)];
  it.each<[string, DeployRecord[], number | null, boolean]>([
    ['a record of a listed theme', [record(9, 100)], 9, true],
    ['the newest of several listed', [record(8, 300), record(9, 100)], 8, true],
    ['the newest even out of order', [record(9, 100), record(8, 300)], 8, true],
    ['an unlisted theme skipped', [record(42, 500), record(9, 100)], 9, true],
    ['only unlisted themes', [record(42, 500)], 7, false],
    ['no records', [], 7, false],
  ])('%s', (_, records, themeId, remembered) => {
    expect(themeToReplace(listed, records)).toEqual({ themeId, remembered });
  });

  it('offers nothing without unpublished themes', () => {
    expect(themeToReplace([], [record(9, 1)])).toEqual({ themeId: null, remembered: false });
  });
});

const list = (blocked: boolean): Checklist => ({ items: [], blocked });
const report = (blocked: Partial<Record<Destination, boolean>>): PreflightReport => ({
  unpublished: list(blocked.unpublished ?? false),
  share: list(blocked.share ?? false),
  live: list(blocked.live ?? false),
  existing: list(blocked.existing ?? false),
  themes: [theme(7)],
  files: 42,
  liveTheme: null,
  editorChanges: [],
});

describe('main button', () => {
  it.each<[Destination, string]>([
    ['live', 'Publish live…'],
    ['share', 'Save & copy link'],
    ['existing', 'Replace saved theme'],
    ['unpublished', 'Save to Shopify'],
  ])('%s reads %j and waits for a report, an unblocked list and the end of a send', (d, text) => {
    expect(mainButton(d, null, 7, false)).toEqual({ text, enabled: false });
    expect(mainButton(d, report({ [d]: true }), 7, false).enabled).toBe(false);
    expect(mainButton(d, report({}), 7, false).enabled).toBe(true);
    expect(mainButton(d, report({}), 7, true).enabled).toBe(false);
  });

  it('another destination blocked leaves this one free', () => {
    expect(mainButton('unpublished', report({ live: true }), null, false).enabled).toBe(true);
  });

  it('needs a chosen theme only to replace one', () => {
    expect(mainButton('existing', report({}), null, false).enabled).toBe(false);
    expect(mainButton('share', report({}), null, false).enabled).toBe(true);
  });

  it('a checklist without an explicit blocked flag is not unblocked', () => {
    const partial = { ...report({}), share: { items: [] } } as unknown as PreflightReport;
    expect(mainButton('share', partial, null, false).enabled).toBe(false);
  });
});

describe('running text', () => {
  it.each<[string, boolean, Destination, number | null, string]>([
    ['a publish', true, 'live', 42, 'Publishing…'],
    ['a live push', false, 'live', 42, 'Uploading 42 files, then publishing…'],
    ['a save', false, 'unpublished', 42, 'Uploading 42 files to “Aurora (Oct 21)”…'],
    ['a save, count unknown', false, 'share', null, 'Uploading files to “Aurora (Oct 21)”…'],
    ['a live push, count unknown', false, 'live', null, 'Uploading files, then publishing…'],
  ])('%s', (_, target, d, files, text) => {
    expect(runningText(target ? { themeId: 1, themeName: 'X' } : null, d, files, 'Aurora (Oct 21)')).toBe(text);
  });
});

describe('elapsed', () => {
  it.each([
    [0, '0:00'],
    [59, '0:59'],
    [60, '1:00'],
    [605, '10:05'],
    [61.9, '1:01'],
  ])('%s s reads %s', (s, text) => expect(elapsed(s)).toBe(text));
});

describe('result after a publish', () => {
  const saved: DeployOutcome = {
    theme: { id: 5, name: 'Aurora (Oct 21)', role: 'unpublished', previewUrl: 'https://p', editorUrl: 'https://e' },
    published: false,
    files: 42,
    ms: 1234,
    sha: 'abc',
    copied: true,
  };

  it('turns the same theme live and keeps its links and figures', () => {
    expect(resultAfterPublish(saved, { themeId: 5, themeName: 'Aurora (Oct 21)' })).toEqual({
      ...saved,
      published: true,
      theme: { ...saved.theme, role: 'live' },
    });
  });

  it.each([
    ['another theme', saved],
    ['no previous result', null],
  ])('with %s shows the published theme alone', (_, previous) => {
    expect(resultAfterPublish(previous, { themeId: 9, themeName: 'Old' })).toEqual({
      theme: { id: 9, name: 'Old', role: 'live', previewUrl: null, editorUrl: null },
      published: true,
      files: 0,
      ms: 0,
      sha: '',
      copied: false,
    });
  });
});
