import { afterEach, describe, expect, it } from 'vitest';
import { BUILT_IN_LEVELS, levelList, parseOptions, readOptions, shownLevel, writeOptions, type LevelChoice } from './options';

describe('stored request options', () => {
  it.each<[string | null, { aiModel: string; permissions: string }]>([
    [null, { aiModel: 'everyday', permissions: 'accept_edits' }],
    ['{"aiModel":"detailed","permissions":"supervised"}', { aiModel: 'detailed', permissions: 'supervised' }],
    ['{"aiModel":"sonnet@high","aiEffort":"high","permissions":"full_access"}', { aiModel: 'detailed', permissions: 'accept_edits' }],
    ['{"aiModel":"opus@medium","permissions":"auto"}', { aiModel: 'expert', permissions: 'accept_edits' }],
    ['{"aiModel":"gpt-sol","permissions":"bypass"}', { aiModel: 'detailed', permissions: 'accept_edits' }],
    ['{"aiModel":"haiku"}', { aiModel: 'everyday', permissions: 'accept_edits' }],
    ['{"permissions":"supervised"}', { aiModel: 'everyday', permissions: 'supervised' }],
    ['{not json', { aiModel: 'everyday', permissions: 'accept_edits' }],
    ['[1]', { aiModel: 'everyday', permissions: 'accept_edits' }],
  ])('%s', (stored, expected) => {
    expect(parseOptions(stored)).toEqual({ ...expected, aiEffort: 'low' });
  });

  it('offers the built-in levels until the platform gives some, and shows the chosen one', () => {
    expect(levelList(null)).toEqual(BUILT_IN_LEVELS);
    expect(levelList([])).toEqual(BUILT_IN_LEVELS);
    const fetched = levelList([{ id: 'pro', label: 'Pro', hint: 'h', spec: 'x' } as never]);
    expect(fetched).toEqual([{ id: 'pro', label: 'Pro', hint: 'h' }]);
    expect(shownLevel(fetched, 'everyday').id).toBe('pro');
    expect(shownLevel(BUILT_IN_LEVELS, 'expert').label).toBe('Expert');
  });

  it('keeps a stored level the platform offers, whatever its id, and reads it as before once it is gone', () => {
    const offered: LevelChoice[] = [...BUILT_IN_LEVELS, { id: 'studio', label: 'Studio', hint: 'Whole redesigns' }];
    const stored = '{"aiModel":"studio","permissions":"supervised"}';
    expect(parseOptions(stored, offered)).toEqual({ aiModel: 'studio', aiEffort: 'low', permissions: 'supervised' });
    expect(shownLevel(offered, parseOptions(stored, offered).aiModel).label).toBe('Studio');
    // Before the platform answers, and once it no longer offers the level.
    expect(parseOptions(stored).aiModel).toBe('everyday');
    expect(parseOptions(stored, [{ id: 'pro' }]).aiModel).toBe('everyday');
    // The built-in ids and the older model choices read as they always did.
    expect(parseOptions('{"aiModel":"expert"}', offered.slice(3)).aiModel).toBe('expert');
    expect(parseOptions('{"aiModel":"opus@high"}', offered).aiModel).toBe('expert');
  });

  it('a Mode changed before the platform’s levels are in keeps the stored level', () => {
    const map = new Map<string, string>([['quillmark:agent-options:p', '{"aiModel":"studio","permissions":"accept_edits"}']]);
    Object.defineProperty(globalThis, 'localStorage', {
      value: { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => map.set(k, v) },
      configurable: true,
    });
    const offered = [{ id: 'studio' }];
    writeOptions('p', { ...readOptions('p'), permissions: 'supervised' }, true);
    expect(readOptions('p', offered)).toEqual({ aiModel: 'studio', aiEffort: 'low', permissions: 'supervised' });
    // A level the merchant chose is written as chosen.
    writeOptions('p', { ...readOptions('p'), aiModel: 'expert' }, true);
    expect(readOptions('p', offered).aiModel).toBe('expert');
    // Once the levels are in, the options are written as they read.
    writeOptions('p', { ...readOptions('p', offered), aiModel: 'studio' });
    writeOptions('p', { ...readOptions('p'), permissions: 'accept_edits' });
    expect(readOptions('p', offered).aiModel).toBe('everyday');
  });
});

afterEach(() => {
  delete (globalThis as { localStorage?: unknown }).localStorage;
});
