import { useEffect, useRef, useState, type FormEvent } from 'react';
import { account } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { Icon } from '../icons';
import { Logo } from '../Logo';
import { Showcase } from './Showcase';
import { screenStart } from '../frame/screenStart';
import {
  CODE_LENGTH,
  RESEND_WAIT_SECONDS,
  canSendCode,
  canVerify,
  isCompleteCode,
  resendLink,
  sanitizeCode,
  shownError,
} from './rules';

type Stage = { kind: 'email' } | { kind: 'code'; address: string; challengeId: string };

/**
 * The sign-in screen. It never decides that the sign-in succeeded: the root
 * leaves this screen when `account:changed` says so.
 */
export function SignIn({ lastError, report }: { lastError: string | null; report?: unknown }) {
  const [stage, setStage] = useState<Stage>({ kind: 'email' });
  const [address, setAddress] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [browserWait, setBrowserWait] = useState(screenStart.signInWaiting);
  const [countdown, setCountdown] = useState(0);
  // The running call, read by the code field's auto-verify between renders.
  const busyRef = useRef(false);
  // `report` is the account status `lastError` came with. An error of the
  // screen's own replaces that report for good; a later report (a browser
  // sign-in that failed meanwhile) shows its error again.
  const reportRef = useRef(report);
  useEffect(() => {
    reportRef.current = report;
  });
  const [replaced, setReplaced] = useState<{ report: unknown } | null>(null);

  // Codes sent so far: each one starts the countdown again from the full wait.
  const [codesSent, setCodesSent] = useState(0);
  // One interval per code sent ticks the countdown down once a second. A
  // timer set again after each tick's render would make every second wait on
  // that render, and a code sent while the countdown already read 30 would
  // keep the older, partly run timer.
  useEffect(() => {
    if (codesSent === 0) return;
    let left = RESEND_WAIT_SECONDS;
    const t = setInterval(() => {
      left -= 1;
      setCountdown(left);
      if (left <= 0) clearInterval(t);
    }, 1000);
    return () => clearInterval(t);
  }, [codesSent]);

  // Every action: busy, no error, run, keep the failure's text, not busy.
  const run = async (action: () => Promise<void>) => {
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
      setReplaced({ report: reportRef.current });
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const sendCode = () => {
    const trimmed = address.trim();
    if (!canSendCode(trimmed, busyRef.current)) return;
    void run(async () => {
      const challengeId = await account.codeStart(trimmed);
      setStage({ kind: 'code', address: trimmed, challengeId });
      setCode('');
      setCountdown(RESEND_WAIT_SECONDS);
      setCodesSent((n) => n + 1);
    });
  };

  const verify = (typed: string) => {
    if (stage.kind !== 'code' || !canVerify(typed, busyRef.current)) return;
    const { challengeId } = stage;
    void run(() => account.codeVerify(challengeId, typed));
  };

  const browserSignIn = () => {
    void run(async () => {
      await account.signIn();
      setBrowserWait(true);
    });
  };

  const onEmailSubmit = (ev: FormEvent) => {
    ev.preventDefault();
    sendCode();
  };

  const onCodeSubmit = (ev: FormEvent) => {
    ev.preventDefault();
    verify(code);
  };

  const onCodeInput = (typed: string) => {
    const kept = sanitizeCode(typed);
    setCode(kept);
    if (isCompleteCode(kept) && !busyRef.current) verify(kept);
  };

  const shown = shownError(error, lastError, replaced !== null && replaced.report === report);
  const resend = resendLink(countdown, busy);

  return (
    <div className="signin" data-testid="sign-in">
      <aside className="signin-brand">
        <div className="signin-brand-name">
          <Logo size={25} animated />
          <h1>Quillmark</h1>
        </div>
        <p className="signin-headline">Change your Shopify store by describing it.</p>
        <Showcase />
        <p className="signin-fact">
          <Icon name="lock" size={14} />
          Your theme stays on this computer
        </p>
      </aside>

      <section className="signin-panel">
        <div className="signin-card">
          {browserWait ? (
            <div className="signin-wait" data-testid="browser-wait">
              <div className="signin-wait-icon">
                <Icon name="globe" size={22} />
              </div>
              <h2>Finish signing in in your browser</h2>
              <p className="text-secondary">When you’re done there, your browser sends you back here automatically.</p>
              <button type="button" className="btn btn-secondary btn-full" disabled={busy} onClick={browserSignIn}>
                <Icon name="external" size={14} />
                Open the page again
              </button>
              <button type="button" className="btn btn-ghost btn-full" onClick={() => setBrowserWait(false)}>
                Use a code instead
              </button>
            </div>
          ) : stage.kind === 'email' ? (
            <form onSubmit={onEmailSubmit} noValidate={false}>
              <h2>Sign in to Quillmark</h2>
              <p className="text-secondary">
                Enter your email and we’ll send you a 6-digit code. New to Quillmark? This also creates your account.
              </p>
              <label className="field">
                <span className="field-label">Email</span>
                <input
                  type="email"
                  name="email"
                  required
                  autoComplete="email"
                  autoFocus
                  placeholder="you@yourstore.com"
                  value={address}
                  onChange={(ev) => setAddress(ev.target.value)}
                />
              </label>
              <button type="submit" className="btn btn-primary btn-full" disabled={!canSendCode(address, busy)}>
                {busy ? 'Sending…' : 'Email me a code'}
              </button>
            </form>
          ) : (
            <form onSubmit={onCodeSubmit}>
              <h2>Check your email</h2>
              <p className="text-secondary">
                We sent a 6-digit code to <b className="text-primary">{stage.address}</b>. It works for 10 minutes.
              </p>
              <input
                className="code-input"
                type="text"
                inputMode="numeric"
                autoComplete="one-time-code"
                aria-label="6-digit code"
                maxLength={CODE_LENGTH}
                placeholder="000000"
                autoFocus
                value={code}
                onChange={(ev) => onCodeInput(ev.target.value)}
                onPaste={(ev) => {
                  // A pasted code may carry spaces and dashes that would not fit
                  // in six characters: keep its digits.
                  ev.preventDefault();
                  const field = ev.currentTarget;
                  const start = field.selectionStart ?? field.value.length;
                  const end = field.selectionEnd ?? start;
                  onCodeInput(field.value.slice(0, start) + ev.clipboardData.getData('text') + field.value.slice(end));
                }}
              />
              <button type="submit" className="btn btn-primary btn-full" disabled={!canVerify(code, busy)}>
                {busy ? 'Signing in…' : 'Sign in'}
              </button>
              <div className="signin-links">
                <button type="button" className="link" disabled={!resend.enabled} onClick={sendCode}>
                  {resend.label}
                </button>
                <button
                  type="button"
                  className="link"
                  onClick={() => {
                    setStage({ kind: 'email' });
                    setError(null);
                  }}
                >
                  Use a different email
                </button>
              </div>
            </form>
          )}

          {shown !== null && (
            <div className="notice notice-danger" role="alert" data-testid="sign-in-error">
              {shown}
            </div>
          )}

          <p className="signin-notice">
            <Icon name="lock" size={14} />
            There’s no password. The code works once, only in this app.
          </p>
          {!browserWait && (
            <button type="button" className="link signin-browser" disabled={busy} onClick={browserSignIn}>
              Sign in with your browser instead
            </button>
          )}
        </div>
      </section>
    </div>
  );
}
