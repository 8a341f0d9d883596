// Scripts what the model says in one request, in the order the engine asks:
// the decision whether the request's direction is open (answered "no"), the
// brief, then one reply per step. Each reply is a stream of the fake
// platform's /ai/chat: optional text deltas, then the final message with its
// tool calls.
import fs from 'node:fs';
import type { FakePlatform } from './platform';

export type Piece = { json: unknown } | { pauseMs: number } | { stall: true } | string;

export interface Reply {
  pieces: Piece[];
  end?: 'finish' | 'close' | 'stall';
}

export type Call = [name: string, args: Record<string, unknown>];

/** One step's reply: `text` streamed in `chunks` deltas, then the message with its calls. */
export function say(text: string, calls: Call[] = [], options: { chunks?: number; pauseMs?: number } = {}): Reply {
  const message: Record<string, unknown> = { role: 'assistant', content: text };
  if (calls.length > 0) {
    message.tool_calls = calls.map(([name, args], i) => ({
      id: `call_${name}_${i + 1}`,
      type: 'function',
      function: { name, arguments: JSON.stringify(args) },
    }));
  }
  const pieces: Piece[] = [];
  const chunks = Math.max(1, options.chunks ?? 1);
  if (text !== '') {
    const size = Math.ceil(text.length / chunks);
    for (let i = 0; i < text.length; i += size) {
      pieces.push({ json: { type: 'delta', text: text.slice(i, i + size) } });
      if (options.pauseMs) pieces.push({ pauseMs: options.pauseMs });
    }
  }
  pieces.push({ json: { type: 'done', message, finishReason: 'stop', usage: null } });
  return { pieces };
}

/** A reply that starts streaming `text` and then holds the stream open. */
export function stallAfter(text: string): Reply {
  return { pieces: [{ json: { type: 'delta', text } }, { stall: true }], end: 'stall' };
}

export interface Brief {
  goal: string;
  location?: string;
  doneWhen?: string[];
  assumptions?: string[];
}

export class Model {
  constructor(private readonly platform: FakePlatform) {}

  /**
   * Queues the replies of one request: the decision, the brief, then each
   * step. Resolves with the fake's numbers of the steps' replies, for `waitFor`.
   */
  async turn(brief: Brief, steps: Reply[]): Promise<number[]> {
    await this.platform.control('POST', '/__fake/script', {
      method: 'POST',
      path: '/ai/decide',
      status: 200,
      json: { answers: { open: { noul: 0.1 } } },
    });
    const args = {
      kind: 'change',
      goal: brief.goal,
      where: brief.location ?? '',
      done_when: brief.doneWhen ?? [],
      assumptions: brief.assumptions ?? [],
    };
    await this.queue(say('', [['write_brief', args]]));
    const numbers: number[] = [];
    for (const step of steps) numbers.push(await this.queue(step));
    return numbers;
  }

  /** Posts, in order, the control calls of a script file ({posts: [{path, body}]}) holding a whole exchange. */
  async script(file: string): Promise<void> {
    const { posts } = JSON.parse(fs.readFileSync(file, 'utf8')) as { posts: { path: string; body: unknown }[] };
    for (const post of posts) await this.platform.control('POST', post.path, post.body);
  }

  /** Queues one more /ai/chat reply (for a later step or a check); resolves with its number. */
  async queue(reply: Reply): Promise<number> {
    return (await this.platform.control<{ reply: number }>('POST', '/__fake/ai/chat', reply)).reply;
  }

  /** The bodies of every /ai/chat request so far. */
  async chats(): Promise<Record<string, unknown>[]> {
    return (await this.platform.requests('/ai/chat')).map((r) => r.json as Record<string, unknown>);
  }

  /** The latest user message of each step request that carried tools the merchant's request runs with. */
  async lastUserMessages(): Promise<unknown[]> {
    return (await this.chats())
      .filter((b) => b.toolChoice === undefined)
      .map((b) => {
        const messages = b.messages as { role: string; content: unknown }[];
        return messages.filter((m) => m.role === 'user').pop()?.content;
      });
  }

  /**
   * Waits until the stream that serves queued reply `reply` (a number `turn`
   * or `queue` gave) is stalled, closed by the program, or over (closed or
   * finished); without `reply`, the latest stream. Name the reply whenever
   * the program may start another request meanwhile (after a stop, or once a
   * step ends): by the time this arrives "the latest" may be that one. The
   * bound is a safety net for a loaded two-core machine, not a timing.
   */
  waitFor(until: 'stalled' | 'closed' | 'over', reply?: number, timeoutMs = 30_000): Promise<{ ok: boolean }> {
    return this.platform.control('POST', '/__fake/ai/wait', { until, reply, timeoutMs });
  }
}
