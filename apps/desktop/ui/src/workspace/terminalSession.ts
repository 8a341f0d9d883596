// The session behind a terminal of the page: its process started with
// pty_spawn, its output read from a channel, typing and size sent back, and
// everything given up when the terminal goes away. No terminal emulator here:
// the view hands the output on.
import { channel, terminals, type PtyEvent, type PtyKind } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import type { Channel } from '../bridge/shell';
import { exitLine, refusedInputLine, spawnErrorLine } from './terminalText';

/** The commands a terminal session calls; the page's are the bridge's. */
export interface TerminalCommands {
  channel(onMessage: (message: PtyEvent) => void): Channel<PtyEvent>;
  spawn(projectId: string, kind: PtyKind, cols: number, rows: number, onEvent: Channel<PtyEvent>): Promise<number>;
  write(id: number, data: string): Promise<void>;
  resize(id: number, cols: number, rows: number): Promise<void>;
  kill(id: number): Promise<void>;
}

export const bridgeTerminals: TerminalCommands = {
  channel: (onMessage) => channel<PtyEvent>(onMessage),
  spawn: (...a) => terminals.spawn(...a),
  write: (...a) => terminals.write(...a),
  resize: (...a) => terminals.resize(...a),
  kill: (...a) => terminals.kill(...a),
};

export interface TerminalSession {
  /** Keys typed; dropped until the session id is known. */
  write(data: string): void;
  resize(cols: number, rows: number): void;
  /** The terminal went away: its channel is closed and its process ended. */
  stop(): void;
}

/**
 * Starts a session of `kind` at the terminal's size. `output` gets the
 * process's output, the exit line and a failed start's error, in the form the
 * terminal writes; `exited` gets the exit code.
 */
export function startTerminalSession(
  commands: TerminalCommands,
  projectId: string,
  kind: PtyKind['kind'],
  cols: number,
  rows: number,
  output: (text: string) => void,
  exited: (code: number | null) => void,
): TerminalSession {
  let live = true;
  let ended = false;
  let id: number | null = null;
  // A refusal is shown once, not once per key typed while the shell refuses;
  // a write taken ends the run.
  let refusing = false;
  const ch = commands.channel((m) => {
    if (!live) return;
    if (m.type === 'data') output(m.data);
    else {
      ended = true;
      output(exitLine(m.code));
      exited(m.code);
    }
  });
  commands.spawn(projectId, { kind }, cols, rows, ch).then(
    (got) => {
      if (!live) {
        commands.kill(got).catch(() => undefined);
        return;
      }
      id = got;
    },
    (e: unknown) => {
      if (live) output(spawnErrorLine(errorText(e)));
    },
  );
  return {
    write: (data) => {
      if (id === null) return;
      commands.write(id, data).then(
        () => {
          refusing = false;
        },
        (e: unknown) => {
          // After the exit line the keys have nowhere to go, and it says so.
          if (!live || ended || refusing) return;
          refusing = true;
          output(refusedInputLine(errorText(e)));
        },
      );
    },
    resize: (c, r) => {
      if (id !== null) commands.resize(id, c, r).catch(() => undefined);
    },
    stop: () => {
      live = false;
      // The page's table of channels would keep this one (and the terminal
      // its handler holds) for as long as the page lives.
      ch.close();
      if (id !== null) commands.kill(id).catch(() => undefined);
    },
  };
}
