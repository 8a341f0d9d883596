// Signals between parts of the page that do not go through the shell.

/** Any screen may ask for the account window, optionally at a view ("data"). */
export const OPEN_ACCOUNT_EVENT = 'quillmark:open-account';

export function openAccount(view?: 'data'): void {
  window.dispatchEvent(new CustomEvent(OPEN_ACCOUNT_EVENT, { detail: view ?? null }));
}

export function onOpenAccount(handler: (view: string | null) => void): () => void {
  const listener = (ev: Event) => handler((ev as CustomEvent<unknown>).detail as string | null);
  window.addEventListener(OPEN_ACCOUNT_EVENT, listener);
  return () => window.removeEventListener(OPEN_ACCOUNT_EVENT, listener);
}

/**
 * The count of open modals. A modal registers while it is open; subscribers
 * learn whether any is open (the workspace parks the native preview then).
 */
export class ModalCount {
  private count = 0;
  private readonly subscribers = new Set<(open: boolean) => void>();

  get open(): boolean {
    return this.count > 0;
  }

  /** Registers one open modal; the returned function unregisters it (once). */
  register(): () => void {
    this.change(+1);
    let live = true;
    return () => {
      if (!live) return;
      live = false;
      this.change(-1);
    };
  }

  subscribe(fn: (open: boolean) => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  private change(by: number): void {
    const before = this.open;
    this.count += by;
    if (this.open !== before) for (const fn of [...this.subscribers]) fn(this.open);
  }
}

export const modals = new ModalCount();
