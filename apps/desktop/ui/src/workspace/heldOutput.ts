/**
 * The output of a terminal while it holds it: kept in arrival order and passed
 * on, whole and in order, when released, or as soon as more than `limit`
 * characters have gathered (so that holding never grows without end).
 */
export class HeldOutput {
  private chunks: string[] = [];
  private length = 0;
  private holding = false;

  constructor(
    private readonly sink: (data: string) => void,
    private readonly limit: number,
  ) {}

  get held(): number {
    return this.length;
  }

  hold(): void {
    this.holding = true;
  }

  release(): void {
    this.holding = false;
    this.pass();
  }

  write(data: string): void {
    if (!this.holding) {
      this.sink(data);
      return;
    }
    this.chunks.push(data);
    this.length += data.length;
    if (this.length > this.limit) this.pass();
  }

  private pass(): void {
    const chunks = this.chunks;
    this.chunks = [];
    this.length = 0;
    for (const data of chunks) this.sink(data);
  }
}
