import { describe, expect, it } from 'vitest';
import { reduce } from '../chat/reduce';
import type { Item } from '../chat/items';
import { chatTitle, scriptedTurn } from './agent';

describe("the twin's scripted turn, folded by the chat's reducer", () => {
  it('streams a reply, runs two steps and ends with its checkpoint', () => {
    const start: Item[] = [{ kind: 'user', text: 'Make the header sticky' }];
    const steps = scriptedTurn('abc123');
    const items = steps.reduce((list, s) => reduce(list, s.event), start);

    expect(items.map((i) => i.kind)).toEqual(['user', 'assistant', 'tool', 'tool', 'assistant', 'checkpoint']);
    expect(items.filter((i) => i.kind === 'tool').map((i) => i.ok)).toEqual([true, true]);
    const replies = items.filter((i) => i.kind === 'assistant');
    expect(replies.map((r) => r.streaming)).toEqual([false, false]);
    expect(replies[1]!.text).toBe(
      'Done. The header now stays at the top as you scroll, with a slightly darker background.',
    );
    expect(items.at(-1)).toMatchObject({ kind: 'checkpoint', sha: 'abc123', undone: false });
  });

  it('is still streaming before its last steps', () => {
    const steps = scriptedTurn('abc123');
    const midway = steps.slice(0, 3).reduce((list, s) => reduce(list, s.event), [] as Item[]);
    expect(midway).toEqual([{ kind: 'assistant', text: 'I’ll look at the header ', streaming: true }]);
  });
});

describe('a new chat is named after the request', () => {
  it.each([
    ['Make the header sticky', 'Make the header sticky'],
    ['\n  \n  second line first  \nthird', 'second line first'],
    ['   ', 'New chat'],
    ['x'.repeat(60), 'x'.repeat(60)],
    [`${'x'.repeat(58)} yz`, `${'x'.repeat(58)}…`],
  ])('%j', (prompt, title) => {
    expect(chatTitle(prompt)).toBe(title);
  });
});
