/** Writes text into the terminal and calls `done`, when given, once the terminal has taken it in. */
export type FeedSink = (data: string, done?: () => void) => void;

export interface FeedOptions {
  /** At most this many characters go in per frame (a longer piece still goes whole). */
  slice: number;
  /** More than this many characters waiting go in at once. */
  limit: number;
  /** Runs the function at the next frame; returns a way to cancel it. */
  nextFrame: (fn: () => void) => () => void;
}

/**
 * A terminal's output on its way in. Pieces go in unchanged and in arrival
 * order: straight away while nothing waits, else a slice per frame, the next
 * slice only once the terminal has taken in the last one, so that a flood of
 * output never holds up a frame. While held (its terminal hidden) nothing goes
 * in. Once more than `limit` characters wait (a long hold, or a page whose
 * frames have stopped) they all go in at once: what waits never grows without
 * end.
 */
export class OutputFeed {
  private waiting: string[] = [];
  private head = 0;
  private length = 0;
  private holding = false;
  /** Slices given to the terminal that it has not taken in yet. */
  private inFlight = 0;
  private cancelFrame: (() => void) | null = null;
  private closed = false;

  constructor(
    private readonly sink: FeedSink,
    private readonly options: FeedOptions,
  ) {}

  /** Characters waiting to go in. */
  get waitingLength(): number {
    return this.length;
  }

  write(data: string): void {
    if (this.closed) return;
    if (!this.holding && this.inFlight === 0 && this.head === this.waiting.length) {
      this.feed([data]);
      return;
    }
    this.waiting.push(data);
    this.length += data.length;
    if (this.length > this.options.limit) this.feed(this.take(Infinity));
  }

  hold(): void {
    this.holding = true;
    this.cancel();
  }

  release(): void {
    if (!this.holding) return;
    this.holding = false;
    this.schedule();
  }

  /** Drops what waits and feeds nothing more. */
  close(): void {
    this.closed = true;
    this.cancel();
    this.take(Infinity);
  }

  private cancel(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
  }

  /** The next pieces waiting, up to `slice` characters (at least one piece). */
  private take(slice: number): string[] {
    const pieces: string[] = [];
    let size = 0;
    while (this.head < this.waiting.length) {
      const data = this.waiting[this.head]!;
      if (pieces.length > 0 && size + data.length > slice) break;
      pieces.push(data);
      size += data.length;
      this.head += 1;
    }
    this.length -= size;
    if (this.head === this.waiting.length) {
      this.waiting = [];
      this.head = 0;
    }
    return pieces;
  }

  private feed(pieces: string[]): void {
    if (pieces.length === 0) return;
    this.inFlight += 1;
    pieces.forEach((data, i) => this.sink(data, i === pieces.length - 1 ? () => this.taken() : undefined));
  }

  private taken(): void {
    this.inFlight -= 1;
    this.schedule();
  }

  private schedule(): void {
    if (this.closed || this.holding || this.inFlight > 0 || this.cancelFrame || this.head === this.waiting.length) return;
    this.cancelFrame = this.options.nextFrame(() => {
      this.cancelFrame = null;
      if (!this.closed && !this.holding) this.feed(this.take(this.options.slice));
    });
  }
}
