import { useEffect, useRef, useState, type FormEvent } from 'react';
import { setup } from '../bridge/commands';
import { Icon } from '../icons';
import { DeviceSignIn } from './DeviceSignIn';
import { StepFrame } from './Frame';
import { ConnectArt } from './Illustrations';
import { domainOf, handleOf, reduceStoreInput, splitDomain } from './store';

export const TYPE_STORE_FIRST = "Type your store's name first.";
export const NOT_A_STORE =
  "That doesn't look like a Shopify store. Use the name from your admin's address, like your-store.";

/**
 * Connecting a Shopify store: the store's name, then the CLI's sign-in check,
 * and the device sign-in when the CLI is not signed in for it yet.
 */
export function StoreStep({
  onBack,
  onNext,
  skippable = true,
  connected: initial = null,
  stepper = true,
  busy = false,
  error = null,
}: {
  onBack: () => void;
  onNext: (domain: string | null) => void;
  skippable?: boolean;
  connected?: string | null;
  stepper?: boolean;
  /** The next action runs (the connection screen saves the store). */
  busy?: boolean;
  /** The next action's failure, shown under the actions. */
  error?: string | null;
}) {
  const [text, setText] = useState(() => (initial ? handleOf(initial) : ''));
  const [fieldError, setFieldError] = useState<{ text: string; n: number } | null>(null);
  const [checking, setChecking] = useState(false);
  const [signingIn, setSigningIn] = useState<string | null>(null);
  const [connected, setConnected] = useState<string | null>(initial);
  const field = useRef<HTMLInputElement>(null);
  const running = useRef(false);

  // The field takes the focus after each of its errors.
  useEffect(() => {
    if (fieldError) field.current?.focus();
  }, [fieldError]);

  const fail = (message: string) => setFieldError((e) => ({ text: message, n: (e?.n ?? 0) + 1 }));

  const signIn = async () => {
    if (running.current || signingIn !== null) return;
    const trimmed = text.trim();
    if (!trimmed) return fail(TYPE_STORE_FIRST);
    running.current = true;
    setChecking(true);
    try {
      let domain: string;
      try {
        domain = await setup.storeNormalize(domainOf(trimmed));
      } catch {
        return fail(NOT_A_STORE);
      }
      try {
        await setup.storeCheck(domain);
        setConnected(domain);
      } catch {
        setSigningIn(domain);
      }
    } finally {
      running.current = false;
      setChecking(false);
    }
  };

  const onSubmit = (ev: FormEvent) => {
    ev.preventDefault();
    void signIn();
  };

  const shown = connected ? splitDomain(connected) : null;

  return (
    <StepFrame
      step={1}
      stepper={stepper}
      title="Connect your Shopify store"
      subtitle="Quillmark previews your theme with your store's real products. Nothing changes on your live store until you publish."
      done={connected !== null}
      below={
        error && (
          <div className="notice notice-danger step-error" role="alert" data-testid="connect-error">
            {error}
          </div>
        )
      }
      illustration={<ConnectArt />}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onBack}>
            Back
          </button>
          <span className="step-actions-gap" />
          {skippable && connected === null && (
            <button type="button" className="btn btn-secondary" onClick={() => onNext(null)}>
              Skip for now
            </button>
          )}
          {connected !== null && (
            <button type="button" className="btn btn-primary" disabled={busy} onClick={() => onNext(connected)}>
              Continue
            </button>
          )}
        </>
      }
    >
      {shown ? (
        <div className="store-connected" data-testid="store-connected">
          <div>
            <p className="field-label">Your store</p>
            <p className="store-domain">
              <b>{shown.handle}</b>
              <span className="text-secondary">{shown.suffix}</span>
            </p>
            <p className="store-signed-in">
              <Icon name="check" size={14} />
              Signed in on this computer
            </p>
          </div>
          <button
            type="button"
            className="link"
            onClick={() => {
              setConnected(null);
              setTimeout(() => field.current?.focus(), 0);
            }}
          >
            Change
          </button>
        </div>
      ) : (
        <form className="store-form" onSubmit={onSubmit}>
          <label className="field">
            <span className="field-label">Your store</span>
            <input
              ref={field}
              type="text"
              name="store"
              autoFocus
              placeholder="your-store"
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              autoComplete="off"
              disabled={signingIn !== null}
              aria-invalid={fieldError ? true : undefined}
              value={text}
              onChange={(ev) => {
                setText(reduceStoreInput(ev.target.value));
                setFieldError(null);
              }}
            />
          </label>
          {fieldError ? (
            <p className="field-error" role="alert" data-testid="store-error">
              {fieldError.text}
            </p>
          ) : (
            <p className="field-help">
              It's the name in your Shopify admin's address, after /store/. Pasting the whole address works too.
            </p>
          )}
          <button type="submit" className="btn btn-primary" disabled={checking || signingIn !== null}>
            {checking ? 'Checking…' : signingIn !== null ? 'Waiting for Shopify…' : 'Sign in with Shopify'}
          </button>
        </form>
      )}
      {signingIn !== null && connected === null && (
        <DeviceSignIn
          store={signingIn}
          onConnected={() => {
            setConnected(signingIn);
            setSigningIn(null);
          }}
          onCancel={() => setSigningIn(null)}
        />
      )}
    </StepFrame>
  );
}
