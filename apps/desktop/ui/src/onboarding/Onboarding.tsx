import { useEffect, useRef, useState } from 'react';
import {
  onEvent,
  setup,
  type Project,
  type RuntimeStatus,
  type SetupProgress,
  type StoreTheme,
} from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { screenStart } from '../frame/screenStart';
import { Icon } from '../icons';
import { Spinner, StepFrame } from './Frame';
import { BuildArt, ThemesArt, ToolsArt } from './Illustrations';
import { isValidName, typedName } from './names';
import { RuntimeInstaller, ToolList } from './RuntimeInstaller';
import { duration, setupRows, showsBigThemeNote, BIG_THEME_NOTE, type SetupRow } from './setup';
import { handleOf } from './store';
import { StoreStep } from './StoreStep';
import { preselected, themeChoice } from './themes';

export const THEMES_FAILED = "Couldn't load your store's themes, so you can start from Dawn for now. ";

type Themes =
  | { kind: 'loading' }
  | { kind: 'loaded'; list: StoreTheme[] }
  | { kind: 'failed'; list: StoreTheme[]; error: string };

/**
 * From a signed-in merchant without a project (or one who asked for another
 * store) to an open project: the runtime, the store, the theme and its name,
 * the set-up. `onBack`, when given, leaves for the store list. `onRuntime`
 * hears the installer's final status, so that the page does not ask for the
 * tools again once the project is open.
 */
export function Onboarding({
  onFinished,
  onBack,
  onRuntime,
}: {
  onFinished: (p: Project) => void;
  onBack?: () => void;
  onRuntime?: (status: RuntimeStatus) => void;
}) {
  const [step, setStep] = useState(screenStart.onboardingStep);
  const [store, setStore] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [brief, setBrief] = useState('');
  const [themes, setThemes] = useState<Themes>({ kind: 'loaded', list: [] });
  const [themesFor, setThemesFor] = useState<string | null>(null);
  const [source, setSource] = useState<StoreTheme | null>(null);

  // The theme list of the chosen store, read once per store.
  useEffect(() => {
    if (step !== 2 || store === null || themesFor === store) return;
    let live = true;
    let answered = false;
    setThemesFor(store);
    setThemes({ kind: 'loading' });
    setSource(null);
    setup.storeThemes(store).then(
      (list) => {
        if (!live) return;
        answered = true;
        setThemes({ kind: 'loaded', list });
        setSource(preselected(list));
      },
      (e: unknown) => {
        if (!live) return;
        answered = true;
        setThemes({ kind: 'failed', list: [], error: errorText(e) });
        setSource(null);
      },
    );
    return () => {
      live = false;
      // Left before the answer: read again next time.
      if (!answered) setThemesFor((s) => (s === store ? null : s));
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step, store]);

  switch (step) {
    case 0:
      return <ReadyStep onBack={onBack} onNext={() => setStep(1)} onRuntime={onRuntime} />;
    case 1:
      return (
        <StoreStep
          connected={store}
          onBack={() => setStep(0)}
          onNext={(domain) => {
            if (domain !== store) {
              setName(domain ? handleOf(domain) : '');
              setThemesFor(null);
              setThemes({ kind: 'loaded', list: [] });
              setSource(null);
            }
            setStore(domain);
            setStep(2);
          }}
        />
      );
    case 2:
      return (
        <ThemeStep
          store={store}
          themes={store === null ? { kind: 'loaded', list: [] } : themes}
          source={source}
          onSource={setSource}
          name={name}
          onName={setName}
          brief={brief}
          onBrief={setBrief}
          onBack={() => setStep(1)}
          onNext={() => setStep(3)}
        />
      );
    default:
      return (
        <SetupStep
          request={{ name, storeDomain: store, brief: brief.trim() || null, sourceTheme: store ? source : null }}
          onBack={() => setStep(2)}
          onFinished={onFinished}
        />
      );
  }
}

function ReadyStep({
  onBack,
  onNext,
  onRuntime,
}: {
  onBack?: () => void;
  onNext: () => void;
  onRuntime?: (status: RuntimeStatus) => void;
}) {
  const [status, setStatus] = useState<RuntimeStatus | null>(null);
  const [toolsReady, setToolsReady] = useState(false);
  const ready = status !== null && (status.supported ? status.ready : toolsReady);
  return (
    <StepFrame
      step={0}
      title="Getting Quillmark ready"
      subtitle="Quillmark sets up the Shopify tools it needs to preview, check and publish your theme. You don't need to install anything."
      done={ready}
      illustration={<ToolsArt />}
      actions={
        <>
          {onBack && (
            <button type="button" className="btn btn-ghost" onClick={onBack}>
              Back
            </button>
          )}
          <span className="step-actions-gap" />
          <button type="button" className="btn btn-primary" disabled={!ready} onClick={onNext}>
            Continue
          </button>
        </>
      }
    >
      <RuntimeInstaller
        onStatus={(s) => {
          setStatus(s);
          onRuntime?.(s);
        }}
      />
      {status !== null && !status.supported && <ToolList onReady={setToolsReady} />}
    </StepFrame>
  );
}

function ThemeStep({
  store,
  themes,
  source,
  onSource,
  name,
  onName,
  brief,
  onBrief,
  onBack,
  onNext,
}: {
  store: string | null;
  themes: Themes;
  source: StoreTheme | null;
  onSource: (t: StoreTheme | null) => void;
  name: string;
  onName: (n: string) => void;
  brief: string;
  onBrief: (b: string) => void;
  onBack: () => void;
  onNext: () => void;
}) {
  const [editing, setEditing] = useState(() => !isValidName(name));
  const [expanded, setExpanded] = useState(false);
  const valid = isValidName(name);
  const loaded = themes.kind !== 'loading';
  const canGo = valid && loaded;
  const nameField = useRef<HTMLInputElement>(null);
  const choice = themeChoice(themes.kind === 'loading' ? [] : themes.list, expanded);
  // The chosen theme stays listed even when it is among the folded ones.
  const shown = source && !choice.shown.some((t) => t.id === source.id) ? [...choice.shown, source] : choice.shown;
  const primary = store === null ? 'Create theme' : source ? 'Use this theme' : 'Start with Dawn';
  const leaveName = () => {
    if (isValidName(name)) setEditing(false);
  };

  return (
    <StepFrame
      step={2}
      title={store ? 'Choose your theme' : 'Name your theme'}
      subtitle={
        store
          ? 'Quillmark works on a copy, so nothing on your store changes until you publish.'
          : "Starts from Shopify's Dawn theme. Nothing goes live until you publish."
      }
      done={canGo && !editing}
      illustration={<ThemesArt chosen={!loaded ? undefined : (source?.name ?? null)} />}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onBack}>
            Back
          </button>
          <span className="step-actions-gap" />
          <button type="button" className="btn btn-primary" disabled={!canGo} onClick={onNext}>
            {primary}
          </button>
        </>
      }
    >
      {store && (
        <div className="field" role="radiogroup" aria-labelledby="start-from">
          <span className="field-label" id="start-from">
            Start from
          </span>
          {themes.kind === 'loading' ? (
            <div className="installer-line">
              <Spinner />
              <span>Looking up the themes on your store…</span>
            </div>
          ) : (
            <div className="theme-options">
              {shown.map((t) => (
                <ThemeOption
                  key={t.id}
                  name={t.name}
                  hint={t.role === 'live' ? 'What your customers see now' : 'Unpublished, in your theme library'}
                  live={t.role === 'live'}
                  checked={source?.id === t.id}
                  onChoose={() => onSource(t)}
                />
              ))}
              {choice.more && (
                <button type="button" className="link theme-more" onClick={() => setExpanded(true)}>
                  {choice.more}
                </button>
              )}
              <ThemeOption
                name="Start fresh with Dawn"
                hint="Shopify's free starter theme"
                live={false}
                checked={source === null}
                onChoose={() => onSource(null)}
              />
            </div>
          )}
          {themes.kind === 'failed' && (
            <p className="field-error" role="alert" data-testid="themes-error">
              {THEMES_FAILED}
              {themes.error}
            </p>
          )}
        </div>
      )}

      <label className="field">
        <span className="field-label">
          About your brand <span className="field-optional">Optional</span>
        </span>
        <textarea
          rows={3}
          placeholder="Specialty coffee roaster from Portland. Warm, editorial, a little nostalgic…"
          value={brief}
          onChange={(ev) => onBrief(ev.target.value)}
        />
        <span className="field-help">Quillmark AI keeps this in mind every time it edits your theme.</span>
      </label>

      {editing || !valid ? (
        <label className="field">
          <span className="field-label">Name in Quillmark</span>
          <input
            ref={nameField}
            type="text"
            placeholder="aurora-coffee"
            spellCheck={false}
            autoCapitalize="off"
            autoComplete="off"
            autoFocus={store === null}
            aria-invalid={name !== '' && !valid ? true : undefined}
            value={name}
            onChange={(ev) => onName(typedName(ev.target.value))}
            onKeyDown={(ev) => {
              if (ev.key === 'Enter') {
                ev.preventDefault();
                leaveName();
              }
            }}
            onBlur={leaveName}
          />
          {name !== '' && !valid ? (
            <span className="field-error" role="alert" data-testid="name-error">
              Use lowercase letters, numbers and dashes, like aurora-coffee.
            </span>
          ) : (
            <span className="field-help">The folder name on this computer.</span>
          )}
        </label>
      ) : (
        <p className="saved-name" data-testid="saved-name">
          Saved on this computer as <b>{name}</b>{' '}
          <button
            type="button"
            className="link"
            onClick={() => {
              setEditing(true);
              setTimeout(() => nameField.current?.focus(), 0);
            }}
          >
            Rename
          </button>
        </p>
      )}
    </StepFrame>
  );
}

function ThemeOption({
  name,
  hint,
  live,
  checked,
  onChoose,
}: {
  name: string;
  hint: string;
  live: boolean;
  checked: boolean;
  onChoose: () => void;
}) {
  return (
    <label className={`theme-option${checked ? ' checked' : ''}`}>
      <input type="radio" name="start-from" checked={checked} onChange={onChoose} />
      <span className="theme-option-text">
        <span className="type-medium">{name}</span>
        <span className="text-secondary">{hint}</span>
      </span>
      {live && <span className="badge badge-success">Live</span>}
    </label>
  );
}

function SetupStep({
  request,
  onBack,
  onFinished,
}: {
  request: { name: string; storeDomain: string | null; brief: string | null; sourceTheme: StoreTheme | null };
  onBack: () => void;
  onFinished: (p: Project) => void;
}) {
  const [events, setEvents] = useState<Record<string, SetupProgress>>({});
  const [project, setProject] = useState<Project | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  // When this screen first saw each step running.
  const started = useRef<Record<string, number>>({});
  const req = useRef(request);

  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    (async () => {
      stop = await onEvent('setup:progress', (e) => {
        if (!live) return;
        if (e.status === 'running' && started.current[e.step] === undefined) started.current[e.step] = Date.now();
        setEvents((all) => ({ ...all, [e.step]: e }));
      });
      if (!live) return stop();
      try {
        const made = await setup.projectCreate(req.current);
        if (live) setProject(made);
      } catch (e) {
        if (live) setError(errorText(e));
      }
    })().catch((e: unknown) => live && setError(errorText(e)));
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const running = project === null && error === null;
  useEffect(() => {
    if (!running) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [running]);

  const rows = setupRows(events, request.sourceTheme ? request.sourceTheme.name : null);
  const fromStore = request.sourceTheme !== null;
  return (
    <StepFrame
      step={3}
      title={project ? `${request.name} is ready` : `Setting up ${request.name}`}
      subtitle={
        project
          ? 'Everything is set up. Start editing whenever you like.'
          : fromStore
            ? 'Copying a theme usually takes under a minute.'
            : 'This takes a few seconds.'
      }
      done={project !== null}
      illustration={<BuildArt done={project !== null} />}
      actions={
        <>
          {error !== null && (
            <button type="button" className="btn btn-ghost" onClick={onBack}>
              Back
            </button>
          )}
          <span className="step-actions-gap" />
          <button
            type="button"
            className="btn btn-primary"
            disabled={project === null}
            onClick={() => project && onFinished(project)}
          >
            Continue
          </button>
        </>
      }
    >
      <ul className="setup-rows" data-testid="setup-rows">
        {rows.map((row) => (
          <Row key={row.step} row={row} started={started.current[row.step]} now={now} />
        ))}
      </ul>
      {error !== null && (
        <div className="notice notice-danger" role="alert" data-testid="setup-error">
          {error}
        </div>
      )}
    </StepFrame>
  );
}

function Row({ row, started, now }: { row: SetupRow; started: number | undefined; now: number }) {
  const seconds = started === undefined ? 0 : Math.max(0, Math.floor((now - started) / 1000));
  return (
    <li className={`setup-row ${row.status}`} data-step={row.step} data-status={row.status}>
      <span className="setup-row-icon">
        {row.status === 'running' ? (
          <Spinner size={14} />
        ) : row.status === 'done' ? (
          <Icon name="check" size={14} />
        ) : row.status === 'failed' ? (
          <Icon name="alert" size={14} />
        ) : (
          <i className="setup-row-dot" />
        )}
      </span>
      <span className="setup-row-text">
        <span className={row.status === 'running' ? 'setup-row-label shimmer' : 'setup-row-label'}>{row.label}</span>
        {row.detail && <span className="text-secondary setup-row-detail">{row.detail}</span>}
        {showsBigThemeNote(row, seconds) && <span className="text-secondary">{BIG_THEME_NOTE}</span>}
      </span>
      <span className="setup-row-time" data-testid={`time-${row.step}`}>
        {row.ms !== null ? duration(row.ms) : row.status === 'running' ? `${seconds}s` : ''}
      </span>
    </li>
  );
}
