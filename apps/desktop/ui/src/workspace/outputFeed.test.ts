import { describe, expect, it } from 'vitest';
import { OutputFeed } from './outputFeed';

/** A feed into a terminal that takes its slices in only when told, with frames run by hand. */
function harness(slice = 10, limit = 100) {
  const written: string[] = [];
  const unacknowledged: (() => void)[] = [];
  let frames: (() => void)[] = [];
  const feed = new OutputFeed(
    (data, done) => {
      written.push(data);
      if (done) unacknowledged.push(done);
    },
    {
      slice,
      limit,
      nextFrame: (fn) => {
        frames.push(fn);
        return () => (frames = frames.filter((f) => f !== fn));
      },
    },
  );
  return {
    feed,
    written,
    /** The terminal takes in everything it was given. */
    takeIn: () => unacknowledged.splice(0).forEach((done) => done()),
    frame: () => frames.splice(0).forEach((fn) => fn()),
    framesPending: () => frames.length,
  };
}

describe('terminal output feed', () => {
  it('writes straight in while nothing waits; what comes meanwhile goes a slice a frame, each after the last is taken in', () => {
    const t = harness(10);
    t.feed.write('first');
    expect(t.written).toEqual(['first']);
    t.feed.write('aaaa');
    t.feed.write('bbbb');
    t.feed.write('cccc');
    t.feed.write('d'.repeat(25));
    expect(t.written).toEqual(['first']);
    t.frame(); // no frame was asked for before the terminal took the first piece in
    expect(t.written).toEqual(['first']);
    t.takeIn();
    t.frame();
    expect(t.written).toEqual(['first', 'aaaa', 'bbbb']);
    t.frame();
    expect(t.written).toHaveLength(3);
    t.takeIn();
    t.frame();
    t.takeIn();
    t.frame(); // a piece longer than a slice still goes whole, alone
    expect(t.written).toEqual(['first', 'aaaa', 'bbbb', 'cccc', 'd'.repeat(25)]);
    t.takeIn();
    expect(t.framesPending()).toBe(0);
    t.feed.write('again');
    expect(t.written.at(-1)).toBe('again');
  });

  it('feeds nothing while held, and resumes in order when released', () => {
    const t = harness(10);
    t.feed.write('a');
    t.feed.write('b');
    t.feed.hold();
    t.takeIn();
    t.frame();
    t.feed.write('c');
    t.frame();
    expect(t.written).toEqual(['a']);
    expect(t.feed.waitingLength).toBe(2);
    t.feed.release();
    t.frame();
    expect(t.written).toEqual(['a', 'b', 'c']);
  });

  it('lets everything in at once past its limit, held or with frames stopped', () => {
    const held = harness(10, 20);
    held.feed.hold();
    held.feed.write('x'.repeat(15));
    held.feed.write('y'.repeat(15));
    expect(held.written).toEqual(['x'.repeat(15), 'y'.repeat(15)]);
    expect(held.feed.waitingLength).toBe(0);

    const stopped = harness(10, 20);
    stopped.feed.write('1');
    for (let i = 0; i < 5; i++) stopped.feed.write('2345');
    expect(stopped.written).toEqual(['1']);
    stopped.feed.write('6');
    expect(stopped.written.join('')).toBe(`1${'2345'.repeat(5)}6`);
  });

  it('passes every piece on once, in order, whatever the holds, frames and limits', () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const t = harness(40, 300);
    const sent: string[] = [];
    for (let i = 0; i < 2000; i++) {
      const r = random();
      if (r < 0.5) {
        const piece = `${i}:${'z'.repeat(Math.floor(random() * 60))};`;
        sent.push(piece);
        t.feed.write(piece);
      } else if (r < 0.65) t.frame();
      else if (r < 0.8) t.takeIn();
      else if (r < 0.9) t.feed.hold();
      else t.feed.release();
    }
    t.feed.release();
    while (t.feed.waitingLength > 0) {
      t.takeIn();
      t.frame();
    }
    expect(t.written).toEqual(sent);
  });

  it('feeds nothing more once closed', () => {
    const t = harness(10);
    t.feed.write('a');
    t.feed.write('b');
    t.feed.close();
    t.takeIn();
    t.frame();
    t.feed.write('c');
    expect(t.written).toEqual(['a']);
  });
});
