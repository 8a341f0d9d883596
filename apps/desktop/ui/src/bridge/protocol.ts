// The wire format between the page and the shell, and the ordering rules that
// the bridge applies to what the shell sends. Pure: no window, no DOM.
//
// Page -> shell (one call, answered once):
//   { page, cmd, args }
// Shell -> page, the answer to that call:
//   { ok: true, value, after } | { ok: false, error, after }
// Shell -> page, pushed at any time:
//   { page, seq, kind: "channel", channel, message }
//   { page, seq, kind: "event", event, payload }
// `seq` counts the pushes to one page from 1 without gaps; `after` is the seq
// of the last push the shell had sent to the page before it answered, so an
// answer is released only once every earlier push has been delivered.

export type Reply =
  | { ok: true; value: unknown; after: number }
  | { ok: false; error: string; after: number };

export type Push =
  | { page: string; seq: number; kind: 'channel'; channel: number; message: unknown }
  | { page: string; seq: number; kind: 'event'; event: string; payload: unknown };

export interface CallMessage {
  page: string;
  cmd: string;
  args: Record<string, unknown>;
}

/** What the shell places into the page before any of its scripts run. */
export interface ShellMarker {
  readonly transport: string;
  readonly platform: string;
  post(message: CallMessage): Promise<unknown>;
  attach(sink: (push: unknown) => void): void;
}

export const CHANNEL_PREFIX = '__CHANNEL__:';

export function channelRef(id: number): string {
  return `${CHANNEL_PREFIX}${id}`;
}

/** A JSON object: not null and not an array. */
export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * What `JSON.parse(JSON.stringify(value))` gives, made without writing and
 * reading the text: every object and array is new, strings are shared (they
 * cannot change). A call's arguments are copied so; the shell's marker then
 * writes their text once, where a round trip through the text would go over
 * a large payload (a chat with its pictures) three times. Throws a TypeError
 * where `JSON.stringify` does: on a cycle or a BigInt.
 */
export function jsonCopy(value: unknown): unknown {
  const ancestors: object[] = [];
  const copy = (key: string, input: unknown): unknown => {
    let v = input;
    if ((typeof v === 'object' && v !== null) || typeof v === 'bigint') {
      const toJSON = (v as { toJSON?: unknown }).toJSON;
      if (typeof toJSON === 'function') v = toJSON.call(v, key);
    }
    if (v instanceof Number) v = Number(v);
    else if (v instanceof String) v = String(v);
    else if (v instanceof Boolean) v = v.valueOf();
    if (v === null || typeof v === 'boolean' || typeof v === 'string') return v;
    // -0 is written "0".
    if (typeof v === 'number') return Number.isFinite(v) ? v + 0 : null;
    if (typeof v === 'bigint') throw new TypeError('Do not know how to serialize a BigInt');
    if (typeof v !== 'object') return undefined;
    if (ancestors.includes(v)) throw new TypeError('Converting circular structure to JSON');
    ancestors.push(v);
    let out: unknown;
    if (Array.isArray(v)) {
      const list = v as unknown[];
      const arr: unknown[] = new Array(list.length);
      for (let k = 0; k < list.length; k++) {
        const item = copy(String(k), list[k]);
        arr[k] = item === undefined ? null : item;
      }
      out = arr;
    } else {
      const obj: Record<string, unknown> = {};
      const from = v as Record<string, unknown>;
      for (const k of Object.keys(from)) {
        const item = copy(k, from[k]);
        if (item === undefined) continue;
        // An own "__proto__", as JSON.parse makes it, not the prototype.
        if (k === '__proto__') Object.defineProperty(obj, k, { value: item, enumerable: true, writable: true, configurable: true });
        else obj[k] = item;
      }
      out = obj;
    }
    ancestors.pop();
    return out;
  };
  return copy('', value);
}

/** Reads the shell's answer; anything malformed becomes a failure. */
export function parseReply(raw: unknown): Reply {
  let v = raw;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return { ok: false, error: 'The shell sent an answer that is not JSON.', after: 0 };
    }
  }
  if (!isObject(v) || typeof v.ok !== 'boolean') {
    return { ok: false, error: 'The shell sent an answer this page does not understand.', after: 0 };
  }
  const after = typeof v.after === 'number' && Number.isInteger(v.after) && v.after >= 0 ? v.after : 0;
  if (v.ok) return { ok: true, value: v.value === undefined ? null : v.value, after };
  return { ok: false, error: typeof v.error === 'string' ? v.error : String(v.error), after };
}

export function parsePush(raw: unknown): Push | null {
  let v = raw;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (!isObject(v) || typeof v.page !== 'string' || typeof v.seq !== 'number' || !Number.isInteger(v.seq) || v.seq < 1) {
    return null;
  }
  if (v.kind === 'channel' && typeof v.channel === 'number') {
    return { page: v.page, seq: v.seq, kind: 'channel', channel: v.channel, message: v.message ?? null };
  }
  if (v.kind === 'event' && typeof v.event === 'string') {
    return { page: v.page, seq: v.seq, kind: 'event', event: v.event, payload: v.payload ?? null };
  }
  return null;
}

/**
 * Delivers pushes in seq order, whatever order they arrive in, and lets an
 * answer wait until every push before it has been delivered.
 */
export class Sequencer {
  private delivered = 0;
  private readonly held = new Map<number, Push>();
  private readonly waiters: { after: number; release: () => void }[] = [];

  constructor(private readonly deliver: (push: Push) => void) {}

  get lastDelivered(): number {
    return this.delivered;
  }

  accept(push: Push): void {
    if (push.seq <= this.delivered || this.held.has(push.seq)) return; // a repeat
    this.held.set(push.seq, push);
    for (;;) {
      const next = this.held.get(this.delivered + 1);
      if (!next) break;
      this.held.delete(next.seq);
      this.delivered = next.seq;
      try {
        this.deliver(next);
      } catch (e) {
        // One failing listener must not stop the others or stall the queue.
        queueMicrotask(() => {
          throw e;
        });
      }
    }
    this.releaseWaiters();
  }

  /** Resolves once every push up to and including `after` has been delivered. */
  until(after: number): Promise<void> {
    if (after <= this.delivered) return Promise.resolve();
    return new Promise((resolve) => {
      this.waiters.push({ after, release: resolve });
    });
  }

  private releaseWaiters(): void {
    for (let i = 0; i < this.waiters.length; ) {
      const w = this.waiters[i]!;
      if (w.after <= this.delivered) {
        this.waiters.splice(i, 1);
        w.release();
      } else {
        i += 1;
      }
    }
  }
}

/** Any thrown or logged value as one line of text; an error gives its message. */
export function textOf(v: unknown): string {
  if (v instanceof Error) return v.message;
  if (typeof v === 'string') return v;
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

/** A failure's text as screens show it: a leading "Error: " removed. */
export function errorText(e: unknown): string {
  const text = textOf(e);
  return text.startsWith('Error: ') ? text.slice(7) : text;
}

/** The line forwarded for an uncaught error: "message at file:line:col". */
export function uncaughtLine(message: string, file: string, line: number, col: number): string {
  return `${message} at ${file}:${line}:${col}`;
}

export function rejectionLine(reason: unknown): string {
  return `unhandled rejection: ${textOf(reason)}`;
}

export function consoleLine(args: readonly unknown[]): string {
  return args.map(textOf).join(' ');
}
