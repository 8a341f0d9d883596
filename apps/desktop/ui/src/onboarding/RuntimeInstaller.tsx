import { useEffect, useState } from 'react';
import { channel, setup, type InstallEvent, type RuntimeStatus, type ToolStatus } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { Icon } from '../icons';
import { Spinner } from './Frame';
import { failureSentence, megabytes, percent } from './setup';

type Phase =
  | { kind: 'checking' }
  | { kind: 'download'; done: number; total: number }
  | { kind: 'install' }
  | { kind: 'finished'; status: RuntimeStatus }
  | { kind: 'failed'; message: string };

export const SETUP_DIDNT_FINISH = "Setup didn't finish.";

/**
 * Makes the application's own Node.js and store CLI ready: checks, downloads
 * and installs them, and reports the final status once. On a processor this
 * build has no download for, it reports the status at once.
 */
export function RuntimeInstaller({ onStatus }: { onStatus: (status: RuntimeStatus) => void }) {
  const [phase, setPhase] = useState<Phase>({ kind: 'checking' });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    const show = (p: Phase) => live && setPhase(p);
    const finish = (status: RuntimeStatus) => {
      if (!live) return;
      setPhase({ kind: 'finished', status });
      onStatus(status);
    };
    setPhase({ kind: 'checking' });
    const ch = channel<InstallEvent>((m) => {
      if (m.step === 'download') show({ kind: 'download', done: m.done, total: m.total });
      else if (m.step === 'install') show({ kind: 'install' });
    });
    (async () => {
      const first = await setup.runtimeStatus();
      if (first.ready || !first.supported) return finish(first);
      show({ kind: 'download', done: 0, total: 0 });
      await setup.runtimeInstall(ch);
      const after = await setup.runtimeStatus();
      if (after.ready) finish(after);
      else show({ kind: 'failed', message: SETUP_DIDNT_FINISH });
    })().catch((e: unknown) => show({ kind: 'failed', message: failureSentence(e) }));
    return () => {
      live = false;
      ch.close();
    };
    // onStatus is the caller's; a new one must not start the install again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);

  const note = (
    <p className="installer-note">
      This happens once and usually takes under a minute. Nothing else is installed on your computer.
    </p>
  );

  switch (phase.kind) {
    case 'checking':
      return (
        <div className="installer" data-testid="installer" data-phase="checking">
          <div className="installer-line">
            <Spinner />
            <span>Checking what's needed…</span>
          </div>
        </div>
      );
    case 'download':
    case 'install': {
      const downloading = phase.kind === 'download';
      const pc = downloading ? percent(phase.done, phase.total) : 100;
      return (
        <div className="installer" data-testid="installer" data-phase={phase.kind}>
          <div className="installer-line">
            <Spinner />
            <span>{downloading ? 'Downloading the Shopify tools' : 'Installing the Shopify tools'}</span>
            {downloading && phase.total > 0 && (
              <span className="installer-bytes" data-testid="installer-bytes">
                {megabytes(phase.done)} / {megabytes(phase.total)}
              </span>
            )}
          </div>
          <div
            className={`progress${downloading ? '' : ' progress-indeterminate'}`}
            role="progressbar"
            aria-label={downloading ? 'Download' : 'Install'}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={downloading ? pc : undefined}
          >
            <div className="progress-fill" style={{ width: `${pc}%` }} />
          </div>
          {note}
        </div>
      );
    }
    case 'finished': {
      const { status } = phase;
      if (!status.supported) return null;
      return (
        <div className="installer installer-ready" data-testid="installer" data-phase="ready">
          <span className="installer-check">
            <Icon name="check" size={18} />
          </span>
          <div>
            <p className="type-medium">The Shopify tools are ready</p>
            <p className="text-secondary">
              Shopify CLI {status.shopifyCliVersion}, Node.js {status.nodeVersion}
            </p>
          </div>
        </div>
      );
    }
    case 'failed':
      return (
        <div className="installer" data-testid="installer" data-phase="failed">
          <div className="notice notice-danger" role="alert">
            Quillmark couldn't set up the Shopify tools: {phase.message} Check your internet connection and try again.
          </div>
          <button type="button" className="btn btn-secondary" onClick={() => setAttempt((a) => a + 1)}>
            <Icon name="refresh" size={14} />
            Try again
          </button>
        </div>
      );
  }
}

/**
 * The Node.js and store CLI installed on this computer, where the
 * application cannot bring its own: a row per tool and how to install what is
 * missing. Reports whether every tool is ready.
 */
export function ToolList({ onReady }: { onReady: (ready: boolean) => void }) {
  const [tools, setTools] = useState<ToolStatus[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);

  useEffect(() => {
    let live = true;
    setTools(null);
    setError(null);
    onReady(false);
    setup.envCheck().then(
      (list) => {
        if (!live) return;
        setTools(list);
        onReady(list.length > 0 && list.every((t) => t.state === 'ready'));
      },
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [round]);

  const missing = (tools ?? []).filter((t) => t.state !== 'ready');
  return (
    <div className="tools" data-testid="tools">
      <p>On this system Quillmark uses the Node.js and Shopify CLI installed on your computer:</p>
      {tools === null && !error && (
        <div className="installer-line">
          <Spinner />
          <span>Checking…</span>
        </div>
      )}
      {error && (
        <div className="notice notice-danger" role="alert">
          {error}
        </div>
      )}
      {tools && (
        <ul className="tool-rows">
          {tools.map((t) => (
            <li key={t.id} className="tool-row">
              <div>
                <p className="type-medium">{t.name}</p>
                <p className="text-secondary">{t.purpose}</p>
              </div>
              <span className="tool-version">{t.version ?? 'not found'}</span>
              <Badge tool={t} />
            </li>
          ))}
        </ul>
      )}
      {missing.filter((t) => t.install.length > 0).map((t) => (
        <div key={t.id} className="tool-install">
          <p className="type-medium">Install {t.name}</p>
          {t.install.map((cmd) => (
            <div key={cmd} className="tool-command">
              <code className="selectable">$ {cmd}</code>
              <button
                type="button"
                className="btn btn-ghost btn-small"
                onClick={() => void navigator.clipboard?.writeText(cmd).catch(() => undefined)}
              >
                <Icon name="copy" size={13} />
                Copy
              </button>
            </div>
          ))}
        </div>
      ))}
      <button type="button" className="btn btn-secondary btn-small" onClick={() => setRound((r) => r + 1)}>
        <Icon name="refresh" size={13} />
        Re-check
      </button>
    </div>
  );
}

function Badge({ tool }: { tool: ToolStatus }) {
  if (tool.state === 'ready') return <span className="badge badge-success">Ready</span>;
  if (tool.state === 'missing') return <span className="badge badge-danger">Missing</span>;
  return <span className="badge badge-warning">Needs {tool.minimum}+</span>;
}
