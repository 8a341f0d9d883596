import { describe, expect, it } from 'vitest';
import type { Item } from './items';
import { elapsed, groupRows, stepSentence, stepsTitle, workingStatus } from './steps';
import { chatAge, fixItRequest, newChatId, pausedText, starters } from './texts';

const tool = (name: string, summary = '', ok: boolean | null = true): Item & { kind: 'tool' } => ({
  kind: 'tool',
  id: `${name}-${summary}`,
  name,
  summary,
  ok,
});

describe('steps', () => {
  it.each([
    ['Read', 'sections/header-group.json', 'Looked at the Header area'],
    ['Grep', 'color_scheme', 'Searched the theme for “color_scheme”'],
    ['MultiEdit', 'templates/index.json', 'Changed the Home page layout'],
    ['Preview', 'current page', 'Looked at the preview'],
    ['Preview', '/products/a', 'Looked at the preview of /products/a'],
    ['Shopify docs', 'metafields', "Read Shopify's docs on “metafields”"],
    ['Custom', '', 'Custom'],
  ])('%s %s reads "%s"', (name, summary, text) => {
    expect(stepSentence(name, summary).text).toBe(text);
  });

  it.each<[string, Item[], string]>([
    ['a running step names itself', [tool('Read', 'a.css'), tool('Write', 'assets/b.css', null)], 'Wrote b.css'],
    ['one change', [tool('Read', 'x'), tool('Edit', 'y')], 'Made 1 change in 2 steps'],
    ['two changes', [tool('Write', 'x'), tool('Delete', 'y'), tool('Glob')], 'Made 2 changes in 3 steps'],
    ['no change, one step', [tool('Grep', 'x')], 'Looked into it in 1 step'],
    ['no change, two steps', [tool('Grep', 'x'), tool('Read', 'y')], 'Looked into it in 2 steps'],
  ])('block title: %s', (_n, steps, title) => {
    expect(stepsTitle(steps as (Item & { kind: 'tool' })[])).toBe(title);
  });

  it('groups consecutive steps into one block', () => {
    const rows = groupRows([tool('Read'), tool('Edit'), { kind: 'note', tone: 'muted', text: 'x' }, tool('Glob')]);
    expect(rows.map((r) => ('steps' in r ? r.steps.length : r.item.kind))).toEqual([2, 'note', 1]);
  });

  it.each<[string, Item[], string]>([
    ['an open approval first', [tool('Read', 'a', null), { kind: 'approval', requestId: 'r', tool: 'Edit', title: '', path: '', answer: null }], 'Waiting for your approval'],
    ['an open question', [{ kind: 'question', requestId: 'r', question: '', options: [], answer: null }], 'Waiting for your answer'],
    ['a running read with its file', [tool('Read', 'sections/a.liquid', null)], 'Reading a.liquid'],
    ['a running check', [tool('Theme Check', '', null)], 'Checking the theme'],
    ['an unknown docs tool', [tool('SearchDocs', 'x', null)], 'Checking Shopify docs'],
    ['an unknown tool', [tool('Thing', 'x', null)], 'Working'],
    ['an open reply', [{ kind: 'assistant', text: 'x', streaming: true }], 'Writing a reply'],
    ['nothing yet', [], 'Thinking'],
  ])('working line: %s', (_n, items, status) => {
    expect(workingStatus(items)).toBe(status);
  });

  it.each([
    [0, '0s'],
    [59, '59s'],
    [65, '1m 05s'],
    [3600, '60m 00s'],
  ])('elapsed %i s reads %s', (s, text) => {
    expect(elapsed(s)).toBe(text);
  });
});

describe('chat texts', () => {
  it.each([
    [0, 'just now'],
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [7200, '2h ago'],
    [86_400 * 6 + 5, '6d ago'],
  ])('an age of %i s reads %s', (age, text) => {
    expect(chatAge(1_000_000 - age, 1_000_000)).toBe(text);
  });

  it('dates a chat older than a week', () => {
    expect(chatAge(0, 8 * 86_400, 'en-US')).toBe(new Date(0).toLocaleDateString('en-US'));
  });

  it('fills the starters with the store name and what it sells', () => {
    const [brand, home, copy] = starters({ name: 'Tide', sells: 'surfboards' }, 'proj');
    expect(brand!.prompt).toBe(
      'Restyle the theme so it fits Tide, a store that sells surfboards: colors, fonts and spacing that suit the brand. Keep it clean and easy to shop.',
    );
    expect(home!.title).toBe('Design a home page that sells surfboards');
    expect(copy!.prompt).toBe('Rewrite the home page text for Tide in a warm, specific voice about our surfboards.');
    const plain = starters({ name: null, sells: null }, null);
    expect(plain[0]!.prompt).toBe(
      'Restyle the theme so it fits my store: colors, fonts and spacing that suit the brand. Keep it clean and easy to shop.',
    );
    expect(plain[1]!.title).toBe('Design my home page');
    expect(plain[1]!.prompt).toContain('so it sells our products better');
    expect(plain[2]!.prompt).toBe('Rewrite the home page text for my store in a warm, specific voice about what we sell.');
  });

  it.each([
    ['Paused after 40 steps. Send “continue” to keep going.', 'Paused after 40 steps.'],
    ['Paused. You can send “continue” to go on. More text.', 'Paused. You can More text.'],
    ['Paused for now.', 'Paused for now.'],
  ])('paused text %s', (text, shown) => {
    expect(pausedText(text)).toBe(shown);
  });

  it('asks to fix what the glance found, one line per point', () => {
    expect(fixItRequest(['Logo is cut off', 'Button hidden'])).toBe(
      "After your last change, a look at the page found this isn't right yet:\n- Logo is cut off\n- Button hidden\nPlease fix it.",
    );
  });

  it('makes chat ids the chat store accepts, with or without UUIDs', () => {
    expect(newChatId({ randomUUID: () => 'a1b2' })).toBe('a1b2');
    const id = newChatId({}, 1_765_000_000_000, () => 0.5);
    expect(id).toBe(`chat-${(1_765_000_000_000).toString(36)}-iiiiiiii`);
    expect(newChatId({}, 5, Math.random)).toMatch(/^chat-5-[a-z0-9]{8}$/);
  });
});
