import { describe, expect, it } from 'vitest';
import type { PtyEvent } from '../bridge/commands';
import { Channel } from '../bridge/shell';
import { startTerminalSession, type TerminalCommands } from './terminalSession';

/** Channels and sessions as the shell keeps them; spawns answer when the test says. */
function fakeShell() {
  const open = new Map<number, (m: PtyEvent) => void>();
  const spawns: { id: number; answer: () => void; send: (m: PtyEvent) => void }[] = [];
  const killed: number[] = [];
  // The answers of the next writes: a refusal's sentence, or undefined for a write taken.
  const writes: (string | undefined)[] = [];
  let next = 1;
  const commands: TerminalCommands = {
    channel: (onMessage) => {
      const id = next++;
      open.set(id, onMessage);
      return new Channel<PtyEvent>(id, () => open.delete(id));
    },
    spawn: (_p, _k, _c, _r, ch) =>
      new Promise<number>((resolve) => {
        const id = 100 + spawns.length;
        // The shell posts on the channel for as long as the page keeps it.
        spawns.push({ id, answer: () => resolve(id), send: (m) => open.get(ch.id)?.(m) });
      }),
    write: async () => {
      const answer = writes.shift();
      if (answer) throw new Error(answer);
    },
    resize: async () => undefined,
    kill: async (id) => void killed.push(id),
  };
  return { commands, open, spawns, killed, writes };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('terminal sessions', () => {
  it('a terminal shown and taken away many times leaves no channel open and no process running', async () => {
    const shell = fakeShell();
    const out: string[] = [];
    for (let i = 0; i < 200; i++) {
      const session = startTerminalSession(shell.commands, 'p', i % 2 ? 'shell' : 'theme_dev', 120, 32, (t) => out.push(t), () => undefined);
      // Half the sessions have their id before the terminal goes, half only after.
      if (i % 2) {
        shell.spawns[i]!.answer();
        await settle();
      }
      session.stop();
      shell.spawns[i]!.answer();
      await settle();
      shell.spawns[i]!.send({ type: 'data', data: 'late output' });
    }
    expect(shell.open.size).toBe(0);
    expect(shell.killed.sort((a, b) => a - b)).toEqual(shell.spawns.map((s) => s.id));
    expect(out).toEqual([]);
  });

  it('a running terminal reads its output and exit, and keeps its channel until it goes', async () => {
    const shell = fakeShell();
    const out: string[] = [];
    const codes: (number | null)[] = [];
    const session = startTerminalSession(shell.commands, 'p', 'shell', 80, 24, (t) => out.push(t), (c) => codes.push(c));
    shell.spawns[0]!.answer();
    await settle();
    shell.spawns[0]!.send({ type: 'data', data: 'hello' });
    shell.spawns[0]!.send({ type: 'exit', code: 3 });
    expect(out).toEqual(['hello', '\r\n\x1b[2m[process exited with code 3]\x1b[0m\r\n']);
    expect(codes).toEqual([3]);
    expect(shell.open.size).toBe(1);
    session.stop();
    expect(shell.open.size).toBe(0);
  });

  it('a refused write shows the shell\'s sentence once per run of refusals, and none after the process ended', async () => {
    const backlog = "This terminal hasn't taken the last 1 MiB of input yet. Wait for it to catch up, then try again.";
    const shell = fakeShell();
    const out: string[] = [];
    const session = startTerminalSession(shell.commands, 'p', 'shell', 80, 24, (t) => out.push(t), () => undefined);
    shell.spawns[0]!.answer();
    await settle();
    shell.writes.push(backlog, backlog, backlog, undefined, 'input too large');
    for (const key of ['a', 'b', 'c', 'd', 'e']) session.write(key);
    await settle();
    expect(out).toEqual([`\r\n${backlog}\r\n`, '\r\ninput too large\r\n']);

    out.length = 0;
    shell.spawns[0]!.send({ type: 'exit', code: 0 });
    shell.writes.push('terminal closed');
    session.write('f');
    await settle();
    expect(out).toEqual(['\r\n\x1b[2m[process exited with code 0]\x1b[0m\r\n']);
  });
});
