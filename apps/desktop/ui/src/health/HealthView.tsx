import './view.css';
import './health.css';
import { useEffect, useMemo, useState } from 'react';
import { theme, type Offense } from '../bridge/commands';
import { Icon } from '../icons';
import { plainPathName } from '../theme/plainName';
import type { Health } from '../workspace/frame';
import { ageWords } from './age';
import { fixRequest, groupReport, verdict } from './report';
import { useNow } from './useNow';
import { ViewError } from './ViewError';

export interface HealthViewProps {
  projectId: string;
  /** The workspace's report, check time, running flag and last error. */
  health: Health;
  /** Starts a check. */
  onRun: () => void;
  /** Sends a request to Quillmark AI. */
  onFix: (request: string) => void;
}

type GroupId = 'fix' | 'known' | 'look';

/** Theme health: the latest Theme Check report in words, grouped by what to do about it. */
export function HealthView({ projectId, health, onRun, onFix }: HealthViewProps) {
  const { report, running, error, checkedAt } = health;
  const now = useNow();
  const groups = useMemo(() => (report ? groupReport(report) : null), [report]);
  const said = verdict(report, running, groups);
  const [open, setOpen] = useState<ReadonlySet<GroupId>>(new Set());
  const [details, setDetails] = useState<ReadonlySet<string>>(new Set());
  // A new report holds other problems: no detail stays open on a row that now shows another.
  useEffect(() => setDetails(new Set()), [report]);

  const toggle = <T,>(set: ReadonlySet<T>, key: T): Set<T> => {
    const next = new Set(set);
    if (!next.delete(key)) next.add(key);
    return next;
  };

  const rows = (group: GroupId, list: readonly Offense[]) => (
    <ul className="view-rows">
      {list.map((o, i) => {
        const key = `${group}:${i}`;
        return (
          <ProblemRow
            key={key}
            problem={o}
            open={details.has(key)}
            running={running}
            onToggle={() => setDetails((d) => toggle(d, key))}
            onFix={() => onFix(fixRequest([o]))}
            onOpenFile={() => void theme.openFile(projectId, o.path).catch(() => undefined)}
          />
        );
      })}
    </ul>
  );

  const closedGroup = (id: 'known' | 'look', title: string, line: string, list: readonly Offense[]) =>
    list.length > 0 && (
      <section className="hl-group" data-group={id}>
        <button
          type="button"
          className="hl-group-toggle"
          aria-expanded={open.has(id)}
          onClick={() => setOpen((o) => toggle(o, id))}
        >
          <Icon name={open.has(id) ? 'chevronDown' : 'chevronRight'} size={14} />
          <span className="view-label">{`${title} (${list.length})`}</span>
        </button>
        <p className="hl-group-line">{line}</p>
        {open.has(id) && rows(id, list)}
      </section>
    );

  return (
    <div className="hl-view view-scroll" data-testid="health-view">
      <div className="view-column">
        <header className="view-header">
          <div>
            <h1 className="type-h2 view-title">Theme health</h1>
            <p className="muted">
              Shopify checks your theme for problems before it can go live.
              {checkedAt !== null && ` Last checked ${ageWords(checkedAt, now)}.`}
            </p>
          </div>
          <button type="button" className="btn btn-small btn-secondary" disabled={running} onClick={onRun}>
            <Icon name="refresh" size={14} />
            {running ? 'Checking…' : 'Check again'}
          </button>
        </header>
        {error !== null && <ViewError text={error} />}
        <section className="hl-verdict" data-kind={said.kind} aria-live="polite">
          <span className="hl-verdict-icon" aria-hidden="true">
            {said.kind === 'none' ? (
              running ? <span className="spinner" style={{ width: 18, height: 18 }} /> : <Icon name="gauge" size={20} />
            ) : (
              <Icon name={said.kind === 'fix' ? 'alert' : 'check'} size={20} />
            )}
          </span>
          <div className="hl-verdict-body">
            <h2 className="type-h3 hl-verdict-title">{said.title}</h2>
            <p className="muted">{said.text}</p>
            {said.kind === 'none' && said.canRun && (
              <button type="button" className="btn btn-small btn-primary" onClick={onRun}>
                Check my theme
              </button>
            )}
            {said.kind === 'fix' && groups && (
              <button
                type="button"
                className="btn btn-small btn-primary"
                disabled={running}
                onClick={() => onFix(fixRequest(groups.fix))}
              >
                <Icon name="sparkles" size={14} /> {said.button}
              </button>
            )}
          </div>
        </section>
        {groups && groups.fix.length > 0 && (
          <section className="hl-group" data-group="fix">
            <h2 className="view-label">Needs fixing</h2>
            {rows('fix', groups.fix)}
          </section>
        )}
        {groups && closedGroup('known', 'Came with your theme', "These were there before Quillmark and don't block publishing.", groups.known)}
        {groups && closedGroup('look', 'Worth a look', "These don't block publishing.", groups.look)}
      </div>
    </div>
  );
}

interface ProblemRowProps {
  problem: Offense;
  open: boolean;
  running: boolean;
  onToggle: () => void;
  onFix: () => void;
  onOpenFile: () => void;
}

function ProblemRow({ problem: o, open, running, onToggle, onFix, onOpenFile }: ProblemRowProps) {
  return (
    <li className="hl-row" data-severity={o.severity}>
      <div className="hl-row-main">
        <span className="hl-row-icon" aria-hidden="true">
          <Icon name={o.severity === 'info' ? 'info' : 'alert'} size={16} />
        </span>
        <div className="hl-row-text">
          <p className="view-row-title selectable">{o.message}</p>
          <p className="view-row-line">{`In ${plainPathName(o.path)}, line ${o.line}`}</p>
        </div>
        <div className="hl-row-actions">
          <button type="button" className="btn btn-small btn-ghost" aria-expanded={open} onClick={onToggle}>
            {open ? 'Hide details' : 'Details'}
          </button>
          <button type="button" className="btn btn-small btn-secondary" disabled={running} onClick={onFix}>
            <Icon name="sparkles" size={14} /> Fix with AI
          </button>
        </div>
      </div>
      {open && (
        <div className="hl-details">
          <div className="hl-details-head">
            <code className="hl-check">{`${o.check} in ${o.path}`}</code>
            <button type="button" className="link" onClick={onOpenFile}>
              Open file
            </button>
          </div>
          {o.snippet.length > 0 && (
            <pre className="hl-snippet">
              {o.snippet.map((s) => (
                <span key={s.line} className="hl-snippet-row" data-hit={s.hit ? '' : undefined}>
                  <span className="hl-snippet-no" aria-hidden="true">
                    {s.line}
                  </span>
                  <span className="hl-snippet-text">{s.text}</span>
                  {'\n'}
                </span>
              ))}
            </pre>
          )}
        </div>
      )}
    </li>
  );
}
