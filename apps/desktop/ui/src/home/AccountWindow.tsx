// The account window: any screen opens it with the quillmark:open-account event.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { account } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { modals, onOpenAccount } from '../frame/signals';
import { Icon } from '../icons';
import { deleteAllowed } from './stores';

/** Listens for the open event while signed in; closed at start. */
export function AccountWindow({ email }: { email: string | null }) {
  const [open, setOpen] = useState(false);
  useEffect(() => onOpenAccount(() => setOpen(true)), []);
  return open ? <AccountDialog email={email} onClose={() => setOpen(false)} /> : null;
}

function AccountDialog({ email, onClose }: { email: string | null; onClose: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState('');

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const unregister = modals.register();
    closeButton.current?.focus();
    // Escape closes even when the focus has left the window (a button that
    // turned disabled while its task ran drops it).
    const escape = (ev: globalThis.KeyboardEvent) => {
      if (ev.key !== 'Escape') return;
      ev.preventDefault();
      onClose();
    };
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('keydown', escape);
      unregister();
      before?.focus?.();
    };
  }, []);

  // Export and delete: one at a time, both buttons off meanwhile.
  const run = async (task: () => Promise<void>, success: string | null) => {
    setBusy(true);
    setNotice(null);
    setError(null);
    try {
      await task();
      if (success) setNotice(success);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const keys = (ev: KeyboardEvent) => {
    if (ev.key !== 'Tab') return;
    const focusable = [
      ...(dialog.current?.querySelectorAll<HTMLElement>('button:not(:disabled), input:not(:disabled)') ?? []),
    ];
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (!first || !last) return;
    if (ev.shiftKey && document.activeElement === first) {
      ev.preventDefault();
      last.focus();
    } else if (!ev.shiftKey && document.activeElement === last) {
      ev.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="modal-backdrop" data-testid="account-window">
      <div
        ref={dialog}
        className="modal account-window"
        role="dialog"
        aria-modal="true"
        aria-labelledby="account-window-title"
        onKeyDown={keys}
      >
        <header className="account-window-head">
          <div>
            <h2 id="account-window-title">Your account</h2>
            {email && <div className="text-secondary">{email}</div>}
          </div>
          <button ref={closeButton} type="button" className="account-close" aria-label="Close" onClick={onClose}>
            <Icon name="x" size={16} />
          </button>
        </header>
        {notice && (
          <div className="notice notice-success" role="status">
            <Icon name="check" size={16} /> {notice}
          </div>
        )}
        {error && (
          <div className="notice notice-danger" role="alert">
            {error}
          </div>
        )}
        <section className="account-row">
          <div>
            <div className="account-row-title">Signed in as {email ?? 'your account'}</div>
            <div className="text-secondary">There's no password: you sign in with a code.</div>
          </div>
          <button
            type="button"
            className="btn btn-secondary btn-small"
            onClick={() => void account.signOut().catch((e: unknown) => setError(errorText(e)))}
          >
            Sign out
          </button>
        </section>
        <section className="account-row">
          <div>
            <div className="account-row-title">Export your data</div>
            <div className="text-secondary">Your account's data is saved to your Downloads folder as a JSON file.</div>
          </div>
          <button
            type="button"
            className="btn btn-secondary btn-small"
            disabled={busy}
            onClick={() => void run(account.exportData, 'Saved to Downloads as quillmark-account.json.')}
          >
            Export
          </button>
        </section>
        <section className="account-danger">
          <div className="account-row-title">Delete your account</div>
          <div className="text-secondary">
            This removes your account on the Quillmark platform and signs you out. Your stores and themes on this computer
            stay as they are.
          </div>
          <div className="account-danger-form">
            {/* A text field, not an e-mail one: a browser strips the spaces around an
                e-mail field's value, and the text goes to the platform as typed. */}
            <input
              type="text"
              inputMode="email"
              autoComplete="off"
              spellCheck={false}
              aria-label="Your email, to confirm"
              placeholder={email ? `Type ${email} to confirm` : 'Type your email to confirm'}
              value={confirm}
              onChange={(e) => setConfirm(e.target.value)}
            />
            <button
              type="button"
              className="btn btn-danger btn-small"
              disabled={!deleteAllowed(confirm, email, busy)}
              onClick={() => void run(() => account.remove(confirm), null)}
            >
              Delete account
            </button>
          </div>
        </section>
      </div>
    </div>
  );
}
