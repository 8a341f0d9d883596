import { describe, expect, it } from 'vitest';
import type { SetupProgress, StoreTheme } from '../bridge/commands';
import { isValidName, typedName } from './names';
import { duration, failureSentence, megabytes, percent, setupRows, showsBigThemeNote } from './setup';
import { preselected, themeChoice } from './themes';

describe('project name', () => {
  it.each([
    ['my shop', 'my-shop', true],
    ['My  Shop\tTwo', 'my-shop-two', true],
    ['-shop', '-shop', false],
    ['shop-', 'shop-', true],
    ['7shop', '7shop', true],
    ['a'.repeat(63), 'a'.repeat(63), true],
    ['a'.repeat(64), 'a'.repeat(64), false],
    ['shop_1', 'shop_1', false],
    ['café', 'café', false],
    ['', '', false],
  ])('%j is kept as %j (valid: %s)', (typed, kept, valid) => {
    expect(typedName(typed)).toBe(kept);
    expect(isValidName(kept)).toBe(valid);
  });
});

const theme = (id: number, role = 'unpublished'): StoreTheme => ({ id, name: `Theme ${id}`, role });

describe('theme choice', () => {
  it('shows four of six themes, offers the two others, and preselects the live one', () => {
    const six = [theme(1), theme(2, 'live'), theme(3), theme(4), theme(5), theme(6)];
    expect(preselected(six)?.id).toBe(2);
    const folded = themeChoice(six, false);
    expect(folded.shown.map((t) => t.id)).toEqual([1, 2, 3, 4]);
    expect(folded.more).toBe('Show 2 more themes');
    expect(themeChoice(six, true)).toEqual({ shown: six, more: null });
  });

  it('says "theme" for one hidden theme, and chooses Dawn when none is live', () => {
    const five = [theme(1), theme(2), theme(3), theme(4), theme(5)];
    expect(themeChoice(five, false).more).toBe('Show 1 more theme');
    expect(preselected(five)).toBeNull();
    expect(themeChoice(five.slice(0, 4), false).more).toBeNull();
    expect(preselected([])).toBeNull();
  });
});

describe('set-up rows', () => {
  const ev = (step: string, status: string, extra: Partial<SetupProgress> = {}): SetupProgress => ({
    step,
    label: `${step} now`,
    status,
    detail: null,
    ms: null,
    ...extra,
  });

  it('keep their order with default labels until an event replaces a row', () => {
    expect(setupRows({}, 'Summer sale copy').map((r) => [r.step, r.label, r.status])).toEqual([
      ['clone', 'Copy “Summer sale copy” from your store', 'pending'],
      ['git', 'Set up undo history', 'pending'],
      ['check', 'Check the theme', 'pending'],
      ['context', 'Save project settings', 'pending'],
    ]);
    const rows = setupRows(
      { git: ev('git', 'running'), clone: ev('clone', 'done', { detail: '212 files', ms: 12_345 }) },
      null,
    );
    expect(rows.map((r) => [r.step, r.label, r.status, r.detail, r.ms])).toEqual([
      ['clone', 'clone now', 'done', '212 files', 12_345],
      ['git', 'git now', 'running', null, null],
      ['check', 'Check the theme', 'pending', null, null],
      ['context', 'Save project settings', 'pending', null, null],
    ]);
    expect(setupRows({}, null)[0]!.label).toBe("Download Shopify's Dawn theme");
  });

  it('time a finished step to a tenth of a second and calm a long copy', () => {
    expect([duration(12_345), duration(0), duration(999), duration(61_050)]).toEqual(['12.3s', '0.0s', '1.0s', '61.0s']);
    const [clone, git] = setupRows({ clone: ev('clone', 'running'), git: ev('git', 'running') }, 'T');
    expect([showsBigThemeNote(clone!, 44), showsBigThemeNote(clone!, 45), showsBigThemeNote(git!, 90)]).toEqual([
      false,
      true,
      false,
    ]);
  });
});

describe('installer figures', () => {
  it.each([
    [0, 49_963_763, '0 MB', 0],
    [6_000_000, 49_963_763, '6 MB', 12],
    [49_963_763, 49_963_763, '50 MB', 100],
    [50_000_000, 49_963_763, '50 MB', 100],
    [1_499_999, 0, '1 MB', 0],
  ])('%i of %i bytes: %s, %i%%', (done, total, mb, pc) => {
    expect(megabytes(done)).toBe(mb);
    expect(percent(done, total)).toBe(pc);
  });

  it.each([
    [new Error('Error: download failed: connection refused '), 'download failed: connection refused.'],
    ['Error: checksum mismatch.', 'checksum mismatch.'],
    ['  Is the network up? ', 'Is the network up?'],
    ['Stopped!', 'Stopped!'],
    ['Error:no space', 'Error:no space.'],
  ])('%j reads %j', (e, sentence) => {
    expect(failureSentence(e)).toBe(sentence);
  });
});
