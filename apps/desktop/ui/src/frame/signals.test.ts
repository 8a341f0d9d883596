import { describe, expect, it } from 'vitest';
import { ModalCount } from './signals';

describe('open-modal count', () => {
  it('tells subscribers only when the answer to "is any modal open" changes', () => {
    const m = new ModalCount();
    const seen: boolean[] = [];
    m.subscribe((open) => seen.push(open));
    const a = m.register();
    const b = m.register();
    a();
    a(); // a second close of the same modal counts nothing
    expect(m.open).toBe(true);
    b();
    expect(m.open).toBe(false);
    expect(seen).toEqual([true, false]);
  });
});
