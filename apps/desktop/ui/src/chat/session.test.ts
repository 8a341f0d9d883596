import { describe, expect, it } from 'vitest';
import type { TurnEvent } from '../bridge/commands';
import type { Item } from './items';
import { ChatSession, type ChatCommands } from './session';
import { afterUndo } from './undo';
import { isWaiting, pictureDigest, WAITING_PICTURE } from './waiting';

/** Commands that record their calls; each send stays open until the test ends it. */
function fakeCommands() {
  const calls: [string, ...unknown[]][] = [];
  const runs: { prompt: string; emit: (e: TurnEvent) => void; end: (error?: string) => void }[] = [];
  const saved: unknown[][] = [];
  let steerAnswer = true;
  const commands: ChatCommands = {
    send: (_p, _c, prompt, attachments, options, onEvent) => {
      calls.push(['send', prompt, attachments.length, options.permissions]);
      let end!: (error?: string) => void;
      const done = new Promise<void>((resolve, reject) => {
        end = (error) => (error ? reject(new Error(error)) : resolve());
      });
      runs.push({ prompt, emit: onEvent, end });
      return { done, close: () => undefined };
    },
    steer: async (_p, text) => {
      calls.push(['steer', text]);
      return steerAnswer;
    },
    interrupt: async () => void calls.push(['interrupt']),
    approve: async (id, d) => {
      calls.push(['approve', id, d]);
      throw new Error('This request was already answered.');
    },
    undo: async (_p, sha) => void calls.push(['undo', sha]),
    feedback: async (_p, body) => void calls.push(['feedback', body]),
    list: async () => [],
    load: async () => [{ kind: 'assistant', text: 'stored', streaming: true }],
    save: async (_p, chatId, items) => {
      calls.push(['save', chatId, items.length]);
      saved.push(items);
    },
    rename: async (_p, c, t) => void calls.push(['rename', c, t]),
    remove: async (_p, c) => void calls.push(['remove', c]),
  };
  return { commands, calls, runs, saved, setSteer: (v: boolean) => (steerAnswer = v) };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('a chat session', () => {
  it('sends with the section context, folds events in and saves once the request ends', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands, () => 1000);
    s.newChat();
    s.context = { label: 'Hero banner', prompt: 'About the hero.' };
    s.setDraft('  Make it blue  ');
    s.send();
    expect(s.state.draft).toBe('');
    expect(s.state.busy).toBe(true);
    expect(f.runs[0]!.prompt).toBe('About the hero.\n\nMake it blue');
    expect(s.state.items[0]).toEqual({ kind: 'user', text: 'Make it blue', context: 'Hero banner' });
    f.runs[0]!.emit({ type: 'text_delta', text: 'Done' });
    f.runs[0]!.emit({ type: 'done', ok: true, text: 'Done' });
    expect(f.calls.some((c) => c[0] === 'save')).toBe(false);
    f.runs[0]!.end();
    await tick();
    expect(s.state.busy).toBe(false);
    expect(f.calls.filter((c) => c[0] === 'save')).toEqual([['save', s.state.chatId, 2]]);
  });

  it('queues while busy, steers a message without files, and sends the rest after', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands, () => 5);
    s.newChat();
    s.send({ text: 'first' });
    s.send({ text: 'steer me' });
    const file = { key: 'k', name: 'a.txt', kind: 'text' as const, mime: 'text/plain', data: 'x', size: 1 };
    s.send({ text: '', attachments: [file] });
    s.send({ text: '   ' });
    expect(s.state.queue.map((q) => q.text)).toEqual(['steer me', '']);
    await s.steerQueued(s.state.queue[1]!.id);
    expect(f.calls.filter((c) => c[0] === 'steer')).toEqual([]);
    await s.steerQueued(s.state.queue[0]!.id);
    expect(s.state.items[s.state.items.length - 1]).toEqual({ kind: 'user', text: 'steer me', steered: true });
    expect(s.state.queue).toHaveLength(1);
    f.runs[0]!.end('The agent is busy');
    await tick();
    expect(s.state.items).toContainEqual({ kind: 'note', tone: 'danger', text: 'The agent is busy' });
    expect(f.runs).toHaveLength(2);
    expect(f.calls.filter((c) => c[0] === 'send')[1]).toEqual(['send', '', 1, 'accept_edits']);
    expect(s.state.queue).toEqual([]);
  });

  it('a refused steer leaves the message queued', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands);
    s.newChat();
    s.send({ text: 'first' });
    s.send({ text: 'later' });
    f.setSteer(false);
    await s.steerQueued(s.state.queue[0]!.id);
    expect(s.state.queue).toHaveLength(1);
  });

  // A text the running request does not read goes as the next request: refused
  // by agent_steer (the turn has taken its messages for the last time), or
  // taken and given back just before the turn's last event (a stop or a failure).
  it.each([
    ['"Send now" is refused', 'queued', false, null],
    ['the store-data card\'s message is refused', 'card', false, null],
    ['"Send now" is taken, then given back at a stop', 'queued', true, { type: 'done', ok: true, text: 'Stopped.' }],
    ['"Send now" is taken, then given back at a failure', 'queued', true, { type: 'failed', message: 'The AI is busy' }],
  ] as const)('keeps a message queued and sends it next when %s', async (_, from, taken, end) => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands);
    s.newChat();
    s.send({ text: 'first' });
    f.setSteer(taken);
    const text = from === 'card' ? 'Store data is connected now. Carry on with my request using it.' : 'also the footer';
    if (from === 'card') await s.steerOrSend(text);
    else {
      s.send({ text });
      await s.steerQueued(s.state.queue[0]!.id);
    }
    if (end) {
      f.runs[0]!.emit({ type: 'queued', texts: [text] });
      f.runs[0]!.emit(end);
    }
    expect(s.state.queue.map((q) => q.text)).toEqual([text]);
    expect(s.state.items.filter((i) => i.kind === 'user' && i.steered)).toEqual([]);
    f.runs[0]!.end();
    await tick();
    expect(f.runs.map((r) => r.prompt)).toEqual(['first', text]);
    expect(s.state.queue).toEqual([]);
    expect(s.state.items.filter((i) => i.kind === 'user').map((i) => i.text)).toEqual(['first', text]);
  });

  it('sends only the second of two outside requests that waited', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands);
    s.newChat();
    s.send({ text: 'running' });
    s.takeOutside({ id: 1, text: 'first', send: true });
    s.takeOutside({ id: 2, text: 'second', send: true });
    f.runs[0]!.end();
    await tick();
    expect(f.runs.map((r) => r.prompt)).toEqual(['running', 'second']);
  });

  it('keeps folding events with nobody watching', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands);
    s.newChat();
    const stop = s.subscribe(() => undefined);
    s.send({ text: 'go' });
    stop();
    f.runs[0]!.emit({ type: 'message', text: 'Changed it.' });
    f.runs[0]!.end();
    await tick();
    expect(s.state.items.map((i) => i.kind)).toEqual(['user', 'assistant']);
    expect(f.calls.filter((c) => c[0] === 'save')).toHaveLength(1);
  });

  it('shows a failed answer as a danger note, keeping the answer', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands);
    s.newChat();
    s.send({ text: 'go' });
    f.runs[0]!.emit({ type: 'approval', requestId: 'r1', tool: 'Delete', title: 'Delete a', path: 'a' });
    s.answer('r1', 'allow');
    await tick();
    expect(s.state.items.slice(-2)).toEqual([
      expect.objectContaining({ kind: 'approval', answer: 'allow' }),
      { kind: 'note', tone: 'danger', text: 'This request was already answered.' },
    ]);
  });

  it('opens a stored chat settled, and renames only to a new, non-blank title', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands);
    s.openChat('c1');
    expect(s.state.loading).toBe(true);
    await tick();
    expect(s.state).toMatchObject({ loading: false, items: [{ kind: 'assistant', text: 'stored', streaming: false }] });
    s.rename('c1', '  Same ', 'Same');
    s.rename('c1', '   ', 'Same');
    s.rename('c1', ' New ', 'Same');
    expect(f.calls.filter((c) => c[0] === 'rename')).toEqual([['rename', 'c1', 'New']]);
  });

  it('opening the chat that is open while a request runs keeps what the request showed', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands);
    s.openChat('c1');
    await tick();
    s.send({ text: 'Make it blue' });
    f.runs[0]!.emit({ type: 'brief', brief: { goal: 'Blue', location: '', doneWhen: [], assumptions: [] } });
    f.runs[0]!.emit({ type: 'tool_use', id: 't1', name: 'Read', summary: 'sections/hero.liquid' });
    f.runs[0]!.emit({ type: 'approval', requestId: 'r1', tool: 'Delete', title: 'Delete a', path: 'a' });
    f.runs[0]!.emit({ type: 'text_delta', text: 'Waiting for you' });
    const during = s.state.items;
    s.openChat('c1');
    await tick();
    await tick();
    expect(s.state.items).toBe(during);
    expect(s.state.loading).toBe(false);
    f.runs[0]!.end();
    await tick();
    // The click saved nothing; the request's own save keeps every item.
    expect(f.saved).toEqual([s.state.items]);
    expect(s.state.items.map((i) => i.kind)).toEqual(['assistant', 'user', 'brief', 'tool', 'approval', 'assistant']);
  });

  it('undo marks the change, adds the feedback card, and feedback goes with the level', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands);
    s.newChat();
    s.options = () => ({ aiModel: 'expert', aiEffort: 'low', permissions: 'supervised' });
    s.send({ text: 'Make it pop' });
    f.runs[0]!.emit({ type: 'message', text: 'Made the banner brighter.' });
    f.runs[0]!.emit({ type: 'checkpoint', sha: 'abc', files: [] });
    f.runs[0]!.end();
    await tick();
    s.undo('abc');
    await tick();
    const at = s.state.items.findIndex((i) => i.kind === 'feedback');
    expect(s.state.items[at]).toEqual({ kind: 'feedback', request: 'Make it pop', reply: 'Made the banner brighter.', sent: false });
    await s.sendFeedback(at, 'looks_wrong', '  too bright ');
    expect(f.calls.find((c) => c[0] === 'feedback')).toEqual([
      'feedback',
      { reason: 'looks_wrong', note: 'too bright', request: 'Make it pop', reply: 'Made the banner brighter.', model: 'expert' },
    ]);
    expect(s.state.items[at]).toMatchObject({ sent: true });
  });

  it('an undo that went through tells the workspace, as a checkpoint does; a failed one does not', async () => {
    const f = fakeCommands();
    const s = new ChatSession('p', f.commands);
    let told = 0;
    s.onCheckpoint = () => told++;
    s.newChat();
    s.send({ text: 'Make it pop' });
    f.runs[0]!.emit({ type: 'checkpoint', sha: 'abc', files: [] });
    f.runs[0]!.end();
    await tick();
    expect(told).toBe(1);
    s.undo('abc');
    await tick();
    expect(told).toBe(2);

    f.commands.undo = async () => {
      throw new Error('That change is already undone.');
    };
    s.undo('abc');
    await tick();
    expect(told).toBe(2);
    expect(s.state.items.at(-1)).toMatchObject({ kind: 'note', tone: 'danger', text: 'That change is already undone.' });
  });
});

describe('telling the page', () => {
  it('tells a draft at once while deltas wait for the next frame', () => {
    const frames: (() => void)[] = [];
    const saved = globalThis.requestAnimationFrame;
    globalThis.requestAnimationFrame = (fn: FrameRequestCallback) => frames.push(() => fn(0));
    try {
      const f = fakeCommands();
      const s = new ChatSession('p', f.commands, () => 1);
      s.newChat();
      frames.splice(0).forEach((fn) => fn());
      let told = 0;
      s.subscribe(() => told++);
      // Each keystroke must reach the field before the next one comes.
      s.setDraft('n');
      expect(told).toBe(1);
      s.setDraft('na');
      expect(told).toBe(2);
      s.send({ text: 'go' });
      f.runs[0]!.emit({ type: 'text_delta', text: 'a' });
      f.runs[0]!.emit({ type: 'text_delta', text: 'b' });
      expect(told).toBe(2);
      frames.splice(0).forEach((fn) => fn());
      expect(told).toBe(3);
    } finally {
      globalThis.requestAnimationFrame = saved;
    }
  });
});

describe('undo from the chat', () => {
  it('has no feedback card without a request before the change', () => {
    const items: Item[] = [{ kind: 'checkpoint', sha: 's', files: [], undone: false }];
    expect(afterUndo(items, 's')).toEqual([
      { kind: 'checkpoint', sha: 's', files: [], undone: true },
      { kind: 'note', tone: 'muted', text: 'Undid that change.' },
    ]);
  });

  it('takes the replies up to the next request, trimmed and cut to 4,000 characters', () => {
    const long = 'r'.repeat(3000);
    const items: Item[] = [
      { kind: 'user', text: 'q'.repeat(5000) },
      { kind: 'assistant', text: `  ${long}a `, streaming: false },
      { kind: 'assistant', text: '   ', streaming: false },
      { kind: 'checkpoint', sha: 's', files: [], undone: false },
      { kind: 'assistant', text: `b${long}`, streaming: false },
      { kind: 'user', text: 'next' },
      { kind: 'assistant', text: 'not this', streaming: false },
    ];
    const feedback = afterUndo(items, 's').pop() as Item & { kind: 'feedback' };
    expect(feedback.request).toBe('q'.repeat(4000));
    const whole = `${long}a\n\nb${long}`;
    expect(feedback.reply).toBe(whole.slice(-4000));
  });

  it('draws a stored chat from its text first, saves nothing until its pictures are in, then fills them', async () => {
    const f = fakeCommands();
    const stored = [
      { kind: 'user', text: 'look', attachments: [{ key: 'a', name: 'a.png', kind: 'image', thumb: 'data:T', full: 'data:F' }] },
      { kind: 'glance', before: null, after: 'AFTER', phone: null, verdict: 'done' },
    ];
    const marked = [
      { ...stored[0], attachments: [{ key: 'a', name: 'a.png', kind: 'image', thumb: { stored: pictureDigest('data:T') }, full: { stored: pictureDigest('data:F') } }] },
      { ...stored[1], after: { stored: pictureDigest('AFTER') } },
    ];
    let whole!: (items: unknown[]) => void;
    const loads: (boolean | undefined)[] = [];
    f.commands.load = (_p, _c, pictures) => {
      loads.push(pictures);
      return pictures === false ? Promise.resolve(marked) : new Promise((r) => (whole = r));
    };
    const s = new ChatSession('p', f.commands);
    s.openChat('c1');
    await tick();
    expect(s.state.items[1]).toMatchObject({ kind: 'glance' });
    expect(isWaiting((s.state.items[1] as Item & { kind: 'glance' }).after)).toBe(true);
    await tick();
    expect(loads).toEqual([false, undefined]);
    // A request ending before the pictures came is saved once they are in.
    s.send({ text: 'more' });
    f.runs[0]!.end();
    await tick();
    expect(f.calls.filter((c) => c[0] === 'save')).toEqual([]);
    whole(stored);
    await tick();
    expect(s.state.items.slice(0, 2)).toEqual(stored);
    expect(f.calls.filter((c) => c[0] === 'save')).toEqual([['save', 'c1', 3]]);
  });

  it('keeps each picture with its own item when a feedback card is dismissed while they load', async () => {
    const f = fakeCommands();
    const glance = (n: number): Item => ({ kind: 'glance', before: `B${n}`, after: `A${n}`, phone: null, verdict: `v${n}` });
    const stored: Item[] = [
      { kind: 'user', text: 'look', attachments: [{ key: 'a', name: 'a.png', kind: 'image', thumb: 'data:T', full: 'data:F' }] },
      glance(1),
      { kind: 'feedback', request: 'r', reply: 'x', sent: false },
      glance(2),
      { kind: 'user', text: 'again', attachments: [{ key: 'b', name: 'b.png', kind: 'image', thumb: 'data:U', full: 'data:G' }] },
    ];
    const mark = (v: unknown) => (typeof v === 'string' ? { stored: pictureDigest(v) } : v);
    const marked = stored.map((i) => {
      if (i.kind === 'glance') return { ...i, before: mark(i.before), after: mark(i.after) };
      if (i.kind === 'user') return { ...i, attachments: i.attachments?.map((a) => ({ ...a, thumb: mark(a.thumb), full: mark(a.full) })) };
      return i;
    });
    let whole!: (items: unknown[]) => void;
    f.commands.load = (_p, _c, pictures) => (pictures === false ? Promise.resolve(marked) : new Promise((r) => (whole = r)));
    const s = new ChatSession('p', f.commands);
    s.openChat('c1');
    await tick();
    await tick();
    s.dismissFeedback(2);
    whole(stored);
    await tick();
    const kept = stored.filter((i) => i.kind !== 'feedback');
    expect(s.state.items).toEqual(kept);
    expect(f.saved).toEqual([kept]);
  });

  it.each([
    ['their load fails', 'fail'],
    ['another chat opens before they come', 'leave'],
  ] as const)('saves what was added to a chat whose pictures are not in when %s, each as the mark chat_load gave', async (_, how) => {
    const f = fakeCommands();
    const marked = [
      { kind: 'user', text: 'look', attachments: [{ key: 'a', name: 'a.png', kind: 'image', thumb: { stored: 'e1:4' }, full: { stored: 'e2:4' } }] },
      { kind: 'glance', before: null, after: { stored: 'e3:4' }, phone: null, verdict: 'done' },
    ];
    let fail!: (e: Error) => void;
    f.commands.load = (_p, _c, pictures) =>
      pictures === false ? Promise.resolve(structuredClone(marked)) : new Promise((_r, reject) => (fail = reject));
    const s = new ChatSession('p', f.commands);
    s.openChat('c1');
    await tick();
    await tick();
    s.send({ text: 'more' });
    f.runs[0]!.emit({ type: 'message', text: 'Done.' });
    f.runs[0]!.end();
    await tick();
    if (how === 'fail') {
      fail(new Error("couldn't read this chat: cut short"));
      await tick();
      expect(s.state.items[s.state.items.length - 1]).toEqual({ kind: 'note', tone: 'danger', text: "couldn't read this chat: cut short" });
    } else {
      s.newChat();
      await tick();
    }
    const saves = f.calls.filter((c) => c[0] === 'save');
    expect(saves.map((c) => c[1])).toEqual(['c1']);
    expect(f.saved[0]!.slice(0, 4)).toEqual([
      ...marked,
      { kind: 'user', text: 'more' },
      { kind: 'assistant', text: 'Done.', streaming: false },
    ]);
    expect(JSON.stringify(f.saved[0])).not.toContain(WAITING_PICTURE);
    // The next change of the chat is saved too.
    if (how === 'fail') {
      s.send({ text: 'again' });
      f.runs[1]!.end();
      await tick();
      expect(f.saved).toHaveLength(2);
      expect(f.saved[1]!.slice(0, 2)).toEqual(marked);
    }
  });
});
