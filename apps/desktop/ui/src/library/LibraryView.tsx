import '../health/view.css';
import './library.css';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { onEvent, theme, type LibraryEntry } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { Icon } from '../icons';
import { SectionDrawing } from './drawings';
import {
  buildRequest,
  CATEGORIES,
  countText,
  FILTERS,
  matches,
  noMatchText,
  pageName,
  queryWords,
  TABS,
  tabCounts,
  toggleFilter,
  useRequest,
  type FilterId,
  type Tab,
} from './library';

export interface LibraryViewProps {
  projectId: string;
  /** The store path the preview showed last when the library opened. */
  startPath: string;
  /** Sends a request to Quillmark AI. */
  onUse: (request: string) => void;
  onClose: () => void;
}

type Load = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'loaded'; list: LibraryEntry[] };

/** Ready-made sections by category; choosing one asks Quillmark AI to add it to the page the preview shows. */
export function LibraryView({ projectId, startPath, onUse, onClose }: LibraryViewProps) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [path, setPath] = useState(startPath);
  const [query, setQuery] = useState('');
  const [on, setOn] = useState<ReadonlySet<FilterId>>(new Set());
  const [tab, setTab] = useState<Tab>('All');
  const tabRefs = useRef(new Map<Tab, HTMLButtonElement>());

  useEffect(() => {
    let live = true;
    theme.sectionTemplates(projectId).then(
      (list) => live && setLoad({ state: 'loaded', list }),
      (e: unknown) => live && setLoad({ state: 'failed', error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [projectId]);

  // The page name follows the preview while the library is open.
  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    onEvent('preview:loaded', (p) => {
      if (live && typeof p?.path === 'string') setPath(p.path);
    }).then(
      (s) => (live ? (stop = s) : s()),
      () => undefined,
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const page = pageName(path);
  const words = queryWords(query);
  const active = words.length > 0 || on.size > 0;
  const list = load.state === 'loaded' ? load.list : [];
  const found = useMemo(() => list.filter((e) => matches(e, words, on)), [list, query, on]);
  const counts = tabCounts(found);
  const shown = tab === 'All' ? found : found.filter((e) => e.category === tab);
  const clear = () => {
    setQuery('');
    setOn(new Set());
  };

  const onTabKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    const at = TABS.indexOf(tab);
    let next: number;
    if (e.key === 'ArrowRight') next = (at + 1) % TABS.length;
    else if (e.key === 'ArrowLeft') next = (at - 1 + TABS.length) % TABS.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = TABS.length - 1;
    else return;
    e.preventDefault();
    const t = TABS[next]!;
    setTab(t);
    tabRefs.current.get(t)?.focus();
  };

  const card = (e: LibraryEntry) => (
    <li key={e.id} className="lib-card" data-id={e.id}>
      <SectionDrawing id={e.id} />
      <div className="lib-card-head">
        <h4 className="lib-card-title">{e.title}</h4>
        {e.installed && <span className="badge badge-success">In your theme</span>}
      </div>
      <p className="lib-card-text">{e.description}</p>
      <button
        type="button"
        className="btn btn-small btn-secondary lib-use"
        aria-label={`Use this section: ${e.title}`}
        onClick={() => onUse(useRequest(e.title, page))}
      >
        <Icon name="plus" size={14} /> Use this section
      </button>
    </li>
  );

  return (
    <aside className="ws-library lib" aria-label="Section library" data-testid="section-library">
      <header className="lib-header">
        <div className="lib-title-row">
          <h2 className="type-h3 lib-title">Sections</h2>
          <button type="button" className="icon-btn" aria-label="Close the section library" title="Close the section library" onClick={onClose}>
            <Icon name="x" size={14} />
          </button>
        </div>
        <p className="lib-intro">Tested sections that fit your theme. Pick one and Quillmark AI adds it with your words.</p>
        {load.state === 'loaded' && load.list.every((e) => !e.usable) && (
          <p className="notice lib-notice">These are made for Dawn-style themes. For your theme, ask Quillmark AI to build one.</p>
        )}
        {load.state === 'failed' && (
          <p className="notice notice-danger lib-notice" role="alert">
            {load.error}
          </p>
        )}
        <label className="lib-search">
          <Icon name="search" size={14} />
          <input
            type="search"
            aria-label="Search sections"
            placeholder="Search sections"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </label>
        <div className="lib-chips" role="group" aria-label="Filters">
          {FILTERS.map((f) => (
            <button
              key={f.id}
              type="button"
              className="lib-chip"
              aria-pressed={on.has(f.id)}
              onClick={() => setOn((o) => toggleFilter(o, f.id))}
            >
              {f.label}
            </button>
          ))}
        </div>
        <div className="lib-tabs" role="tablist" aria-label="Categories">
          {TABS.map((t) => (
            <button
              key={t}
              ref={(el) => {
                if (el) tabRefs.current.set(t, el);
                else tabRefs.current.delete(t);
              }}
              type="button"
              role="tab"
              className="lib-tab"
              aria-selected={tab === t}
              tabIndex={tab === t ? 0 : -1}
              data-empty={load.state === 'loaded' && counts[t] === 0 ? '' : undefined}
              onClick={() => setTab(t)}
              onKeyDown={onTabKey}
            >
              {t}
              {active && <span className="lib-tab-count">{counts[t]}</span>}
            </button>
          ))}
        </div>
      </header>
      <div className="lib-results" role="tabpanel" aria-label={tab}>
        {load.state !== 'loaded' ? (
          <p className="lib-loading">Loading sections…</p>
        ) : shown.length === 0 ? (
          <div className="lib-empty">
            <p>{noMatchText(words.length > 0 ? query : '')}</p>
            {active && (
              <button type="button" className="btn btn-small btn-ghost" onClick={clear}>
                Clear search and filters
              </button>
            )}
            {words.length > 0 && (
              <button type="button" className="btn btn-small btn-primary" onClick={() => onUse(buildRequest(page, query))}>
                <Icon name="sparkles" size={14} /> Ask Quillmark AI to build it
              </button>
            )}
          </div>
        ) : (
          <>
            <div className="lib-count">
              <span>{countText(shown.length)}</span>
              {active && (
                <button type="button" className="link" onClick={clear}>
                  Clear
                </button>
              )}
            </div>
            {tab === 'All' && !active ? (
              CATEGORIES.map((c) => {
                const inGroup = shown.filter((e) => e.category === c);
                return (
                  inGroup.length > 0 && (
                    <section key={c} className="lib-group" aria-label={c}>
                      <h3 className="view-label lib-group-title">{c}</h3>
                      <ul className="view-rows lib-grid">{inGroup.map(card)}</ul>
                    </section>
                  )
                );
              })
            ) : (
              <ul className="view-rows lib-grid">{shown.map(card)}</ul>
            )}
          </>
        )}
      </div>
    </aside>
  );
}
