import { describe, expect, it } from 'vitest';
import { HeldOutput } from './heldOutput';

function output(limit = 100) {
  const got: string[] = [];
  return { got, out: new HeldOutput((d) => got.push(d), limit) };
}

describe('held terminal output', () => {
  it('passes writes straight on until held, then keeps them in order until released', () => {
    const { got, out } = output();
    out.write('a');
    out.hold();
    out.write('b');
    out.write('c');
    expect(got).toEqual(['a']);
    expect(out.held).toBe(2);
    out.release();
    expect(got).toEqual(['a', 'b', 'c']);
    out.write('d');
    expect(got).toEqual(['a', 'b', 'c', 'd']);
    expect(out.held).toBe(0);
  });

  it('passes everything gathered on once past its limit, and keeps holding what follows', () => {
    const { got, out } = output(10);
    out.hold();
    out.write('12345');
    out.write('67890');
    expect(got).toEqual([]);
    out.write('x');
    expect(got).toEqual(['12345', '67890', 'x']);
    out.write('y');
    expect(got).toEqual(['12345', '67890', 'x']);
    out.release();
    expect(got.join('')).toBe('1234567890xy');
  });

  it('releasing with nothing held, or twice, passes nothing twice', () => {
    const { got, out } = output();
    out.release();
    out.hold();
    out.write('z');
    out.release();
    out.release();
    expect(got).toEqual(['z']);
  });
});
