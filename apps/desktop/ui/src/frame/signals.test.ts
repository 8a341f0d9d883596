import { afterEach, describe, expect, it } from 'vitest';
import { ModalCount, OPEN_ACCOUNT_EVENT, onOpenAccount, openAccount } from './signals';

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

describe('request for the account window', () => {
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it('is the window event quillmark:open-account with the wanted view as its detail', () => {
    const target = new EventTarget();
    (globalThis as { window?: unknown }).window = target;
    const raw: unknown[] = [];
    target.addEventListener(OPEN_ACCOUNT_EVENT, (ev) => raw.push((ev as CustomEvent).detail));
    const heard: (string | null)[] = [];
    const stop = onOpenAccount((view) => heard.push(view));
    openAccount('data');
    openAccount();
    stop();
    openAccount('data');
    expect(OPEN_ACCOUNT_EVENT).toBe('quillmark:open-account');
    expect(raw).toEqual(['data', null, 'data']);
    expect(heard).toEqual(['data', null]);
  });
});
