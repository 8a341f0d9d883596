import './chat.css';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ClipboardEvent,
  type DragEvent,
} from 'react';
import { agent, onEvent, storeData, type Project, type StoreIdea, type StoreSummary } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { Modal } from '../deploy/Modal';
import { Icon } from '../icons';
import type { SectionContext } from '../preview/sections';
import { addFiles } from './attachments';
import { ItemRow, StepsBlock, type ShownImage, type TimelineActions } from './Cards';
import { Composer, type ComposerHandle } from './Composer';
import { ChatHistory } from './History';
import { levelList, readOptions, turnOptions, writeOptions, type ChatOptions, type LevelChoice } from './options';
import { outgoing } from './outgoing';
import { pagePictures } from './pictures';
import { chatSession } from './session';
import { elapsed, groupRows, workingStatus } from './steps';
import { ideasTitle, starters } from './texts';

export interface ChatProps {
  project: Project;
  context: SectionContext | null;
  onClearContext(): void;
  /** A change was committed: the workspace checks the theme again. */
  onCheckpoint(): void;
  /** An image viewer opened or closed (the native preview parks meanwhile). */
  onOverlay(open: boolean): void;
}

function Working({ items, startedAt }: { items: Parameters<typeof workingStatus>[0]; startedAt: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  return (
    <div className="chat-working" role="status">
      <span className="chat-spark" aria-hidden="true">
        ✦
      </span>
      <span className="chat-working-name">Quillmark AI is working…</span>
      <span className="chat-working-status">{workingStatus(items)}</span>
      <span className="chat-working-time">{elapsed((now - startedAt) / 1000)}</span>
    </div>
  );
}

function ImageViewer({ image, onClose }: { image: ShownImage; onClose(): void }) {
  return (
    <Modal label={image.name} onEscape={onClose} className="chat-viewer">
      <div className="chat-viewer-body" onClick={onClose}>
        <figure onClick={(e) => e.stopPropagation()}>
          <img src={image.src} alt={image.name} />
          <figcaption>{image.name}</figcaption>
        </figure>
        <button type="button" className="icon-btn chat-viewer-close" aria-label="Close image" data-autofocus onClick={onClose}>
          <Icon name="x" size={18} />
        </button>
      </div>
    </Modal>
  );
}

const FIRST_ROWS = 80;
const MORE_ROWS = 150;

/** The store-data card; `link` is the sign-in page the CLI waits on, once it printed it. */
type DataCard = { state: 'ask' | 'connecting' | 'connected'; error: string | null; link?: string } | null;

export function Chat({ project, context, onClearContext, onCheckpoint, onOverlay }: ChatProps) {
  const session = chatSession(project.id);
  const s = useSyncExternalStore(session.subscribe, session.getState);
  const [options, setOptionsState] = useState<ChatOptions>(() => readOptions(project.id));
  const [levels, setLevels] = useState<LevelChoice[]>(() => levelList(null));
  const [summary, setSummary] = useState<StoreSummary | null>(null);
  const [ideas, setIdeas] = useState<StoreIdea[]>([]);
  const [image, setImage] = useState<ShownImage | null>(null);
  const [dropping, setDropping] = useState(false);
  const [card, setCard] = useState<DataCard>(null);
  const composer = useRef<ComposerHandle>(null);
  const end = useRef<HTMLDivElement>(null);
  const timeline = useRef<HTMLDivElement>(null);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  /** The platform's levels are in: the options' level is read against them. */
  const levelsIn = useRef(false);

  session.context = context;
  session.options = () => turnOptions(optionsRef.current);

  // The session's callbacks reach this view while it is shown.
  useEffect(() => {
    session.onCheckpoint = onCheckpoint;
    session.onDraft = () => composer.current?.focus();
    return () => {
      session.onCheckpoint = null;
      session.onDraft = null;
    };
  }, [session, onCheckpoint]);

  // Opening the project: its chat, the store's summary and ideas, the levels.
  useEffect(() => {
    session.open();
    session.outside.skipTo(outgoing.current?.id ?? 0);
    setSummary(null);
    setIdeas([]);
    let live = true;
    agent.storeSummary(project.id).then(
      (v) => live && setSummary(v),
      () => undefined,
    );
    agent.storeIdeas(project.id).then(
      (v) => live && setIdeas(Array.isArray(v) ? v : []),
      () => undefined,
    );
    levelsIn.current = false;
    agent.levels().then(
      (v) => {
        if (!live) return;
        const list = levelList(Array.isArray(v) ? v : null);
        setLevels(list);
        levelsIn.current = true;
        // A stored level that only the platform offers is read again against its list.
        const aiModel = readOptions(project.id, list).aiModel;
        if (aiModel !== optionsRef.current.aiModel) {
          optionsRef.current = { ...optionsRef.current, aiModel };
          setOptionsState(optionsRef.current);
        }
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [session, project.id]);

  // Requests from other views.
  useEffect(() => outgoing.subscribe((r) => session.takeOutside(r)), [session]);

  // The store-data card.
  useEffect(() => {
    const show = (store: unknown) => {
      if (project.storeDomain === null) return;
      if (typeof store === 'string' && store !== project.storeDomain) return;
      setCard({ state: 'ask', error: null });
    };
    // The page the merchant approves in, shown at once beside the wait: the
    // browser may not have opened, or the page been closed.
    const link = (p: { store?: unknown; url?: unknown } | null) => {
      if (project.storeDomain === null || p?.store !== project.storeDomain || typeof p.url !== 'string') return;
      const url = p.url;
      setCard((c) => (c?.state === 'connecting' && c.link === undefined ? { ...c, link: url } : c));
    };
    let live = true;
    const stops: (() => void)[] = [];
    const keep = (u: () => void) => (live ? stops.push(u) : u());
    onEvent('store-data:needed', (p) => show(p?.store)).then(keep, () => undefined);
    onEvent('store-data:link', link).then(keep, () => undefined);
    return () => {
      live = false;
      for (const u of stops) u();
    };
  }, [project.storeDomain]);
  const [linkCopied, setLinkCopied] = useState(false);
  useEffect(() => {
    if (!linkCopied) return;
    const t = setTimeout(() => setLinkCopied(false), 1500);
    return () => clearTimeout(t);
  }, [linkCopied]);

  const connectData = () => {
    const store = project.storeDomain;
    if (!store) return;
    setCard({ state: 'connecting', error: null });
    storeData.connect(store).then(
      () => {
        setCard({ state: 'connected', error: null });
        void session
          .steerOrSend('Store data is connected now. Carry on with my request using it.')
          .catch(() => undefined);
      },
      (e: unknown) => setCard({ state: 'ask', error: errorText(e) }),
    );
  };

  useEffect(() => onOverlay(image !== null), [image, onOverlay]);
  useEffect(() => () => onOverlay(false), [onOverlay]);

  // The end of the timeline stays in view.
  useLayoutEffect(() => {
    end.current?.scrollIntoView({ block: 'end' });
  }, [s.items, s.busy]);

  // And when the window (or the composer) makes the timeline smaller, unless
  // the merchant had scrolled back to read.
  useEffect(() => {
    const box = timeline.current;
    if (!box || typeof ResizeObserver === 'undefined') return;
    let atEnd = true;
    const onScroll = () => {
      atEnd = box.scrollHeight - box.scrollTop - box.clientHeight < 24;
    };
    const resized = new ResizeObserver(() => {
      if (atEnd) end.current?.scrollIntoView({ block: 'end' });
    });
    box.addEventListener('scroll', onScroll, { passive: true });
    resized.observe(box);
    return () => {
      resized.disconnect();
      box.removeEventListener('scroll', onScroll);
    };
  }, []);

  const setOptions = (patch: Partial<ChatOptions>) => {
    const next = { ...optionsRef.current, ...patch };
    setOptionsState(next);
    writeOptions(project.id, next, !levelsIn.current && patch.aiModel === undefined);
  };

  const actions = useMemo<TimelineActions>(
    () => ({
      sendNow: (text) => session.send({ text, attachments: [] }),
      viewImage: setImage,
      answer: (id, d) => session.answer(id, d),
      undo: (sha) => session.undo(sha),
      sendFeedback: (i, reason, note) => session.sendFeedback(i, reason, note),
      dismissFeedback: (i) => session.dismissFeedback(i),
    }),
    [session],
  );

  const files = useCallback(
    (list: File[]) => {
      void addFiles(
        list,
        () => session.state.pending.length,
        (a) => session.setPending((p) => [...p, a]),
        (text) => session.addNote('warning', text),
        pagePictures,
      ).then(() => composer.current?.focus());
    },
    [session],
  );

  const onPaste = (e: ClipboardEvent) => {
    const list = Array.from(e.clipboardData?.files ?? []);
    if (list.length === 0) return;
    e.preventDefault();
    files(list);
  };
  const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
  const onDragOver = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    if (!s.busy) setDropping(true);
  };
  const onDragLeave = (e: DragEvent) => {
    if (e.currentTarget.contains(e.relatedTarget as Node | null)) return;
    setDropping(false);
  };
  const onDrop = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    setDropping(false);
    if (!s.busy) files(Array.from(e.dataTransfer.files));
  };

  const rows = useMemo(() => groupRows(s.items), [s.items]);

  // A long chat that has just been read paints its last rows first; the
  // earlier ones follow a batch per frame, out of sight above them.
  const [from, setFrom] = useState(0);
  const [wasLoading, setWasLoading] = useState(s.loading);
  if (wasLoading !== s.loading) {
    setWasLoading(s.loading);
    if (!s.loading) setFrom(Math.max(0, rows.length - FIRST_ROWS));
  }
  useEffect(() => {
    if (from === 0) return;
    const frame = requestAnimationFrame(() => setFrom((f) => Math.max(0, f - MORE_ROWS)));
    return () => cancelAnimationFrame(frame);
  }, [from]);
  const shownRows = from > 0 ? rows.slice(from) : rows;
  const lastPaused = useMemo(() => {
    for (let i = s.items.length - 1; i >= 0; i--) {
      const k = s.items[i]!.kind;
      if (k === 'user') return -1;
      if (k === 'paused') return i;
    }
    return -1;
  }, [s.items]);
  const lastRow = rows[rows.length - 1];
  const pick = (text: string) => {
    session.setDraft(text);
    composer.current?.focus();
  };

  return (
    <div
      className="chat"
      data-busy={s.busy ? '' : undefined}
      data-dropping={dropping ? '' : undefined}
      onPaste={onPaste}
      onDragOver={onDragOver}
      onDragEnter={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <header className="chat-header">
        <span className="chat-mark" data-busy={s.busy ? '' : undefined} aria-hidden="true">
          ✦
        </span>
        <span className="chat-name">Quillmark AI</span>
        <span className="ws-header-fill" />
        <ChatHistory session={session} heads={s.heads} chatId={s.chatId} busy={s.busy} />
        <button
          type="button"
          className="btn btn-small btn-ghost"
          disabled={s.busy}
          onClick={() => {
            session.newChat();
            composer.current?.focus();
          }}
        >
          <Icon name="plus" size={14} /> New chat
        </button>
      </header>
      <div className="chat-timeline" data-testid="chat-timeline" ref={timeline}>
        {s.loading ? null : s.items.length === 0 && !s.busy ? (
          <div className="chat-welcome">
            <h2 className="chat-welcome-title">Describe a change. See it live.</h2>
            <p className="chat-muted">
              Quillmark AI edits your theme and shows it in the preview. Nothing reaches your store until you publish.
            </p>
            {ideas.length > 0 ? (
              <>
                <div className="chat-card-label">{ideasTitle(summary, project.name)}</div>
                <div className="chat-starters">
                  {ideas.map((idea, i) => (
                    <button key={i} type="button" className="chat-starter" title={idea.prompt} onClick={() => pick(idea.prompt)}>
                      <span className="chat-option-label">{idea.title}</span>
                      <span className="chat-option-desc">{idea.why}</span>
                    </button>
                  ))}
                </div>
              </>
            ) : (
              <div className="chat-starters">
                {starters(summary, project.name).map((st) => (
                  <button key={st.title} type="button" className="chat-starter" onClick={() => pick(st.prompt)}>
                    <span className="chat-option-label">{st.title}</span>
                  </button>
                ))}
              </div>
            )}
            <p className="chat-muted">Pick one to start a draft, or write your own below.</p>
          </div>
        ) : (
          shownRows.map((row) =>
            'steps' in row ? (
              <StepsBlock
                key={row.index}
                steps={row.steps}
                spinning={s.busy && row === lastRow && row.steps.some((st) => st.ok === null)}
              />
            ) : (
              <ItemRow
                key={row.index}
                item={row.item}
                index={row.index}
                busy={s.busy}
                canContinue={!s.busy && row.index === lastPaused}
                actions={actions}
              />
            ),
          )
        )}
        {s.busy && <Working items={s.items} startedAt={s.startedAt} />}
        <div ref={end} />
      </div>
      {card && (
        <div className="chat-card chat-data-card" data-state={card.state}>
          {card.state === 'connected' ? (
            <>
              <div className="chat-card-title">Store data connected</div>
              <p className="chat-muted">Quillmark AI carries on with your request using your real products and pages.</p>
              <div className="chat-card-actions">
                <button type="button" className="btn btn-small btn-primary" onClick={() => setCard(null)}>
                  Done
                </button>
              </div>
            </>
          ) : (
            <>
              <div className="chat-card-title">Let Quillmark AI read your store data?</div>
              <p className="chat-muted">
                Products, collections, pages, menus, metafields and the last 60 days of orders, read-only. Shopify asks you to approve it in
                your browser. What the AI reads is sent to the AI model, like your theme files.
              </p>
              {card.error && <p className="chat-error">{card.error}</p>}
              {card.state === 'connecting' && (
                <p className="chat-muted">
                  <span className="spinner chat-spinner" aria-hidden="true" /> Approve it in the browser window that opened…
                </p>
              )}
              {card.state === 'connecting' && card.link !== undefined && (
                <div className="chat-data-link" data-testid="store-data-link">
                  <code title={card.link}>{card.link}</code>
                  <button
                    type="button"
                    className="btn btn-small btn-ghost"
                    onClick={() => {
                      const url = card.link!;
                      navigator.clipboard?.writeText(url).then(() => setLinkCopied(true), () => undefined);
                    }}
                  >
                    <Icon name={linkCopied ? 'check' : 'copy'} size={12} /> {linkCopied ? 'Copied' : 'Copy link'}
                  </button>
                </div>
              )}
              <div className="chat-card-actions">
                <button type="button" className="btn btn-small btn-ghost" disabled={card.state === 'connecting'} onClick={() => setCard(null)}>
                  Not now
                </button>
                {card.state === 'ask' && (
                  <button type="button" className="btn btn-small btn-primary" onClick={connectData}>
                    Connect store data
                  </button>
                )}
              </div>
            </>
          )}
        </div>
      )}
      <Composer
        ref={composer}
        draft={s.draft}
        setDraft={(t) => session.setDraft(t)}
        pending={s.pending}
        removePending={(key) => session.setPending((p) => p.filter((a) => a.key !== key))}
        queue={s.queue}
        busy={s.busy}
        context={context}
        onClearContext={onClearContext}
        options={options}
        setOptions={setOptions}
        levels={levels}
        onSend={() => session.send()}
        onStop={() => session.stop()}
        onSteer={(id) => void session.steerQueued(id).catch(() => undefined)}
        onRemoveQueued={(id) => session.removeQueued(id)}
        onFiles={files}
        viewImage={setImage}
      />
      {dropping && (
        <div className="chat-drop" aria-hidden="true">
          <Icon name="paperclip" size={20} /> Drop to attach
        </div>
      )}
      {image && <ImageViewer image={image} onClose={() => setImage(null)} />}
    </div>
  );
}
