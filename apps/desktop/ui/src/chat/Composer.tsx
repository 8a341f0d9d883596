import { forwardRef, useImperativeHandle, useRef, type ChangeEvent, type KeyboardEvent } from 'react';
import { Icon } from '../icons';
import type { SectionContext } from '../preview/sections';
import { ACCEPT, MAX_FILES, type PendingAttachment } from './attachments';
import { MODES, shownLevel, type ChatOptions, type LevelChoice, type Mode } from './options';
import type { QueuedMessage } from './session';
import type { ShownImage } from './Cards';

export const QUICK_CHIPS: readonly [string, string][] = [
  ['Change the text', 'Change the text to: '],
  ['Change colors', 'Change the colors to '],
  ['Change the layout', 'Change the layout so that '],
  ['Change the image', 'Change the image to '],
  ['Hide on mobile', 'Hide this section on mobile.'],
  ['Remove it', 'Remove this section from the page.'],
];

export function queueLabel(q: QueuedMessage): string {
  if (q.text !== '') return q.text;
  const n = q.attached.length;
  return `${n} attachment${n === 1 ? '' : 's'}`;
}

export interface ComposerHandle {
  /** Focuses the field with the caret at the end. */
  focus(): void;
}

export interface ComposerProps {
  draft: string;
  setDraft(text: string): void;
  pending: PendingAttachment[];
  removePending(key: string): void;
  queue: QueuedMessage[];
  busy: boolean;
  context: SectionContext | null;
  onClearContext(): void;
  options: ChatOptions;
  setOptions(patch: Partial<ChatOptions>): void;
  levels: LevelChoice[];
  onSend(): void;
  onStop(): void;
  onSteer(id: string): void;
  onRemoveQueued(id: string): void;
  onFiles(files: File[]): void;
  viewImage(image: ShownImage): void;
}

export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(p, ref) {
  const field = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const focusEnd = () => {
    const el = field.current;
    if (!el) return;
    el.focus();
    const end = el.value.length;
    el.setSelectionRange(end, end);
  };
  useImperativeHandle(ref, () => ({ focus: () => requestAnimationFrame(focusEnd) }), []);

  const blank = p.draft.trim() === '';
  const hasPending = p.pending.length > 0;
  const level = shownLevel(p.levels, p.options.aiModel);
  const mode = MODES.find((m) => m.value === p.options.permissions) ?? MODES[0]!;

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    p.onSend();
  };
  const chip = (text: string) => {
    p.setDraft(text);
    requestAnimationFrame(focusEnd);
  };
  const chosen = (e: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(e.target.files ?? []);
    e.target.value = '';
    if (files.length > 0) p.onFiles(files);
  };

  return (
    <div className="chat-composer">
      {p.busy && p.queue.length > 0 && (
        <ul className="chat-queue" aria-label="Queued messages">
          {p.queue.map((q) => {
            const attached = q.attached.length > 0;
            return (
              <li key={q.id} className="chat-queue-row">
                <span className="chat-queue-text">{queueLabel(q)}</span>
                <button
                  type="button"
                  className="btn btn-small btn-ghost"
                  disabled={attached}
                  title={attached ? 'Messages with attachments wait for the next request' : "Send into the request that's running now"}
                  onClick={() => p.onSteer(q.id)}
                >
                  Send now
                </button>
                <button
                  type="button"
                  className="icon-btn"
                  aria-label="Remove from queue"
                  title="Remove from queue"
                  onClick={() => p.onRemoveQueued(q.id)}
                >
                  <Icon name="x" size={12} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {p.context && (
        <div className="chat-context">
          <Icon name="target" size={12} />
          <span className="chat-context-label">Editing: {p.context.label}</span>
          <button
            type="button"
            className="icon-btn"
            aria-label="Remove section context"
            title="Remove section context"
            onClick={p.onClearContext}
          >
            <Icon name="x" size={12} />
          </button>
        </div>
      )}
      {p.context && blank && !p.busy && (
        <div className="chat-chips">
          {QUICK_CHIPS.map(([label, text]) => (
            <button key={label} type="button" className="chat-chip" onClick={() => chip(text)}>
              {label}
            </button>
          ))}
        </div>
      )}
      {hasPending && (
        <div className="chat-pending">
          {p.pending.map((a) => (
            <span key={a.key} className="chat-pending-chip">
              {a.kind === 'image' && a.thumb ? (
                <button
                  type="button"
                  className="chat-thumb chat-thumb-small"
                  title={a.name}
                  onClick={() =>
                    p.viewImage({
                      src: a.preview ? `data:image/jpeg;base64,${a.preview}` : `data:${a.mime};base64,${a.data}`,
                      name: a.name,
                    })
                  }
                >
                  <img src={a.thumb} alt={a.name} decoding="async" />
                </button>
              ) : (
                <Icon name="file" size={12} />
              )}
              <span className="chat-pending-name">{a.name}</span>
              <button
                type="button"
                className="icon-btn"
                aria-label={`Remove ${a.name}`}
                title={`Remove ${a.name}`}
                onClick={() => p.removePending(a.key)}
              >
                <Icon name="x" size={12} />
              </button>
            </span>
          ))}
        </div>
      )}
      <textarea
        ref={field}
        className="chat-field"
        rows={2}
        value={p.draft}
        aria-label="Message"
        placeholder={
          p.busy ? "Add a message… it's sent when this finishes" : p.context ? 'Ask about this section…' : 'Ask for a change…'
        }
        onChange={(e) => p.setDraft(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="chat-composer-bar">
        <button
          type="button"
          className="icon-btn"
          aria-label="Attach images or files"
          title="Attach images or files (or paste / drop them)"
          disabled={p.busy || p.pending.length >= MAX_FILES}
          onClick={() => chooser.current?.click()}
        >
          <Icon name="paperclip" size={16} />
        </button>
        <input ref={chooser} type="file" multiple accept={ACCEPT} hidden onChange={chosen} data-testid="chat-file-input" />
        <select
          className="toolbar-select chat-select"
          aria-label="AI level"
          title={level.hint}
          value={level.id}
          disabled={p.busy}
          onChange={(e) => p.setOptions({ aiModel: e.target.value, aiEffort: 'low' })}
        >
          {p.levels.map((l) => (
            <option key={l.id} value={l.id}>
              {l.label}
            </option>
          ))}
        </select>
        <select
          className="toolbar-select chat-select"
          aria-label="Mode"
          title={mode.hint}
          value={mode.value}
          disabled={p.busy}
          onChange={(e) => p.setOptions({ permissions: e.target.value as Mode })}
        >
          {MODES.map((m) => (
            <option key={m.value} value={m.value}>
              {m.label}
            </option>
          ))}
        </select>
        <span className="ws-header-fill" />
        {p.busy ? (
          <>
            {(!blank || hasPending) && (
              <button
                type="button"
                className="btn btn-small btn-secondary"
                title="Add to queue: sent when this request finishes (Enter)"
                onClick={p.onSend}
              >
                Add to queue
              </button>
            )}
            <button type="button" className="btn btn-small btn-secondary" onClick={p.onStop}>
              Stop
            </button>
          </>
        ) : (
          <button type="button" className="btn btn-small btn-primary" title="Send (Enter)" disabled={blank && !hasPending} onClick={p.onSend}>
            <Icon name="arrowUp" size={14} /> Send
          </button>
        )}
      </div>
    </div>
  );
});
