import './workspace.css';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent } from 'react';
import { onEvent, setup, theme, preview, type Project, type SectionsOutline } from '../bridge/commands';
import { useDeploy } from '../deploy/useDeploy';
import { modals } from '../frame/signals';
import { Icon, type IconName } from '../icons';
import { WindowButtons, dragWindow } from '../WindowButtons';
import { useNativePreview, type Device } from '../preview/nativeView';
import { PreviewPanel } from '../preview/PreviewPanel';
import { isHomePath } from '../preview/routes';
import { findSection, parsePick, sectionContext, sectionLabels, type SectionContext } from '../preview/sections';
import { Chat } from '../chat/Chat';
import { outgoing, sendThroughChat } from '../chat/outgoing';
import { HealthView } from '../health/HealthView';
import { HistoryView } from '../history/HistoryView';
import { LibraryView } from '../library/LibraryView';
import { NotesView } from '../notes/NotesView';
import { TerminalView } from './Terminal';
import {
  clampChatWidth,
  DEFAULT_CHAT_WIDTH,
  emptyHealth,
  healthChecks,
  healthPill,
  previewStatus,
  projectMark,
  RAIL,
  railActive,
  railClick,
  readChatWidth,
  resizerStep,
  storeChatWidth,
  type Health,
  type RailId,
  type View,
} from './frame';

const RAIL_ICONS: Record<RailId, IconName> = {
  agent: 'sparkles',
  sections: 'layers',
  history: 'history',
  check: 'gauge',
  notes: 'notebook',
};

const RESTART_DELAY_MS = 1200;
const THUMBNAIL_DELAY_MS = 3000;

export interface WorkspaceProps {
  project: Project;
  platform: string;
  onClose: () => void;
  onConnect: () => void;
}

/** The screen of one open project. */
export function Workspace({ project, platform, onClose, onConnect }: WorkspaceProps) {
  const hasStore = project.storeDomain !== null;
  const [view, setView] = useState<View>('agent');
  const [libraryOpen, setLibraryOpen] = useState(false);
  const [panelTab, setPanelTab] = useState<'theme_dev' | 'shell'>('theme_dev');
  const [panelOpen, setPanelOpen] = useState(false);
  const [devRunning, setDevRunning] = useState(hasStore);
  const [needsPassword, setNeedsPassword] = useState(false);
  const [devRun, setDevRun] = useState(0);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  // Theme dev starts once the page hears its events: an address or a prompt it
  // prints before then would be lost, and the host keeps no copy.
  const [hearing, setHearing] = useState(false);
  const [chatWidth, setChatWidth] = useState(() => readChatWidth(window.innerWidth));
  const [resizing, setResizing] = useState(false);
  const [overlay, setOverlay] = useState(false);
  const [modalOpen, setModalOpen] = useState(modals.open);
  const [device, setDevice] = useState<Device>('desktop');
  const [selecting, setSelecting] = useState(false);
  const [context, setContext] = useState<SectionContext | null>(null);
  const [marked, setMarked] = useState<string | null>(null);
  const [health, setHealth] = useState<Health>(emptyHealth);
  const [outline, setOutline] = useState<SectionsOutline | null>(null);
  const slot = useRef<HTMLDivElement>(null);
  const restartTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const outlineRef = useRef(outline);
  outlineRef.current = outline;
  const markedRef = useRef(marked);
  markedRef.current = marked;
  const previewPath = useRef('/');

  useEffect(() => modals.subscribe(setModalOpen), []);

  // A request another view sends through the chat shows the chat.
  useEffect(() => outgoing.subscribe(() => setView('agent')), []);

  // The window changed size: the chat keeps within its limits.
  useEffect(() => {
    const onResize = () => setChatWidth((w) => clampChatWidth(w, window.innerWidth));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  // Health check and outline, on opening.
  const runCheck = useMemo(() => healthChecks(() => theme.check(project.id), setHealth), [project.id]);
  const fetchOutline = useCallback(
    () =>
      theme.outline(project.id).then(
        (o) => {
          setOutline(o);
          return o;
        },
        () => outlineRef.current,
      ),
    [project.id],
  );
  useEffect(() => {
    runCheck();
    void fetchOutline();
  }, [runCheck, fetchOutline]);

  // Events of the theme development server and the preview.
  useEffect(() => {
    let live = true;
    let thumbnail: ReturnType<typeof setTimeout> | null = null;
    const stops: (() => void)[] = [];
    const listen = <E extends Parameters<typeof onEvent>[0]>(event: E, fn: Parameters<typeof onEvent<E>>[1]) =>
      // A listener of an effect already cleaned up hears nothing more.
      onEvent(event, (payload) => live && fn(payload)).then((s) => (live ? stops.push(s) : s()), () => undefined);
    const heard = [
      listen('theme-dev:ready', (p) => {
        if (p.projectId === project.id) setPreviewUrl(p.url);
      }),
      listen('theme-dev:needs-password', (p) => {
        if (p.projectId === project.id) setNeedsPassword(true);
      }),
    ];
    void Promise.all(heard).then(() => live && setHearing(true));
    void listen('inspector:cancel', () => setSelecting(false));
    void listen('inspector:select', (payload) => {
      const pick = parsePick(payload);
      setSelecting(false);
      if (!pick) return;
      const found = outlineRef.current ? Promise.resolve(outlineRef.current) : fetchOutline();
      void found.then((o) => {
        if (!live) return;
        const match = o ? findSection(o, pick.sectionId, pick.path) : null;
        setContext(sectionContext(pick, match));
        setMarked(pick.sectionId);
      });
    });
    void listen('preview:loaded', ({ path }) => {
      if (typeof path === 'string') previewPath.current = path;
      if (markedRef.current !== null) preview.mark(markedRef.current).catch(() => undefined);
      if (thumbnail) clearTimeout(thumbnail);
      thumbnail = null;
      if (typeof path === 'string' && isHomePath(path)) {
        thumbnail = setTimeout(() => {
          thumbnail = null;
          setup.storeThumbnailSave(project.id).catch(() => undefined);
        }, THUMBNAIL_DELAY_MS);
      }
    });
    return () => {
      live = false;
      if (thumbnail) clearTimeout(thumbnail);
      for (const s of stops) s();
    };
  }, [project.id, fetchOutline]);

  // The marked section is painted again by every load; a new mark shows at once.
  useEffect(() => {
    if (marked !== null && previewUrl !== null) preview.mark(marked).catch(() => undefined);
  }, [marked, previewUrl]);

  // The inspector follows the selecting flag, the address and the outline.
  useEffect(() => {
    if (previewUrl === null) return;
    preview.inspect(selecting, sectionLabels(outline)).catch(() => undefined);
  }, [selecting, previewUrl, outline]);

  useEffect(
    () => () => {
      if (restartTimer.current) clearTimeout(restartTimer.current);
    },
    [],
  );

  const clearContext = useCallback(() => {
    setContext(null);
    setMarked(null);
    preview.mark(null).catch(() => undefined);
  }, []);
  const checkpointArrived = useCallback(() => {
    runCheck();
    void fetchOutline();
  }, [runCheck, fetchOutline]);

  const restart = useCallback(() => {
    setPreviewUrl(null);
    setDevRunning(false);
    setSelecting(false);
    if (restartTimer.current) clearTimeout(restartTimer.current);
    restartTimer.current = setTimeout(() => {
      restartTimer.current = null;
      setDevRun((n) => n + 1);
      setDevRunning(true);
    }, RESTART_DELAY_MS);
  }, []);
  const start = () => {
    // Started during a restart's pause: the theme dev started here is the
    // restart's, and the pause ends without starting a second.
    if (restartTimer.current) clearTimeout(restartTimer.current);
    restartTimer.current = null;
    setDevRunning(true);
    setPanelTab('theme_dev');
  };
  const passwordSaved = () => {
    setNeedsPassword(false);
    restart();
  };
  const devExited = useCallback(() => {
    setDevRunning(false);
    setPreviewUrl(null);
  }, []);

  // Ctrl+` shows or hides the terminals in the agent view. Heard from the
  // moment the workspace shows (a layout effect runs with the screen's first
  // showing; a plain effect runs a moment later, and a press right after a
  // project opens was lost).
  useLayoutEffect(() => {
    if (view !== 'agent') return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && !e.altKey && !e.metaKey && (e.code === 'Backquote' || e.key === '`')) {
        e.preventDefault();
        setPanelOpen((o) => !o);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [view]);

  // An undo in History changed the theme.
  const themeChanged = useCallback(() => {
    runCheck();
    void fetchOutline();
  }, [runCheck, fetchOutline]);

  const deploy = useDeploy(project, () => setView('check'));
  const parked = resizing || modalOpen || overlay || deploy.resultOpen;
  const shownUrl = view === 'agent' && !deploy.dialogOpen ? previewUrl : null;
  const openError = useNativePreview(slot, shownUrl, parked, device);

  // Resizer.
  const drag = useRef<{ x: number; width: number } | null>(null);
  const setWidth = (w: number, store: boolean) => {
    const clamped = clampChatWidth(w, window.innerWidth);
    setChatWidth(clamped);
    if (store) storeChatWidth(clamped);
    return clamped;
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { x: e.clientX, width: chatWidth };
    setResizing(true);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    setWidth(drag.current.width + e.clientX - drag.current.x, false);
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    const w = setWidth(drag.current.width + e.clientX - drag.current.x, true);
    drag.current = null;
    setResizing(false);
    storeChatWidth(w);
  };
  const onResizerKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const step = resizerStep(e.shiftKey) * (e.key === 'ArrowLeft' ? -1 : 1);
    setWidth(chatWidth + step, true);
  };

  const status = previewStatus(previewUrl, devRunning, needsPassword);
  const pill = healthPill(health);
  const mac = platform === 'macos';

  return (
    <main className="screen workspace" data-testid="workspace" data-resizing={resizing ? '' : undefined}>
      <header className="ws-header" data-drag-region onMouseDown={dragWindow} style={mac ? { paddingLeft: 80 } : undefined}>
        <button type="button" className="btn btn-small btn-ghost" onClick={onClose}>
          <Icon name="chevronLeft" size={14} /> All projects
        </button>
        <span className="ws-mark" aria-hidden="true">
          {projectMark(project.name)}
        </span>
        <span className="ws-name">{project.name}</span>
        {hasStore ? (
          <span className="ws-domain">{project.storeDomain}</span>
        ) : (
          <button type="button" className="btn btn-small btn-ghost ws-connect" onClick={onConnect}>
            No store connected · Connect
          </button>
        )}
        <span className="ws-status" data-on={previewUrl !== null ? '' : undefined} title={previewUrl ?? undefined}>
          <span className="ws-dot" aria-hidden="true" />
          {status}
        </span>
        <button type="button" className="ws-pill" data-tone={pill.tone} onClick={() => setView('check')}>
          {pill.text}
        </button>
        <span className="ws-header-fill" />
        {hasStore && (
          <>
            <button type="button" className="btn btn-small btn-secondary" onClick={() => deploy.open('share')}>
              <Icon name="external" size={14} /> Share preview
            </button>
            <button type="button" className="btn btn-small btn-primary" onClick={() => deploy.open('unpublished')}>
              <Icon name="upload" size={14} /> Send to Shopify
            </button>
          </>
        )}
        {!mac && <WindowButtons />}
      </header>
      <nav className="ws-rail" aria-label="Views">
        {RAIL.map((r) => (
          <button
            key={r.id}
            type="button"
            className="rail-entry"
            aria-label={r.full}
            title={r.full}
            aria-current={railActive(r.id, view, libraryOpen) ? 'page' : undefined}
            onClick={() => {
              const next = railClick(r.id, view, libraryOpen);
              setView(next.view);
              setLibraryOpen(next.libraryOpen);
            }}
          >
            <Icon name={RAIL_ICONS[r.id]} size={18} />
            <span className="rail-label">{r.short}</span>
          </button>
        ))}
      </nav>
      <div className="ws-body">
        <div
          className="ws-agent"
          hidden={view !== 'agent'}
          style={{ gridTemplateColumns: `${chatWidth}px 0px minmax(0, 1fr)${libraryOpen ? ' 360px' : ''}` }}
        >
          <section className="ws-chat" aria-label="Chat" data-testid="chat-column">
            <Chat
              project={project}
              context={context}
              onClearContext={clearContext}
              onCheckpoint={checkpointArrived}
              onOverlay={setOverlay}
            />
          </section>
          <div
            className="ws-resizer"
            role="separator"
            aria-orientation="vertical"
            aria-label="Resize chat"
            aria-valuenow={chatWidth}
            title="Drag to resize, double-click to reset"
            tabIndex={0}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={onPointerUp}
            onDoubleClick={() => setWidth(DEFAULT_CHAT_WIDTH, true)}
            onKeyDown={onResizerKey}
          />
          <div className="ws-main">
            <PreviewPanel
              project={project}
              previewUrl={previewUrl}
              devRunning={devRunning}
              devRun={devRun}
              needsPassword={needsPassword}
              selecting={selecting}
              setSelecting={setSelecting}
              device={device}
              setDevice={setDevice}
              slot={slot}
              openError={openError}
              onRestart={restart}
              onStart={start}
              onPasswordSaved={passwordSaved}
              onConnect={onConnect}
            />
            <div className="ws-panel" hidden={!panelOpen} data-testid="terminal-panel">
              <div className="ws-panel-tabs" role="tablist">
                {(
                  [
                    ['theme_dev', 'theme dev'],
                    ['shell', 'terminal'],
                  ] as const
                ).map(([id, label]) => (
                  <button
                    key={id}
                    type="button"
                    role="tab"
                    aria-selected={panelTab === id}
                    className="ws-tab"
                    onClick={() => setPanelTab(id)}
                  >
                    {label}
                  </button>
                ))}
                <span className="ws-header-fill" />
                <button
                  type="button"
                  className="icon-btn"
                  aria-label="Hide terminal"
                  title="Hide terminal"
                  onClick={() => setPanelOpen(false)}
                >
                  <Icon name="x" size={14} />
                </button>
              </div>
              <div className="ws-panel-body" hidden={panelTab !== 'theme_dev'}>
                {!devRunning ? (
                  <p className="ws-panel-empty">theme dev isn't running.</p>
                ) : hearing ? (
                  <TerminalView key={devRun} projectId={project.id} kind="theme_dev" onExit={devExited} />
                ) : null}
              </div>
              <div className="ws-panel-body" hidden={panelTab !== 'shell'}>
                <TerminalView projectId={project.id} kind="shell" />
              </div>
            </div>
          </div>
          {libraryOpen && (
            <LibraryView
              projectId={project.id}
              startPath={previewPath.current}
              onUse={sendThroughChat}
              onClose={() => setLibraryOpen(false)}
            />
          )}
        </div>
        {view !== 'agent' && (
          <section className="ws-view" data-view={view} aria-label={RAIL.find((r) => r.id === view)?.full}>
            {view === 'check' && <HealthView projectId={project.id} health={health} onRun={runCheck} onFix={sendThroughChat} />}
            {view === 'history' && <HistoryView projectId={project.id} onChanged={themeChanged} />}
            {view === 'notes' && <NotesView projectId={project.id} />}
          </section>
        )}
      </div>
      {deploy.layer}
    </main>
  );
}
