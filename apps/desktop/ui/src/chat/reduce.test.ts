import { describe, expect, it } from 'vitest';
import type { TurnEvent } from '../bridge/commands';
import type { Item } from './items';
import { answerItem, normalize, reduce } from './reduce';

const run = (events: TurnEvent[], start: Item[] = []) => events.reduce(reduce, start);
const ev = (type: string, rest: Record<string, unknown> = {}): TurnEvent => ({ type, ...rest });

describe('folding turn events into the transcript', () => {
  it.each<[string, TurnEvent[], Item[]]>([
    [
      'deltas join one open reply; a final message replaces it',
      [ev('text_delta', { text: 'Hel' }), ev('text_delta', { text: 'lo' }), ev('message', { text: 'Hello.' })],
      [{ kind: 'assistant', text: 'Hello.', streaming: false }],
    ],
    [
      'deltas after a final message start a new reply',
      [ev('message', { text: 'A' }), ev('text_delta', { text: 'B' })],
      [
        { kind: 'assistant', text: 'A', streaming: false },
        { kind: 'assistant', text: 'B', streaming: true },
      ],
    ],
    [
      'deltas followed by a step leave no reply',
      [ev('text_delta', { text: 'Let me look' }), ev('tool_use', { id: 't1', name: 'Read', summary: 'a.liquid' })],
      [{ kind: 'tool', id: 't1', name: 'Read', summary: 'a.liquid', ok: null }],
    ],
    [
      'a result for an unknown step changes nothing',
      [ev('tool_use', { id: 't1', name: 'Read', summary: 'x' }), ev('tool_result', { id: 'zz', ok: true })],
      [{ kind: 'tool', id: 't1', name: 'Read', summary: 'x', ok: null }],
    ],
    [
      'an approval leaves the open reply open',
      [ev('text_delta', { text: 'x' }), ev('approval', { requestId: 'r', tool: 'Delete', title: 'Delete a', path: 'a' })],
      [
        { kind: 'assistant', text: 'x', streaming: true },
        { kind: 'approval', requestId: 'r', tool: 'Delete', title: 'Delete a', path: 'a', answer: null },
      ],
    ],
    ['a plan entry before any plan changes nothing', [ev('plan_item', { id: '1', status: 'done', note: '' })], []],
    [
      'a retry closes the reply off with a muted note',
      [ev('text_delta', { text: 'x' }), ev('retry', { attempt: 2 })],
      [{ kind: 'note', tone: 'muted', text: 'The AI is busy, trying again (attempt 2)…' }],
    ],
    [
      'Stopped. ends with a muted note',
      [ev('text_delta', { text: 'x' }), ev('done', { ok: true, text: 'Stopped.' })],
      [
        { kind: 'assistant', text: 'x', streaming: false },
        { kind: 'note', tone: 'muted', text: 'Stopped.' },
      ],
    ],
    [
      'a pause ends with a paused item',
      [ev('done', { ok: true, text: 'Paused after 40 steps. Send “continue” to keep going.' })],
      [{ kind: 'paused', text: 'Paused after 40 steps. Send “continue” to keep going.' }],
    ],
    [
      'a failure equal to the last reply shows once, as a danger note',
      [ev('message', { text: 'Out of credit.' }), ev('done', { ok: false, text: 'Out of credit.' })],
      [{ kind: 'note', tone: 'danger', text: 'Out of credit.' }],
    ],
    ['a failure without text', [ev('done', { ok: false, text: '' })], [{ kind: 'note', tone: 'danger', text: 'Quillmark AI stopped with an error.' }]],
    [
      'failed closes the reply and adds its message',
      [ev('text_delta', { text: 'x' }), ev('failed', { message: 'Network down' })],
      [
        { kind: 'assistant', text: 'x', streaming: false },
        { kind: 'note', tone: 'danger', text: 'Network down' },
      ],
    ],
    [
      'a checkpoint keeps the open reply open',
      [ev('text_delta', { text: 'x' }), ev('checkpoint', { sha: 'abc', files: [{ path: 'a', added: 1, removed: 2 }] })],
      [
        { kind: 'assistant', text: 'x', streaming: true },
        { kind: 'checkpoint', sha: 'abc', files: [{ path: 'a', added: 1, removed: 2 }], undone: false },
      ],
    ],
    ['an unknown event changes nothing', [ev('telemetry', { x: 1 })], []],
  ])('%s', (_name, events, expected) => {
    expect(run(events)).toEqual(expected);
  });

  it('marks a step by its id and updates only the later of two plans', () => {
    const items = run([
      ev('plan', { items: [{ id: '1', part: 'Old', status: 'open', note: '' }] }),
      ev('tool_use', { id: 't', name: 'Edit', summary: 's' }),
      ev('tool_result', { id: 't', ok: false }),
      ev('plan', { items: [{ id: '1', part: 'New', status: 'open', note: '' }] }),
      ev('plan_item', { id: '1', status: 'done', note: 'kept' }),
    ]);
    expect(items[0]).toEqual({ kind: 'plan', items: [{ id: '1', part: 'Old', status: 'open', note: '' }] });
    expect(items[1]).toMatchObject({ kind: 'tool', ok: false });
    expect(items[2]).toEqual({ kind: 'plan', items: [{ id: '1', part: 'New', status: 'done', note: 'kept' }] });
  });

  it('a delta leaves every other item as it was', () => {
    const before = run([ev('tool_use', { id: 't', name: 'Read', summary: 's' }), ev('text_delta', { text: 'a' })]);
    const after = reduce(before, ev('text_delta', { text: 'b' }));
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toEqual({ kind: 'assistant', text: 'ab', streaming: true });
  });
});

describe('reading a stored chat', () => {
  it('a chat saved mid-step, mid-approval and mid-question reloads settled', () => {
    const saved = run([
      ev('text_delta', { text: 'Working' }),
      ev('approval', { requestId: 'a', tool: 'Edit', title: 't', path: 'p' }),
      ev('question', { requestId: 'q', question: 'Which?', options: [{ label: 'A' }] }),
      ev('tool_use', { id: 't', name: 'Read', summary: 's' }),
    ]);
    const reloaded = normalize(JSON.parse(JSON.stringify([...saved, 'junk', null, { no: 'kind' }, [1]])));
    expect(reloaded.map((i) => i.kind)).toEqual(['assistant', 'approval', 'question', 'tool']);
    expect(reloaded[1]).toMatchObject({ answer: 'deny' });
    expect(reloaded[2]).toMatchObject({ answer: '' });
    expect(reloaded[3]).toMatchObject({ ok: false });
    expect(normalize(null)).toEqual([]);
  });

  it('an answer goes to the item of its request only', () => {
    const items = run([
      ev('approval', { requestId: 'a', tool: 'Edit', title: 't', path: 'p' }),
      ev('question', { requestId: 'q', question: 'Which?', options: [] }),
    ]);
    const answered = answerItem(answerItem(items, 'a', 'allow'), 'q', 'Blue');
    expect(answered[0]).toMatchObject({ answer: 'allow' });
    expect(answered[1]).toMatchObject({ answer: 'Blue' });
  });
});
