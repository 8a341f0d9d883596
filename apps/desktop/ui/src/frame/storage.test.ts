import { afterEach, describe, expect, it } from 'vitest';
import { readJson, readText, removeKey, storageKeys, writeJson, writeText } from './storage';

function install(storage: unknown) {
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true });
}

afterEach(() => {
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

describe('local storage', () => {
  it('names the keys the page keeps', () => {
    expect(storageKeys.agentOptions('p1')).toBe('quillmark:agent-options:p1');
    expect(storageKeys.lastChat('p1')).toBe('quillmark:last-chat:p1');
    expect(storageKeys.chatWidth).toBe('quillmark:chat-width');
  });

  it('reads back what it wrote, and a damaged value as nothing', () => {
    const map = new Map<string, string>();
    install({
      getItem: (k: string) => map.get(k) ?? null,
      setItem: (k: string, v: string) => map.set(k, v),
      removeItem: (k: string) => map.delete(k),
    });
    writeJson(storageKeys.agentOptions('p1'), { aiModel: 'm', aiEffort: null, permissions: 'auto' });
    expect(readJson(storageKeys.agentOptions('p1'))).toEqual({ aiModel: 'm', aiEffort: null, permissions: 'auto' });
    writeText(storageKeys.chatWidth, '{not json');
    expect(readJson(storageKeys.chatWidth)).toBeNull();
    removeKey(storageKeys.chatWidth);
    expect(readText(storageKeys.chatWidth)).toBeNull();
  });

  it('ignores a storage that refuses every call, and one that is missing', () => {
    const refuse = () => {
      throw new Error('QuotaExceededError');
    };
    install({ getItem: refuse, setItem: refuse, removeItem: refuse });
    expect(() => writeText('k', 'v')).not.toThrow();
    expect(() => removeKey('k')).not.toThrow();
    expect(readText('k')).toBeNull();
    Object.defineProperty(globalThis, 'localStorage', {
      get: refuse,
      configurable: true,
    });
    expect(readJson('k')).toBeNull();
    expect(() => writeJson('k', 1)).not.toThrow();
  });
});
