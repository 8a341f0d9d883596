import './history.css';
import '../health/view.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { agent, type HistoryEntry } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { ageWords } from '../health/age';
import { useNow } from '../health/useNow';
import { ViewError } from '../health/ViewError';
import { Icon } from '../icons';
import { groupByDay, showEntry } from './entries';

export interface HistoryViewProps {
  projectId: string;
  /** An undo changed the theme. */
  onChanged: () => void;
}

type Load = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'loaded'; entries: HistoryEntry[] };

/** Every commit of the project by day, newest first, with Undo where it makes sense. */
export function HistoryView({ projectId, onChanged }: HistoryViewProps) {
  const now = useNow();
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [undoing, setUndoing] = useState<string | null>(null);
  const [undoError, setUndoError] = useState<string | null>(null);
  const live = useRef(true);

  const fetchList = useCallback(
    () =>
      agent.historyList(projectId).then(
        (entries) => live.current && setLoad({ state: 'loaded', entries }),
        (e: unknown) => live.current && setLoad({ state: 'failed', error: errorText(e) }),
      ),
    [projectId],
  );

  useEffect(() => {
    live.current = true;
    void fetchList();
    return () => {
      live.current = false;
    };
  }, [fetchList]);

  const undo = (sha: string) => {
    setUndoing(sha);
    setUndoError(null);
    agent.checkpointUndo(projectId, sha).then(
      () => {
        onChanged();
        void fetchList().finally(() => live.current && setUndoing(null));
      },
      (e: unknown) => {
        if (!live.current) return;
        setUndoError(errorText(e));
        setUndoing(null);
      },
    );
  };

  return (
    <div className="view-scroll" data-testid="history-view">
      <div className="view-column">
        <header className="view-header">
          <div>
            <h1 className="type-h2 view-title">History</h1>
            <p className="muted">
              Every change to your theme, newest first. Undo any of them: Quillmark adds a new step that reverses it, so
              nothing is ever lost.
            </p>
          </div>
        </header>
        {load.state === 'loading' && <p className="muted">Loading…</p>}
        {load.state === 'failed' && <ViewError text={load.error} />}
        {load.state === 'loaded' && (
          <>
            {undoError !== null && <ViewError text={undoError} />}
            {groupByDay(load.entries, now).map((g, gi) => (
              <section key={`${gi}:${g.label}`} className="hs-day" aria-label={g.label}>
                <h2 className="view-label">{g.label}</h2>
                <ul className="hs-list">
                  {g.entries.map((e) => {
                    const shown = showEntry(e);
                    return (
                      <li key={e.sha} className="hs-entry" data-undone={e.undone ? '' : undefined}>
                        <span className="hs-icon" aria-hidden="true">
                          <Icon name={shown.icon} size={16} />
                        </span>
                        <div className="hs-text">
                          <p className="view-row-title hs-title">{shown.title}</p>
                          <p className="view-row-line">
                            {`${shown.detail}, ${ageWords(e.at, now)}${e.undone ? ' (undone)' : ''}`}
                          </p>
                        </div>
                        {shown.undo && !e.undone && (
                          <button
                            type="button"
                            className="btn btn-small btn-secondary"
                            disabled={undoing !== null}
                            onClick={() => undo(e.sha)}
                          >
                            <Icon name="undo" size={14} />
                            {undoing === e.sha ? 'Undoing…' : 'Undo'}
                          </button>
                        )}
                      </li>
                    );
                  })}
                </ul>
              </section>
            ))}
          </>
        )}
      </div>
    </div>
  );
}
