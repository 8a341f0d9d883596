import { describe, expect, it } from 'vitest';
import { OutgoingRequests, OutgoingTaker } from './outgoing';

describe('requests from other views', () => {
  it('numbers requests and tells every listener', () => {
    const hub = new OutgoingRequests();
    const heard: number[] = [];
    const stop = hub.subscribe((r) => heard.push(r.id));
    hub.put('a');
    hub.put('b', false);
    stop();
    hub.put('c');
    expect(heard).toEqual([1, 2]);
    expect(hub.current).toEqual({ id: 3, text: 'c', send: true });
  });

  it('sends at once when idle, fills the draft for send false, and handles each id once', () => {
    const t = new OutgoingTaker();
    const r = { id: 1, text: 'Fix it', send: true };
    expect(t.take(r, false)).toEqual({ send: 'Fix it' });
    expect(t.take(r, false)).toEqual({});
    expect(t.take({ id: 2, text: 'Add a banner', send: false }, true)).toEqual({ draft: 'Add a banner' });
  });

  it('keeps only the latest request that waits for the running one', () => {
    const t = new OutgoingTaker();
    expect(t.take({ id: 1, text: 'first', send: true }, true)).toEqual({});
    expect(t.take({ id: 2, text: 'second', send: true }, true)).toEqual({});
    expect(t.idle()).toBe('second');
    expect(t.idle()).toBeNull();
  });

  it('does not replay a request made before the chat was', () => {
    const t = new OutgoingTaker();
    t.skipTo(4);
    expect(t.take({ id: 4, text: 'old', send: true }, false)).toEqual({});
    expect(t.take({ id: 5, text: 'new', send: true }, false)).toEqual({ send: 'new' });
  });
});
