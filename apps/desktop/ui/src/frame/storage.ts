// The page's own keys in local storage. Storage can be full, disabled or
// damaged; every read and write is guarded and a failure is ignored.

export const storageKeys = {
  agentOptions: (projectId: string) => `quillmark:agent-options:${projectId}`,
  lastChat: (projectId: string) => `quillmark:last-chat:${projectId}`,
  chatWidth: 'quillmark:chat-width',
} as const;

function store(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    /* ignored */
  }
}

export function removeKey(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    /* ignored */
  }
}

/** A stored JSON value, or null when absent or unreadable. */
export function readJson<T>(key: string): T | null {
  const text = readText(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}
