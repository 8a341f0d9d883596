import './deploy.css';
import { useCallback, useEffect, useRef, useState } from 'react';
import { deploy, type Destination, type PreflightItem, type PreflightReport, type Project, type PushResult } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { Icon, type IconName } from '../icons';
import { DeviceSignIn } from '../onboarding/DeviceSignIn';
import { Spinner } from '../onboarding/Frame';
import { Modal } from './Modal';
import {
  broughtIn,
  confirmMatches,
  confirmNotice,
  destinationOf,
  dialogTitle,
  elapsed,
  mainButton,
  newThemeName,
  openingChoice,
  runningText,
  storeHandle,
  themeToReplace,
  type Choice,
  type PublishTarget,
  type SaveAs,
} from './rules';

const TICK_MS = 500;
const STATUS_ICON: Record<PreflightItem['status'], IconName> = { ok: 'check', warn: 'alert', block: 'x' };

type Step = 'choose' | 'confirm' | 'running';

export interface DeployDialogProps {
  project: Project;
  initial: Destination;
  target: PublishTarget | null;
  onClose: () => void;
  onPushed: (result: PushResult, destination: Destination) => void;
  onPublished: (target: PublishTarget) => void;
  /** Closes the dialog and shows the theme health view. */
  onHealth: () => void;
}

/** "Send to Shopify": checks the theme, then saves it on the store or publishes it. */
export function DeployDialog({ project, initial, target, onClose, onPushed, onPublished, onHealth }: DeployDialogProps) {
  const domain = project.storeDomain ?? '';
  const handle = storeHandle(domain);
  const opening = openingChoice(initial, target);
  const [choice, setChoice] = useState<Choice>(opening.choice);
  const [saveAs, setSaveAs] = useState<SaveAs>(opening.saveAs);
  const [step, setStep] = useState<Step>(target ? 'confirm' : 'choose');
  const [report, setReport] = useState<PreflightReport | null>(null);
  const [preflightError, setPreflightError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [typed, setTyped] = useState('');
  const [handleCopied, setHandleCopied] = useState(false);
  const [pulling, setPulling] = useState(false);
  const [brought, setBrought] = useState<number | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const [startedAt, setStartedAt] = useState(0);
  const [now, setNow] = useState(0);
  const [newName] = useState(() => newThemeName(project.name, new Date()));
  const live = useRef(true);
  const signIn = useRef<HTMLDivElement>(null);
  const run = useRef(0);
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;

  // Set again on every mount: React's strict mode mounts twice in development.
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const preflight = useCallback(() => {
    const id = ++run.current;
    setReport(null);
    setPreflightError(null);
    deploy.preflight(project.id).then(
      async (r) => {
        if (!live.current || id !== run.current) return;
        setReport(r);
        if (r.themes.length === 0 || r.themes.some((t) => t.id === chosenRef.current)) return;
        const records = await deploy.history(project.id).catch(() => []);
        if (!live.current || id !== run.current) return;
        const pick = themeToReplace(r.themes, records);
        setChosen(pick.themeId);
        if (pick.remembered && initial === 'unpublished') setSaveAs('existing');
      },
      (e: unknown) => {
        if (live.current && id === run.current) setPreflightError(errorText(e));
      },
    );
  }, [project.id, initial]);

  useEffect(() => {
    if (!target) preflight();
  }, [target, preflight]);

  const sending = step === 'running';
  useEffect(() => {
    if (!sending) return;
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [sending]);

  const destination = destinationOf(choice, saveAs, initial);
  const chosenTheme = report?.themes.find((t) => t.id === chosen) ?? null;
  const main = mainButton(destination, report, chosenTheme ? chosenTheme.id : null, sending);
  const matches = confirmMatches(typed, domain);

  const send = async () => {
    setError(null);
    const started = Date.now();
    setStartedAt(started);
    setNow(started);
    setStep('running');
    try {
      if (target) {
        await deploy.publish(project.id, target.themeId, typed.trim());
        if (live.current) onPublished(target);
      } else {
        const result = await deploy.push(
          project.id,
          destination,
          newName,
          destination === 'live' ? typed.trim() : null,
          destination === 'existing' ? chosen : null,
        );
        if (live.current) onPushed(result, destination);
      }
    } catch (e) {
      if (!live.current) return;
      setError(errorText(e));
      setStep(target || destination === 'live' ? 'confirm' : 'choose');
    }
  };

  // The sign-in opens below the checklist and grows as the CLI answers: on a
  // short window, keep it in view.
  useEffect(() => {
    const el = signIn.current;
    if (!signingIn || !el || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => el.scrollIntoView?.({ block: 'nearest' }));
    watch.observe(el);
    return () => watch.disconnect();
  }, [signingIn]);

  const bringIn = () => {
    if (!report) return;
    setPulling(true);
    setError(null);
    // Only what the checklist shows: a file the theme editor changed since is
    // left for the next check to show.
    deploy.pullEditor(project.id, report.editorChanges).then(
      (paths) => {
        if (!live.current) return;
        setPulling(false);
        setBrought(paths.length);
        preflight();
      },
      (e: unknown) => {
        if (!live.current) return;
        setPulling(false);
        setError(errorText(e));
      },
    );
  };

  const copyHandle = () => {
    navigator.clipboard?.writeText(handle).then(
      () => live.current && setHandleCopied(true),
      () => undefined,
    );
  };

  const checklist = report?.[destination];
  const rowExtra = (item: PreflightItem) => {
    if (item.id === 'editor') {
      if (brought !== null) return <span className="badge badge-success">{broughtIn(brought)}</span>;
      if (report && report.editorChanges.length > 0)
        return (
          <button type="button" className="btn btn-small btn-secondary" disabled={pulling || sending} onClick={bringIn}>
            {pulling && <Spinner size={12} />}
            Bring them in
          </button>
        );
    }
    if (item.id === 'store' && item.text.includes('Sign in with Shopify') && !signingIn)
      return (
        <button type="button" className="btn btn-small btn-secondary" onClick={() => setSigningIn(true)}>
          Sign in with Shopify
        </button>
      );
    if (item.id === 'check' && item.status === 'block')
      return (
        <button type="button" className="deploy-link" onClick={onHealth}>
          see Theme health
        </button>
      );
    return null;
  };

  const choose = (
    <>
      <div className="deploy-choices" role="radiogroup" aria-label="Where to send it">
        {(
          [
            ['save', 'Save without publishing', 'Recommended', "Customers won't see it. You can preview it, share a link and publish it later."],
            [
              'live',
              'Publish to your live store',
              'Customers will see it',
              'Replaces the theme customers see now. Your current theme stays in your library, so you can switch back.',
            ],
          ] as const
        ).map(([id, title, badge, line]) => (
          <label key={id} className="deploy-choice" data-chosen={choice === id ? '' : undefined}>
            <input type="radio" name="deploy-choice" checked={choice === id} onChange={() => setChoice(id)} />
            <span className="deploy-choice-text">
              <span className="deploy-choice-title">
                {title}
                <span className={`badge ${id === 'save' ? 'badge-success' : 'badge-warning'}`}>{badge}</span>
              </span>
              <span className="deploy-muted">{line}</span>
            </span>
          </label>
        ))}
      </div>
      {choice === 'save' && report && report.themes.length > 0 && (
        <fieldset className="deploy-save-as">
          <legend>Save as</legend>
          <label>
            <input type="radio" name="deploy-save-as" checked={saveAs === 'new'} onChange={() => setSaveAs('new')} />
            A new theme, “{newName}”
          </label>
          {report.themes.map((t) => (
            <label key={t.id}>
              <input
                type="radio"
                name="deploy-save-as"
                checked={saveAs === 'existing' && chosen === t.id}
                onChange={() => {
                  setSaveAs('existing');
                  setChosen(t.id);
                }}
              />
              Replace “{t.name}”
            </label>
          ))}
        </fieldset>
      )}
      <section className="deploy-checklist" aria-label="Before sending">
        <div className="deploy-checklist-head">
          <span className="deploy-label">Before sending</span>
          {(report || preflightError) && (
            <button type="button" className="btn btn-small btn-ghost" onClick={preflight}>
              <Icon name="refresh" size={14} /> Check again
            </button>
          )}
        </div>
        {preflightError !== null ? (
          <ul>
            <li className="deploy-row" data-status="block">
              <Icon name="x" size={16} />
              <span>{preflightError}</span>
            </li>
          </ul>
        ) : !checklist ? (
          <p className="deploy-checking">
            <Spinner size={14} /> Checking your theme and store…
          </p>
        ) : (
          <ul>
            {checklist.items.map((item) => (
              <li key={item.id} className="deploy-row" data-status={item.status} data-id={item.id}>
                <Icon name={STATUS_ICON[item.status]} size={16} />
                <span>{item.text}</span>
                {rowExtra(item)}
              </li>
            ))}
          </ul>
        )}
        {signingIn && (
          <div className="deploy-signin" ref={signIn}>
            <DeviceSignIn
              store={domain}
              onConnected={() => {
                setSigningIn(false);
                preflight();
              }}
              onCancel={() => setSigningIn(false)}
            />
          </div>
        )}
      </section>
    </>
  );

  const confirm = (
    <div className="deploy-confirm">
      <p className="deploy-notice">
        <Icon name="alert" size={16} />
        <span>{confirmNotice(target, newName, domain, report?.liveTheme ?? null)}</span>
      </p>
      <label className="deploy-type" htmlFor="deploy-confirm-field">
        Type <code>{handle}</code> to confirm
        <button type="button" className="btn btn-small btn-ghost" onClick={copyHandle} aria-label={`Copy ${handle}`}>
          <Icon name={handleCopied ? 'check' : 'copy'} size={14} />
          {handleCopied ? 'Copied' : null}
        </button>
      </label>
      <input
        id="deploy-confirm-field"
        data-autofocus
        autoFocus
        className="deploy-field"
        value={typed}
        spellCheck={false}
        autoComplete="off"
        autoCapitalize="off"
        autoCorrect="off"
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && matches) {
            e.preventDefault();
            void send();
          }
        }}
      />
    </div>
  );

  const running = (
    <div className="deploy-running" role="status">
      <Spinner size={28} />
      <p className="deploy-running-text">
        {runningText(target, destination, report ? report.files : null, destination === 'existing' && chosenTheme ? chosenTheme.name : newName)}
      </p>
      <p className="deploy-timer">{elapsed((now - startedAt) / 1000)}</p>
      <p className="deploy-muted">Large themes take a minute. Keep Quillmark open until it finishes.</p>
    </div>
  );

  const confirming = step === 'confirm' || (sending && (target !== null || destination === 'live'));
  return (
    <Modal label="Send to Shopify" onEscape={sending ? null : onClose} className="deploy-dialog">
      <header className="deploy-head">
        <div>
          <h2>{dialogTitle(project.name, target)}</h2>
          <p className="deploy-muted">{domain}</p>
        </div>
        <button type="button" className="icon-btn" aria-label="Close" title="Close" disabled={sending} onClick={onClose}>
          <Icon name="x" size={16} />
        </button>
      </header>
      <div className="deploy-body">
        {error !== null && (
          <p className="deploy-error" role="alert">
            {error}
          </p>
        )}
        {step === 'choose' ? choose : step === 'confirm' ? confirm : running}
      </div>
      <footer className="deploy-foot">
        {confirming ? (
          <>
            <span className="deploy-foot-fill" />
            <button
              type="button"
              className="btn btn-secondary"
              disabled={sending}
              onClick={target ? onClose : () => setStep('choose')}
            >
              {target ? 'Cancel' : 'Back'}
            </button>
            <button type="button" className="btn btn-primary" disabled={!matches || sending} onClick={() => void send()}>
              <Icon name="globe" size={14} /> Publish to live store
            </button>
          </>
        ) : (
          <>
            <span className="deploy-muted deploy-foot-fill">Publishing live always asks again.</span>
            <button type="button" className="btn btn-secondary" disabled={sending} onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              className="btn btn-primary"
              disabled={!main.enabled}
              onClick={() => (destination === 'live' ? setStep('confirm') : void send())}
            >
              {main.text}
            </button>
          </>
        )}
      </footer>
    </Modal>
  );
}
