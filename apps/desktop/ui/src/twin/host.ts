// The design twin's stand-in for the shell's transport: the bridge subscribes
// to events, moves and closes the window and sends channel messages through it
// exactly as it does through the shell's marker, with the same numbered pushes.
// The commands themselves never arrive here: the twin's areas answer them.
import type { Channel } from '../bridge/shell';
import { SHELL_COMMANDS } from '../bridge/shell';
import type { CallMessage, ShellMarker } from '../bridge/protocol';
import type { EventPayloads } from '../bridge/commands';

/** What every twin area is given. */
export interface TwinContext {
  /** Sends a shell event to the page, when it listens to it. */
  emit<E extends keyof EventPayloads>(event: E, payload: EventPayloads[E]): void;
  /** Sends one message on a command's channel. */
  send<T>(channel: Channel<T>, message: T): void;
  /** Resolves after `ms` milliseconds. */
  wait(ms: number): Promise<void>;
}

const SHELL_OWN = new Set<string>(Object.values(SHELL_COMMANDS));

export class TwinHost implements ShellMarker, Pick<TwinContext, 'emit' | 'send'> {
  readonly transport = 'design-twin';
  private seq = 0;
  private readonly sinks: ((push: unknown) => void)[] = [];
  private readonly listening = new Set<string>();

  constructor(
    readonly platform: string,
    private readonly page: string,
  ) {}

  post(message: CallMessage): Promise<unknown> {
    const { cmd, args } = message;
    const event = typeof args.event === 'string' ? args.event : '';
    if (cmd === SHELL_COMMANDS.listen) this.listening.add(event);
    else if (cmd === SHELL_COMMANDS.unlisten) this.listening.delete(event);
    else if (cmd === SHELL_COMMANDS.emit || cmd === SHELL_COMMANDS.emitTo) {
      if (this.listening.has(event)) this.push('event', { event, payload: args.payload ?? null });
    }
    else if (!SHELL_OWN.has(cmd)) {
      // Only an operation kept from the command table before the twin was put
      // in its place gets here: a screen must look operations up when it calls.
      const error = `The design twin has no command ${cmd}: an operation of the command table was kept from before the twin took its place.`;
      console.error(error);
      return Promise.resolve({ ok: false, error, after: this.seq });
    }
    // The window commands have nothing to move in a browser tab.
    return Promise.resolve({ ok: true, value: null, after: this.seq });
  }

  attach(sink: (push: unknown) => void): void {
    this.sinks.push(sink);
  }

  emit<E extends keyof EventPayloads>(event: E, payload: EventPayloads[E]): void {
    if (this.listening.has(event)) this.push('event', { event, payload });
  }

  send<T>(channel: Channel<T>, message: T): void {
    this.push('channel', { channel: channel.id, message });
  }

  private push(kind: 'event' | 'channel', body: Record<string, unknown>): void {
    this.seq += 1;
    const push = { page: this.page, seq: this.seq, kind, ...body };
    for (const sink of this.sinks) sink(push);
  }
}
