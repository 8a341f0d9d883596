// The one module that talks to the desktop shell. Every command, event and
// channel of the interface goes through the bridge made here.
import {
  type CallMessage,
  type Push,
  type ShellMarker,
  Sequencer,
  channelRef,
  consoleLine,
  jsonCopy,
  parsePush,
  parseReply,
  rejectionLine,
  uncaughtLine,
} from './protocol';

/** The global name under which the shell (or the test host) places its marker. */
export const MARKER_NAME = '__QUILLMARK_SHELL__';

export const SHELL_MISSING =
  "Quillmark's desktop shell is not available, so this page cannot do anything. Start Quillmark from its application.";

/** The shell's own window and event commands granted to the main page. */
export const SHELL_COMMANDS = {
  listen: 'plugin:event|listen',
  unlisten: 'plugin:event|unlisten',
  emit: 'plugin:event|emit',
  emitTo: 'plugin:event|emit_to',
  close: 'plugin:window|close',
  minimize: 'plugin:window|minimize',
  toggleMaximize: 'plugin:window|toggle_maximize',
  internalToggleMaximize: 'plugin:window|internal_toggle_maximize',
  startDragging: 'plugin:window|start_dragging',
} as const;

export type Unlisten = () => void;

function isMarker(v: unknown): v is ShellMarker {
  if (typeof v !== 'object' || v === null) return false;
  const m = v as Record<string, unknown>;
  return typeof m.post === 'function' && typeof m.attach === 'function';
}

export function findMarker(scope: unknown = globalThis): ShellMarker | null {
  const v = (scope as Record<string, unknown>)[MARKER_NAME];
  return isMarker(v) ? v : null;
}

function pageToken(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export class Bridge {
  readonly page: string;
  private marker: ShellMarker | null = null;
  private readonly sequencer: Sequencer;
  private readonly channels = new Map<number, (message: unknown) => void>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  /** The shell's subscription per event, shared by every listener of it. */
  private readonly subscriptions = new Map<string, Promise<void>>();
  private nextChannel: number;

  constructor(marker: ShellMarker | null, page: string = pageToken()) {
    this.page = page;
    this.sequencer = new Sequencer((p) => this.route(p));
    // Channel ids start at a random point so that ids of an earlier page load
    // never collide with this one's.
    this.nextChannel = 1 + Math.floor(Math.random() * 0x3fffffff);
    if (marker) this.connect(marker);
  }

  /**
   * Takes a host that lives in the page itself: the design twin of the
   * development server and the design build, which no build of the program
   * holds. Only a bridge that found no shell takes one.
   */
  useInPageHost(host: ShellMarker): void {
    if (this.marker) throw new Error('The shell is here: the bridge keeps it.');
    this.connect(host);
  }

  private connect(marker: ShellMarker): void {
    this.marker = marker;
    marker.attach((raw) => {
      const push = parsePush(raw);
      if (push && push.page === this.page) this.sequencer.accept(push);
    });
  }

  get available(): boolean {
    return this.marker !== null;
  }

  get platform(): string | null {
    return this.marker ? String(this.marker.platform) : null;
  }

  /** Calls a command; resolves with its result or rejects with its error text. */
  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    if (!this.marker) throw new Error(SHELL_MISSING);
    const message: CallMessage = { page: this.page, cmd, args: jsonCopy(args) as Record<string, unknown> };
    let raw: unknown;
    try {
      raw = await this.marker.post(message);
    } catch (e) {
      throw new Error(e instanceof Error ? e.message : String(e));
    }
    const reply = parseReply(raw);
    await this.sequencer.until(reply.after);
    if (!reply.ok) throw new Error(reply.error);
    return reply.value as T;
  }

  /** A channel for a command's `onEvent` argument. */
  channel<T = unknown>(onMessage: (message: T) => void): Channel<T> {
    const id = this.nextChannel++;
    this.channels.set(id, onMessage as (m: unknown) => void);
    return new Channel<T>(id, () => this.channels.delete(id));
  }

  /** Subscribes to a shell event; the returned function ends the subscription. */
  async listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as (p: unknown) => void;
    set.add(h);
    // A listener added while the subscription is still being made waits for
    // it too, and learns of its failure.
    let subscription = this.subscriptions.get(event);
    if (!subscription) {
      subscription = this.invoke<void>(SHELL_COMMANDS.listen, { event });
      this.subscriptions.set(event, subscription);
    }
    try {
      await subscription;
    } catch (e) {
      // The next listener asks the shell again.
      if (this.subscriptions.get(event) === subscription) this.subscriptions.delete(event);
      const s = this.listeners.get(event);
      if (s?.delete(h) && s.size === 0) this.listeners.delete(event);
      throw e;
    }
    return () => {
      const s = this.listeners.get(event);
      if (!s || !s.delete(h) || s.size > 0) return;
      this.listeners.delete(event);
      this.subscriptions.delete(event);
      this.invoke(SHELL_COMMANDS.unlisten, { event }).catch(() => undefined);
    };
  }

  emit(event: string, payload: unknown = null): Promise<void> {
    return this.invoke(SHELL_COMMANDS.emit, { event, payload });
  }

  emitTo(target: string, event: string, payload: unknown = null): Promise<void> {
    return this.invoke(SHELL_COMMANDS.emitTo, { target, event, payload });
  }

  private route(push: Push): void {
    if (push.kind === 'channel') {
      this.channels.get(push.channel)?.(push.message);
      return;
    }
    const set = this.listeners.get(push.event);
    if (!set) return;
    for (const h of [...set]) h(push.payload);
  }
}

export class Channel<T = unknown> {
  constructor(
    readonly id: number,
    private readonly release: () => void,
  ) {}

  /** Stops delivering this channel's messages (the command may still run). */
  close(): void {
    this.release();
  }

  toJSON(): string {
    return channelRef(this.id);
  }

  /** Only for type inference at call sites. */
  declare readonly __message?: T;
}

/** Sends the page's own errors to the shell's log through `frontend_log`. */
export function forwardErrors(bridge: Bridge, target: Window & typeof globalThis): void {
  if (!bridge.available) return;
  const send = (message: string) => {
    bridge.invoke('frontend_log', { message }).catch(() => undefined);
  };
  target.addEventListener('error', (ev: ErrorEvent) => {
    send(uncaughtLine(ev.message, ev.filename, ev.lineno, ev.colno));
  });
  target.addEventListener('unhandledrejection', (ev: PromiseRejectionEvent) => {
    send(rejectionLine(ev.reason));
  });
  const original = target.console.error.bind(target.console);
  target.console.error = (...args: unknown[]) => {
    original(...args);
    send(consoleLine(args));
  };
}

export const bridge = new Bridge(findMarker());
export const invoke = bridge.invoke.bind(bridge);
export const listen = bridge.listen.bind(bridge);

export const appWindow = {
  minimize: () => bridge.invoke<void>(SHELL_COMMANDS.minimize),
  toggleMaximize: () => bridge.invoke<void>(SHELL_COMMANDS.toggleMaximize),
  close: () => bridge.invoke<void>(SHELL_COMMANDS.close),
  startDragging: () => bridge.invoke<void>(SHELL_COMMANDS.startDragging),
};
