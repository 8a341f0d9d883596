import { describe, expect, it } from 'vitest';
import { Sequencer, consoleLine, errorText, jsonCopy, parsePush, parseReply, rejectionLine, uncaughtLine, type Push } from './protocol';
import { Bridge, SHELL_MISSING, findMarker, MARKER_NAME } from './shell';
import type { CallMessage, ShellMarker } from './protocol';

const push = (seq: number, extra: Partial<Push> = {}): Push =>
  ({ page: 'p', seq, kind: 'event', event: 'e', payload: seq, ...extra }) as Push;

describe('Sequencer', () => {
  it('delivers pushes in seq order whatever order they arrive in, and drops repeats', () => {
    const seen: number[] = [];
    const s = new Sequencer((p) => seen.push(p.seq));
    for (const n of [3, 1, 1, 5, 2, 4, 2]) s.accept(push(n));
    expect(seen).toEqual([1, 2, 3, 4, 5]);
    expect(s.lastDelivered).toBe(5);
  });

  it('holds an answer until every earlier push is delivered', async () => {
    const s = new Sequencer(() => undefined);
    let released = false;
    const wait = s.until(2).then(() => {
      released = true;
    });
    s.accept(push(2));
    await Promise.resolve();
    expect(released).toBe(false);
    s.accept(push(1));
    await wait;
    expect(released).toBe(true);
  });

  it('keeps going when a listener throws', () => {
    const seen: number[] = [];
    const s = new Sequencer((p) => {
      seen.push(p.seq);
      if (p.seq === 1) throw new Error('listener failed');
    });
    const swallow = (e: unknown) => e;
    process.on('uncaughtException', swallow);
    s.accept(push(1));
    s.accept(push(2));
    expect(seen).toEqual([1, 2]);
    return new Promise<void>((r) =>
      setTimeout(() => {
        process.off('uncaughtException', swallow);
        r();
      }, 0),
    );
  });
});

describe('wire format', () => {
  it.each([
    [{ ok: true, value: { a: 1 }, after: 3 }, { ok: true, value: { a: 1 }, after: 3 }],
    ['{"ok":false,"error":"Command nope not found","after":0}', { ok: false, error: 'Command nope not found', after: 0 }],
    [{ ok: true, after: -1 }, { ok: true, value: null, after: 0 }],
    ['not json', { ok: false, error: 'The shell sent an answer that is not JSON.', after: 0 }],
    [{ value: 1 }, { ok: false, error: 'The shell sent an answer this page does not understand.', after: 0 }],
  ])('reads the answer %j', (raw, want) => {
    expect(parseReply(raw)).toEqual(want);
  });

  it.each([
    [{ page: 'p', seq: 1, kind: 'channel', channel: 7, message: { n: 1 } }, true],
    [{ page: 'p', seq: 2, kind: 'event', event: 'x' }, true],
    [{ page: 'p', seq: 0, kind: 'event', event: 'x' }, false],
    [{ page: 'p', seq: 1.5, kind: 'event', event: 'x' }, false],
    [{ seq: 1, kind: 'event', event: 'x' }, false],
    [{ page: 'p', seq: 1, kind: 'other' }, false],
  ])('reads the push %j', (raw, valid) => {
    expect(parsePush(raw) !== null).toBe(valid);
  });

  it('writes the forwarded error lines', () => {
    expect(uncaughtLine('boom', 'qm-app://app/assets/index.js', 3, 14)).toBe('boom at qm-app://app/assets/index.js:3:14');
    expect(rejectionLine(new Error('nope'))).toBe('unhandled rejection: nope');
    expect(rejectionLine({ code: 1 })).toBe('unhandled rejection: {"code":1}');
    expect(consoleLine(['app_info failed', new Error('x'), 3])).toBe('app_info failed x 3');
    expect(errorText(new Error('Error: bad'))).toBe('bad');
    expect(errorText('Command nope not found')).toBe('Command nope not found');
  });
});

/** A shell that answers from a script and pushes when told to. */
function fakeShell(answer: (m: CallMessage, pushTo: (p: unknown) => void) => unknown) {
  let sink: ((p: unknown) => void) | null = null;
  const calls: CallMessage[] = [];
  const marker: ShellMarker = {
    transport: 'fake',
    platform: 'linux',
    post: async (m) => {
      calls.push(m);
      return answer(m, (p) => sink?.(p));
    },
    attach: (fn) => {
      sink = fn;
    },
  };
  return { marker, calls, push: (p: unknown) => sink?.(p) };
}

describe('jsonCopy', () => {
  const through = (v: unknown) => JSON.parse(JSON.stringify(v)) as unknown;
  class Ref {
    constructor(readonly id: number) {}
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  class WithGetter {
    own = 1;
    get derived() {
      return 2;
    }
  }
  const sym = Symbol('s');
  const cases: [string, unknown][] = [
    ['plain values', { a: 1, b: 'x', c: true, d: null, e: [1, 'two', false, null] }],
    ['what JSON leaves out or nulls', { u: undefined, f: () => 1, s: sym, arr: [undefined, () => 1, sym, NaN, Infinity, -Infinity] }],
    ['numbers', [0, -0, 1.5, -2, Number.MAX_VALUE, Number.MIN_VALUE, NaN]],
    ['toJSON and dates', { onEvent: new Ref(7), when: new Date(Date.UTC(2026, 11, 13, 12)), nested: [{ r: new Ref(1) }] }],
    ['boxed primitives', { n: Object(3), s: Object('t'), b: Object(false) }],
    ['maps, sets, class instances', { m: new Map([[1, 2]]), set: new Set([1]), g: new WithGetter() }],
    ['key order and numeric keys', { b: 1, 2: 'two', a: 3, 1: 'one', [sym]: 'hidden' }],
    ['a top-level array and scalars', [[[]], {}, '', 'é\u2028"\\']],
    ['a string', 'text'],
  ];
  it.each(cases)('gives what a trip through JSON text gives: %s', (_name, value) => {
    expect(jsonCopy(value)).toStrictEqual(through(value));
    expect(JSON.stringify(jsonCopy(value))).toBe(JSON.stringify(value));
  });

  it('makes an own "__proto__" as JSON.parse does, never a prototype', () => {
    const value = JSON.parse('{"__proto__":{"polluted":true},"a":1}') as Record<string, unknown>;
    const copy = jsonCopy(value) as Record<string, unknown>;
    expect(Object.getPrototypeOf(copy)).toBe(Object.prototype);
    expect(Object.keys(copy)).toEqual(['__proto__', 'a']);
    expect(JSON.stringify(copy)).toBe(JSON.stringify(value));
  });

  it('is a copy: later changes to the arguments never reach it', () => {
    const args = { items: [{ kind: 'user', text: 'a' }], n: 1 };
    const copy = jsonCopy(args) as typeof args;
    args.items[0]!.text = 'b';
    args.items.push({ kind: 'user', text: 'c' });
    args.n = 2;
    expect(copy).toEqual({ items: [{ kind: 'user', text: 'a' }], n: 1 });
  });

  it('throws where JSON.stringify throws', () => {
    const cyclic: Record<string, unknown> = { a: 1 };
    cyclic.self = { back: cyclic };
    expect(() => jsonCopy(cyclic)).toThrow(TypeError);
    expect(() => jsonCopy({ big: 1n })).toThrow(TypeError);
    // The same object twice, side by side, is no cycle.
    const shared = { x: 1 };
    expect(jsonCopy({ a: shared, b: [shared] })).toEqual({ a: { x: 1 }, b: [{ x: 1 }] });
  });

  it('agrees with a trip through JSON text on random nested values', () => {
    let seed = 12345;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const leaves = [() => null, () => undefined, () => rnd() < 0.5, () => rnd() * 1e6 - 5e5, () => NaN, () => -0,
      () => 'k' + Math.floor(rnd() * 100), () => new Ref(Math.floor(rnd() * 9)), () => new Date(Math.floor(rnd() * 1e12)), () => () => 0];
    const make = (depth: number): unknown => {
      const r = rnd();
      if (depth > 3 || r < 0.4) return leaves[Math.floor(rnd() * leaves.length)]!();
      if (r < 0.7) return Array.from({ length: Math.floor(rnd() * 5) }, () => make(depth + 1));
      const o: Record<string, unknown> = {};
      for (let k = Math.floor(rnd() * 5); k > 0; k--) o[rnd() < 0.2 ? String(Math.floor(rnd() * 9)) : 'p' + Math.floor(rnd() * 9)] = make(depth + 1);
      return o;
    };
    for (let i = 0; i < 2000; i++) {
      const v = { args: make(0) };
      expect(jsonCopy(v)).toStrictEqual(through(v));
    }
  });
});

describe('Bridge', () => {
  it('rejects every call when the shell is missing, never answering for it', async () => {
    const b = new Bridge(null);
    expect(b.available).toBe(false);
    await expect(b.invoke('app_info')).rejects.toThrow(SHELL_MISSING);
    expect(findMarker({})).toBeNull();
    expect(findMarker({ [MARKER_NAME]: { post: 1 } })).toBeNull();
  });

  it('delivers channel messages posted before the answer first, even when the answer overtakes them', async () => {
    const held: unknown[] = [];
    const shell = fakeShell((m) => {
      const ch = Number(String(m.args.onEvent).split(':')[1]);
      for (let i = 1; i <= 3; i++) held.push({ page: m.page, seq: i, kind: 'channel', channel: ch, message: i });
      return { ok: true, value: 'done', after: 3 };
    });
    const b = new Bridge(shell.marker, 'p1');
    const order: unknown[] = [];
    const ch = b.channel<number>((n) => order.push(n));
    const done = b.invoke('runtime_install', { onEvent: ch }).then((v) => order.push(v));
    await new Promise((r) => setTimeout(r, 0));
    expect(order).toEqual([]); // answer arrived, pushes not yet
    shell.push(held[2]);
    shell.push(held[0]);
    shell.push(held[1]);
    await done;
    expect(order).toEqual([1, 2, 3, 'done']);
    expect(shell.calls[0]!.args.onEvent).toBe(`__CHANNEL__:${ch.id}`);
  });

  it('ignores pushes meant for another page load', async () => {
    const shell = fakeShell(() => ({ ok: true, value: null, after: 0 }));
    const b = new Bridge(shell.marker, 'mine');
    const got: unknown[] = [];
    await b.listen('account:changed', (p) => got.push(p));
    shell.push({ page: 'old', seq: 1, kind: 'event', event: 'account:changed', payload: 'stale' });
    shell.push({ page: 'mine', seq: 1, kind: 'event', event: 'account:changed', payload: 'fresh' });
    expect(got).toEqual(['fresh']);
  });

  it('subscribes once per event and unsubscribes with the last listener', async () => {
    const shell = fakeShell(() => ({ ok: true, value: null, after: 0 }));
    const b = new Bridge(shell.marker, 'p');
    const a = await b.listen('x', () => undefined);
    const c = await b.listen('x', () => undefined);
    a();
    a();
    c();
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls.map((m) => [m.cmd, m.args])).toEqual([
      ['plugin:event|listen', { event: 'x' }],
      ['plugin:event|unlisten', { event: 'x' }],
    ]);
  });

  it('a listener added while the subscription is being made shares its outcome; a failed one is tried again later', async () => {
    let refuse = true;
    const shell = fakeShell(async (m) => {
      await new Promise((r) => setTimeout(r, 0));
      return refuse && m.cmd === 'plugin:event|listen'
        ? { ok: false, error: 'invalid event name', after: 0 }
        : { ok: true, value: null, after: 0 };
    });
    const b = new Bridge(shell.marker, 'p');
    const got: unknown[] = [];
    const first = b.listen('x', (p) => got.push(['first', p]));
    const second = b.listen('x', (p) => got.push(['second', p]));
    await expect(first).rejects.toThrow('invalid event name');
    await expect(second).rejects.toThrow('invalid event name');

    refuse = false;
    await b.listen('x', (p) => got.push(['third', p]));
    shell.push({ page: 'p', seq: 1, kind: 'event', event: 'x', payload: 1 });
    expect(got).toEqual([['third', 1]]);
    expect(shell.calls.filter((m) => m.cmd === 'plugin:event|listen')).toHaveLength(2);
  });

  it('rejects with the command error text', async () => {
    const shell = fakeShell((m) => ({ ok: false, error: `Command ${m.cmd} not found`, after: 0 }));
    const b = new Bridge(shell.marker);
    await expect(b.invoke('nope')).rejects.toThrow('Command nope not found');
  });
});
