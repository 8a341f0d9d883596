// Requests that other views put into the chat ("Fix with AI", a section from
// the library, …). A view calls `sendThroughChat`; the workspace switches to
// the agent view and the chat takes the request over: with `send` true it is
// sent as soon as no request runs, with `send` false its text becomes the
// draft. Only the latest request counts: one that arrives while an earlier one
// still waits replaces it.

export interface OutgoingRequest {
  /** Increasing for the page's life; each id is handled once. */
  id: number;
  text: string;
  send: boolean;
}

type Listener = (request: OutgoingRequest) => void;

export class OutgoingRequests {
  private last: OutgoingRequest | null = null;
  private readonly listeners = new Set<Listener>();

  /** The latest request, or null before any. */
  get current(): OutgoingRequest | null {
    return this.last;
  }

  put(text: string, send = true): OutgoingRequest {
    const request = { id: (this.last?.id ?? 0) + 1, text, send };
    this.last = request;
    for (const fn of [...this.listeners]) fn(request);
    return request;
  }

  subscribe(fn: Listener): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }
}

export const outgoing = new OutgoingRequests();

/**
 * Puts a request into the chat of the open project: sent at once when `send`
 * is true (after the running request, if any), else left in the composer as a
 * draft for the merchant to finish.
 */
export function sendThroughChat(text: string, send = true): void {
  outgoing.put(text, send);
}

/**
 * Decides what to do with outside requests: remembers the ids already handled
 * and the one request that waits for the running one to end.
 */
export class OutgoingTaker {
  private handled = 0;
  private waiting: OutgoingRequest | null = null;

  /** A request arrived (or was found on opening): what to do with it now. */
  take(request: OutgoingRequest | null, busy: boolean): { send?: string; draft?: string } {
    if (!request || request.id <= this.handled) return {};
    this.handled = request.id;
    if (!request.send) {
      this.waiting = null;
      return { draft: request.text };
    }
    if (busy) {
      this.waiting = request;
      return {};
    }
    this.waiting = null;
    return { send: request.text };
  }

  /** The chat became idle: the request that waited, if any, goes now. */
  idle(): string | null {
    const w = this.waiting;
    this.waiting = null;
    return w ? w.text : null;
  }

  /** Requests seen before the chat was made are not replayed. */
  skipTo(id: number): void {
    this.handled = Math.max(this.handled, id);
  }
}
