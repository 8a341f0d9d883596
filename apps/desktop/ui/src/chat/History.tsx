import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { Head } from '../bridge/commands';
import { Modal } from '../deploy/Modal';
import { Icon } from '../icons';
import type { ChatSession } from './session';
import { chatAge } from './texts';

const DOUBLE_CLICK_MS = 250;

function RenameField({ head, onDone }: { head: Head; onDone(title: string | null): void }) {
  const [value, setValue] = useState(head.title);
  const finished = useRef(false);
  const finish = (title: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(title);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      finish(null);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      finish(value);
    }
  };
  return (
    <input
      className="chat-input chat-rename"
      aria-label="Chat name"
      autoFocus
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => finish(value)}
    />
  );
}

/** The history button and its popover: open, rename and delete saved chats. */
export function ChatHistory({ session, heads, chatId, busy }: { session: ChatSession; heads: Head[]; chatId: string; busy: boolean }) {
  const [open, setOpen] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<Head | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (clickTimer.current) clearTimeout(clickTimer.current);
    },
    [],
  );

  const close = (refocus: boolean) => {
    setOpen(false);
    setRenaming(null);
    if (refocus) button.current?.focus();
  };

  useEffect(() => {
    if (!open || deleting) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (box.current?.contains(t) || button.current?.contains(t)) return;
      close(false);
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        close(true);
      }
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, deleting]);

  const toggle = () => {
    if (open) return close(false);
    session.refreshList();
    setOpen(true);
  };
  const now = Math.floor(Date.now() / 1000);

  return (
    <span className="chat-history">
      <button
        ref={button}
        type="button"
        className="icon-btn"
        aria-label="Chat history"
        title="Chat history"
        aria-expanded={open}
        onClick={toggle}
      >
        <Icon name="history" size={16} />
      </button>
      {open && (
        <div ref={box} className="chat-popover" role="dialog" aria-label="Chat history">
          {heads.length === 0 ? (
            <p className="chat-muted chat-popover-empty">No saved chats yet.</p>
          ) : (
            <ul className="chat-popover-list">
              {heads.map((h) => {
                const current = h.id === chatId;
                return (
                  <li key={h.id} className="chat-popover-row" aria-current={current ? 'true' : undefined}>
                    {renaming === h.id ? (
                      <RenameField
                        head={h}
                        onDone={(title) => {
                          setRenaming(null);
                          if (title !== null) session.rename(h.id, title, h.title);
                        }}
                      />
                    ) : (
                      <button
                        type="button"
                        className="chat-popover-open"
                        title="Open, or double-click to rename"
                        disabled={busy && !current}
                        onClick={(e) => {
                          // A second click within the double-click time renames instead.
                          if (clickTimer.current) clearTimeout(clickTimer.current);
                          if (e.detail > 1) return;
                          clickTimer.current = setTimeout(() => {
                            clickTimer.current = null;
                            session.openChat(h.id);
                            close(false);
                          }, DOUBLE_CLICK_MS);
                        }}
                        onDoubleClick={(e) => {
                          e.preventDefault();
                          if (clickTimer.current) clearTimeout(clickTimer.current);
                          clickTimer.current = null;
                          setRenaming(h.id);
                        }}
                      >
                        <span className="chat-popover-title">{h.title}</span>
                        <span className="chat-popover-age">{chatAge(h.updatedAt, now)}</span>
                      </button>
                    )}
                    <button
                      type="button"
                      className="icon-btn"
                      aria-label="Delete chat"
                      title="Delete chat"
                      disabled={busy}
                      onClick={() => setDeleting(h)}
                    >
                      <Icon name="trash" size={14} />
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
      {deleting && (
        <Modal label="Delete chat" onEscape={() => setDeleting(null)} className="chat-confirm">
          <p className="chat-confirm-text">Delete “{deleting.title}”? This can't be undone.</p>
          <div className="chat-card-actions">
            <button type="button" className="btn btn-small btn-ghost" data-autofocus onClick={() => setDeleting(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="btn btn-small btn-primary chat-danger"
              onClick={() => {
                const id = deleting.id;
                setDeleting(null);
                session.remove(id);
              }}
            >
              Delete
            </button>
          </div>
        </Modal>
      )}
    </span>
  );
}
