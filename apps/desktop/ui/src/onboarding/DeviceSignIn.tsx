import { useEffect, useRef, useState } from 'react';
import { channel, setup, terminals, type PtyEvent } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { Icon } from '../icons';
import { Spinner } from './Frame';
import { accountKeys, asksForKey, scanOutput, type SignInPrompt } from './transcript';

export const SIGN_IN_DIDNT_FINISH = "Sign-in didn't finish. Try again, or use a Theme Access password instead.";
// The terminal the CLI signs in in; nobody sees it.
const COLS = 120;
const ROWS = 40;

type Phase =
  | { kind: 'connecting' }
  | { kind: 'waiting' }
  | { kind: 'checking' }
  | { kind: 'failed'; message: string };

const ignore = () => undefined;

/**
 * Runs the store CLI's own sign-in in a hidden terminal and shows only what
 * the merchant must do: choose an account, or approve a code in the browser.
 * Connected only once the store check passed afterwards.
 */
export function DeviceSignIn({
  store,
  onConnected,
  onCancel,
}: {
  store: string;
  onConnected: () => void;
  onCancel: () => void;
}) {
  const [phase, setPhase] = useState<Phase>({ kind: 'connecting' });
  const [prompt, setPrompt] = useState<SignInPrompt>({ code: null, url: null, accounts: [] });
  const [chosen, setChosen] = useState(false);
  const [attempt, setAttempt] = useState(0);
  // What the account choice writes to the running session.
  const write = useRef<(data: string) => void>(ignore);
  const connected = useRef(onConnected);
  connected.current = onConnected;

  useEffect(() => {
    let live = true;
    let id: number | null = null;
    let ended = false;
    // Keys typed before the session's id arrived.
    const pending: string[] = [];
    let whole = '';
    setPhase({ kind: 'connecting' });
    setPrompt({ code: null, url: null, accounts: [] });
    setChosen(false);
    const send = (data: string) => {
      if (ended) return;
      if (id === null) pending.push(data);
      else terminals.write(id, data).catch(ignore);
    };
    write.current = send;

    const ch = channel<PtyEvent>((m) => {
      if (!live) return;
      if (m.type === 'data') {
        whole += m.data;
        if (asksForKey(m.data)) send('\r');
        const scan = scanOutput(whole);
        setPrompt(scan);
        if (scan.code || scan.accounts.length > 0) setPhase((p) => (p.kind === 'connecting' ? { kind: 'waiting' } : p));
        return;
      }
      // The CLI ended: the session is gone; the store check decides.
      ended = true;
      id = null;
      setPhase({ kind: 'checking' });
      setup.storeCheck(store).then(
        () => live && connected.current(),
        (e: unknown) =>
          live && setPhase({ kind: 'failed', message: m.code === 0 ? errorText(e) : SIGN_IN_DIDNT_FINISH }),
      );
    });
    setup.storeAuthSpawn(store, COLS, ROWS, ch).then(
      (sid) => {
        if (!live) {
          terminals.kill(sid).catch(ignore);
          return;
        }
        if (ended) return;
        id = sid;
        for (const data of pending.splice(0)) terminals.write(sid, data).catch(ignore);
      },
      (e: unknown) => live && setPhase({ kind: 'failed', message: errorText(e) }),
    );
    return () => {
      live = false;
      ch.close();
      write.current = ignore;
      if (id !== null) terminals.kill(id).catch(ignore);
    };
  }, [store, attempt]);

  const choose = (n: number) => {
    if (chosen) return;
    setChosen(true);
    write.current(accountKeys(n));
  };

  return (
    <div className="device-signin" data-testid="device-sign-in" data-phase={phase.kind}>
      {phase.kind === 'connecting' && (
        <div className="installer-line">
          <Spinner />
          <span>Connecting to Shopify…</span>
        </div>
      )}
      {phase.kind === 'checking' && (
        <div className="installer-line">
          <Spinner />
          <span>Checking your store…</span>
        </div>
      )}
      {phase.kind === 'waiting' && prompt.code === null && !chosen && prompt.accounts.length > 0 && (
        <div className="accounts">
          <p className="type-medium">Which Shopify account should Quillmark use?</p>
          <ul>
            {prompt.accounts.map((line, n) => (
              <li key={line}>
                <button type="button" className="account" onClick={() => choose(n)}>
                  <Icon name={/different/i.test(line) ? 'plus' : 'store'} size={16} />
                  <span>{line}</span>
                  <Icon name="chevronRight" size={14} className="account-chevron" />
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      {phase.kind === 'waiting' && (prompt.code !== null || chosen) && (
        <div className="device-code">
          {prompt.code !== null ? (
            <>
              <p>We opened Shopify in your browser. Check that it shows this code, then approve:</p>
              <p className="device-code-value selectable" data-testid="device-code">
                {prompt.code}
              </p>
              <div className="installer-line">
                <Spinner />
                <span>Waiting for you to approve in the browser…</span>
              </div>
              {prompt.url && (
                <button
                  type="button"
                  className="link"
                  onClick={() => setup.openShopifyLogin(prompt.url!).catch(ignore)}
                >
                  <Icon name="external" size={13} />
                  Open the page again
                </button>
              )}
            </>
          ) : (
            <div className="installer-line">
              <Spinner />
              <span>Connecting to Shopify…</span>
            </div>
          )}
        </div>
      )}
      {phase.kind === 'failed' && (
        <div className="notice notice-danger" role="alert" data-testid="device-sign-in-error">
          {phase.message}
        </div>
      )}
      <div className="device-actions">
        {phase.kind === 'failed' && (
          <button type="button" className="btn btn-secondary btn-small" onClick={() => setAttempt((a) => a + 1)}>
            Try again
          </button>
        )}
        <button type="button" className="btn btn-ghost btn-small" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}
