import { describe, expect, it } from 'vitest';
import { BUILT_IN_LEVELS, levelList, parseOptions, shownLevel } from './options';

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
});
