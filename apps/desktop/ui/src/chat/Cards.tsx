// How each transcript item is drawn. Each row redraws only when its own item
// (or the few flags it reads) changes, so a streamed delta redraws the open
// reply alone.
import { memo, useState, type FormEvent } from 'react';
import type { Decision } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { Icon } from '../icons';
import type { Item, ItemOf } from './items';
import { Markdown } from './Markdown';
import { stepSentence, stepsTitle } from './steps';
import { fixItRequest, pausedText } from './texts';
import { isWaiting } from './waiting';

export interface ShownImage {
  src: string;
  name: string;
}

export interface TimelineActions {
  sendNow(text: string): void;
  viewImage(image: ShownImage): void;
  answer(requestId: string, decision: Decision): void;
  undo(sha: string): void;
  sendFeedback(index: number, reason: string, note: string): Promise<void>;
  dismissFeedback(index: number): void;
}

const jpeg = (b64: string) => `data:image/jpeg;base64,${b64}`;

function UserRow({ item, actions }: { item: ItemOf<'user'>; actions: TimelineActions }) {
  return (
    <div className="chat-user">
      {item.context && (
        <div className="chat-user-context">
          <Icon name="target" size={12} /> {item.context}
        </div>
      )}
      {item.attachments && item.attachments.length > 0 && (
        <div className="chat-user-files">
          {item.attachments.map((a) =>
            a.kind === 'image' && a.thumb ? (
              <button
                key={a.key}
                type="button"
                className="chat-thumb"
                title={a.name}
                disabled={isWaiting(a.thumb)}
                onClick={() => actions.viewImage({ src: a.full ?? a.thumb!, name: a.name })}
              >
                {!isWaiting(a.thumb) && <img src={a.thumb} alt={a.name} decoding="async" />}
              </button>
            ) : (
              <span key={a.key} className="chat-file-chip">
                <Icon name="file" size={12} /> {a.name}
              </span>
            ),
          )}
        </div>
      )}
      {item.text && <div className="chat-user-text selectable">{item.text}</div>}
      {item.steered && <div className="chat-user-steered">Sent while working</div>}
    </div>
  );
}

export const StepsBlock = memo(
  function StepsBlock({ steps, spinning }: { steps: ItemOf<'tool'>[]; spinning: boolean }) {
    const [open, setOpen] = useState(false);
    const failed = steps.filter((s) => s.ok === false).length;
    return (
      <div className="chat-steps">
        <button type="button" className="chat-steps-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {spinning ? <span className="spinner chat-spinner" aria-hidden="true" /> : <Icon name="check" size={14} />}
          <span className="chat-steps-title">{stepsTitle(steps)}</span>
          {failed > 0 && <span className="chat-steps-failed">{failed} didn't work</span>}
          <Icon name={open ? 'chevronDown' : 'chevronRight'} size={12} />
        </button>
        {open && (
          <ul className="chat-steps-list">
            {steps.map((s, i) => {
              const { text, icon } = stepSentence(s.name, s.summary);
              return (
                <li key={`${s.id}-${i}`} data-failed={s.ok === false ? '' : undefined}>
                  <Icon name={icon} size={12} />
                  <span>{text}</span>
                  {s.ok === false && <span className="chat-step-fail">didn't work</span>}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    );
  },
  (a, b) => a.spinning === b.spinning && a.steps.length === b.steps.length && a.steps.every((s, i) => s === b.steps[i]),
);

function approvalGlyph(tool: string): string {
  if (tool === 'Edit' || tool === 'Write' || tool === 'MultiEdit') return '✎';
  if (tool === 'Bash') return '$';
  if (tool === 'Read' || tool === 'Grep' || tool === 'Glob') return '↻';
  return '◆';
}

const first80 = (text: string) => text.split('\n').slice(0, 80);

function ApprovalCard({ item, actions }: { item: ItemOf<'approval'>; actions: TimelineActions }) {
  const hasChange = !!(item.before || item.after);
  const [open, setOpen] = useState(item.answer === null && item.tool === 'Delete');
  return (
    <div className="chat-card chat-approval">
      <div className="chat-card-head">
        <span className="chat-glyph" aria-hidden="true">
          {approvalGlyph(item.tool)}
        </span>
        <span className="chat-card-title">{item.title}</span>
        {item.answer && (
          <span className="chat-badge" data-answer={item.answer}>
            {item.answer === 'allow' ? 'Allowed' : 'Denied'}
          </span>
        )}
      </div>
      {hasChange && (
        <>
          <button type="button" className="link chat-toggle" onClick={() => setOpen((o) => !o)}>
            {open ? 'Hide the change' : 'Show the change'}
          </button>
          {open && (
            <pre className="chat-diff selectable">
              {first80(item.before ?? '').map((l, i) => (
                <div key={`b${i}`} className="chat-diff-del">
                  {`− ${l}`}
                </div>
              ))}
              {first80(item.after ?? '').map((l, i) => (
                <div key={`a${i}`} className="chat-diff-add">
                  {`+ ${l}`}
                </div>
              ))}
            </pre>
          )}
        </>
      )}
      {item.answer === null && (
        <div className="chat-card-actions">
          <button type="button" className="btn btn-small btn-secondary" onClick={() => actions.answer(item.requestId, 'deny')}>
            Deny
          </button>
          <button type="button" className="btn btn-small btn-primary" onClick={() => actions.answer(item.requestId, 'allow')}>
            Allow
          </button>
        </div>
      )}
    </div>
  );
}

function QuestionCard({ item, actions }: { item: ItemOf<'question'>; actions: TimelineActions }) {
  const [typed, setTyped] = useState('');
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const t = typed.trim();
    if (t) actions.answer(item.requestId, { answer: t });
  };
  return (
    <div className="chat-card chat-question">
      <div className="chat-card-title selectable">{item.question}</div>
      {item.answer === null ? (
        <>
          <div className="chat-options">
            {item.options.map((o, i) => (
              <button
                key={i}
                type="button"
                className="chat-option"
                onClick={() => actions.answer(item.requestId, { answer: o.label })}
              >
                <span className="chat-option-label">{o.label}</span>
                {o.description && <span className="chat-option-desc">{o.description}</span>}
              </button>
            ))}
          </div>
          <form className="chat-question-form" onSubmit={submit}>
            <input
              className="chat-input"
              value={typed}
              placeholder="Or describe what you want…"
              aria-label="Or describe what you want…"
              onChange={(e) => setTyped(e.target.value)}
            />
            <button type="submit" className="btn btn-small btn-primary" disabled={typed.trim() === ''}>
              Send
            </button>
          </form>
        </>
      ) : (
        <div className="chat-answered">
          {item.answer === '' ? 'No answer, so Quillmark AI picked one.' : `You chose: ${item.answer}`}
        </div>
      )}
    </div>
  );
}

function BriefCard({ item }: { item: ItemOf<'brief'> }) {
  const b = item.brief;
  return (
    <div className="chat-card chat-brief">
      <div className="chat-card-label">Understood as</div>
      <div className="chat-card-title selectable">{b.goal}</div>
      {b.location !== '' && <div className="chat-brief-where">{b.location}</div>}
      {b.doneWhen.length > 0 && (
        <ul className="chat-brief-list">
          {b.doneWhen.map((d, i) => (
            <li key={i}>{d}</li>
          ))}
        </ul>
      )}
      {b.assumptions.length > 0 && <div className="chat-brief-assumed">Assumed: {b.assumptions.join('; ')}</div>}
    </div>
  );
}

function PlanCard({ item, busy }: { item: ItemOf<'plan'>; busy: boolean }) {
  const done = item.items.filter((p) => p.status === 'done').length;
  const current = busy ? item.items.find((p) => p.status === 'open')?.id : undefined;
  return (
    <div className="chat-card chat-plan">
      <div className="chat-card-head">
        <span className="chat-card-title">Plan</span>
        <span className="chat-plan-count">
          {done} of {item.items.length} done
        </span>
      </div>
      <ul className="chat-plan-list">
        {item.items.map((p) => (
          <li key={p.id} data-status={p.status} aria-current={p.id === current ? 'step' : undefined}>
            <span className="chat-plan-mark" aria-hidden="true">
              {p.status === 'done' ? (
                <Icon name="check" size={12} />
              ) : p.status === 'blocked' ? (
                <Icon name="alert" size={12} />
              ) : (
                <span className="chat-plan-dot" />
              )}
            </span>
            <span className="chat-plan-part">{p.part}</span>
            {p.note && <span className="chat-plan-note">{p.note}</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}

function GlanceCard({ item, busy, actions }: { item: ItemOf<'glance'>; busy: boolean; actions: TimelineActions }) {
  const pictures: [string, string][] = item.phone
    ? [
        ['Desktop', item.after],
        ['Phone', item.phone],
      ]
    : item.before
      ? [
          ['Before', item.before],
          ['After', item.after],
        ]
      : [['After the change', item.after]];
  const lead = item.phone ? 'Checked on a desktop and a phone' : 'Checked in the preview';
  const missing = item.missing ?? [];
  return (
    <div className="chat-card chat-glance">
      {item.verdict === 'done' && (
        <div className="chat-glance-verdict">
          {lead}: {item.phone ? 'no problems found.' : 'it matches what you asked for.'}
        </div>
      )}
      {item.verdict === 'not_done' && missing.length > 0 && (
        <div className="chat-glance-verdict">{lead}: something doesn't look right yet.</div>
      )}
      <div className="chat-glance-pictures">
        {pictures.map(([label, b64]) => (
          <figure key={label}>
            <button
              type="button"
              className="chat-glance-pic"
              disabled={isWaiting(b64)}
              onClick={() => actions.viewImage({ src: jpeg(b64), name: label })}
            >
              {isWaiting(b64) ? (
                <span className="chat-glance-waiting" />
              ) : (
                <img src={jpeg(b64)} alt={label} decoding="async" loading="lazy" />
              )}
            </button>
            <figcaption>{label}</figcaption>
          </figure>
        ))}
      </div>
      {item.verdict === 'not_done' && missing.length > 0 && (
        <>
          <ul className="chat-glance-missing">
            {missing.map((m, i) => (
              <li key={i}>{m}</li>
            ))}
          </ul>
          <button type="button" className="btn btn-small btn-primary" disabled={busy} onClick={() => actions.sendNow(fixItRequest(missing))}>
            Fix it
          </button>
        </>
      )}
    </div>
  );
}

function CheckpointCard({ item, busy, actions }: { item: ItemOf<'checkpoint'>; busy: boolean; actions: TimelineActions }) {
  if (item.undone)
    return (
      <div className="chat-card chat-checkpoint" data-undone="">
        <Icon name="undo" size={14} /> This change was undone
      </div>
    );
  return (
    <div className="chat-card chat-checkpoint">
      <div className="chat-checkpoint-text">
        <div className="chat-card-title">Your theme is updated</div>
        <div className="chat-muted">Saved. You can undo it anytime.</div>
      </div>
      <button type="button" className="btn btn-small btn-secondary" disabled={busy} onClick={() => actions.undo(item.sha)}>
        <Icon name="undo" size={14} /> Undo
      </button>
    </div>
  );
}

export const REASONS: readonly [string, string][] = [
  ['not_what_i_asked', 'Not what I asked for'],
  ['looks_wrong', 'It looks wrong'],
  ['broke_something', 'Something broke'],
  ['changed_my_mind', 'I changed my mind'],
  ['other', 'Something else'],
];

function FeedbackCard({ item, index, actions }: { item: ItemOf<'feedback'>; index: number; actions: TimelineActions }) {
  const [reason, setReason] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (item.sent) return <div className="chat-card chat-feedback">Thanks. This helps us improve Quillmark AI.</div>;
  const send = (e: FormEvent) => {
    e.preventDefault();
    if (!reason || sending) return;
    setSending(true);
    setError(null);
    actions.sendFeedback(index, reason, text).then(
      () => setSending(false),
      (err: unknown) => {
        setSending(false);
        setError(errorText(err));
      },
    );
  };
  return (
    <div className="chat-card chat-feedback">
      <div className="chat-card-head">
        <span className="chat-card-title">What went wrong?</span>
        <span className="ws-header-fill" />
        <button type="button" className="icon-btn" aria-label="Not now" title="Not now" onClick={() => actions.dismissFeedback(index)}>
          <Icon name="x" size={14} />
        </button>
      </div>
      <div className="chat-reasons" role="radiogroup" aria-label="What went wrong?">
        {REASONS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={reason === id}
            className="chat-reason"
            onClick={() => setReason(id)}
          >
            {label}
          </button>
        ))}
      </div>
      {reason && (
        <form className="chat-feedback-form" onSubmit={send}>
          <textarea
            rows={2}
            maxLength={1000}
            value={text}
            placeholder="Anything else? (optional)"
            aria-label="Anything else? (optional)"
            onChange={(e) => setText(e.target.value)}
          />
          <p className="chat-muted">Sends your request, the AI's reply and your note to the Quillmark team. Never your theme files or store data.</p>
          {error && <p className="chat-error">{error}</p>}
          <div className="chat-card-actions">
            <button type="button" className="btn btn-small btn-ghost" onClick={() => actions.dismissFeedback(index)}>
              Not now
            </button>
            <button type="submit" className="btn btn-small btn-primary" disabled={sending}>
              {sending ? 'Sending…' : 'Send'}
            </button>
          </div>
        </form>
      )}
    </div>
  );
}

export interface RowProps {
  item: Item;
  index: number;
  busy: boolean;
  /** Only the latest paused item of an idle chat with no request after it offers "Continue". */
  canContinue: boolean;
  actions: TimelineActions;
}

export const ItemRow = memo(
  function ItemRow({ item, index, busy, canContinue, actions }: RowProps) {
    switch (item.kind) {
      case 'user':
        return <UserRow item={item} actions={actions} />;
      case 'assistant':
        return (
          <div className="chat-reply" data-streaming={item.streaming ? '' : undefined}>
            <Markdown text={item.text} />
          </div>
        );
      case 'tool':
        return <StepsBlock steps={[item]} spinning={false} />;
      case 'approval':
        return <ApprovalCard key={item.requestId} item={item} actions={actions} />;
      case 'question':
        return <QuestionCard item={item} actions={actions} />;
      case 'brief':
        return <BriefCard item={item} />;
      case 'plan':
        return <PlanCard item={item} busy={busy} />;
      case 'glance':
        return <GlanceCard item={item} busy={busy} actions={actions} />;
      case 'note':
        return (
          <div className="chat-note selectable" data-tone={item.tone} role={item.tone === 'danger' ? 'alert' : undefined}>
            {item.text}
          </div>
        );
      case 'paused':
        return (
          <div className="chat-card chat-paused">
            <span className="selectable">{pausedText(item.text)}</span>
            {canContinue && (
              <button type="button" className="btn btn-small btn-primary" onClick={() => actions.sendNow('continue')}>
                Continue
              </button>
            )}
          </div>
        );
      case 'checkpoint':
        return <CheckpointCard item={item} busy={busy} actions={actions} />;
      case 'feedback':
        return <FeedbackCard item={item} index={index} actions={actions} />;
      default:
        return null;
    }
  },
  (a, b) =>
    a.item === b.item &&
    a.index === b.index &&
    a.canContinue === b.canContinue &&
    a.actions === b.actions &&
    // Only the cards that read the busy flag redraw when it flips.
    (a.busy === b.busy || !['plan', 'glance', 'checkpoint'].includes(a.item.kind)),
);
