import { useEffect, useRef, useState, type FormEvent, type RefObject } from 'react';
import { onEvent, preview, setup, terminals, type PreviewPage, type Project } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { Icon } from '../icons';
import { bridge } from '../bridge/shell';
import type { Device } from './nativeView';
import { addressPath, OTHER_PAGE, pageChoice, pageUrl, preferencesUrl, shownLink, storeHandle } from './routes';
import { offersRestart, startingText } from './starting';

export interface PreviewPanelProps {
  project: Project;
  previewUrl: string | null;
  devRunning: boolean;
  devRun: number;
  needsPassword: boolean;
  selecting: boolean;
  setSelecting: (on: boolean) => void;
  device: Device;
  setDevice: (d: Device) => void;
  slot: RefObject<HTMLDivElement | null>;
  openError: string | null;
  onRestart: () => void;
  onStart: () => void;
  onPasswordSaved: () => void;
  onConnect: () => void;
}

export function PreviewPanel(p: PreviewPanelProps) {
  const showing = p.previewUrl !== null;
  let body = null;
  if (!showing) {
    if (p.devRunning && p.needsPassword) body = <PasswordForm project={p.project} onSaved={p.onPasswordSaved} />;
    else if (p.devRunning) body = <Starting key={p.devRun} onRestart={p.onRestart} />;
    else body = <Empty hasStore={p.project.storeDomain !== null} onStart={p.onStart} onConnect={p.onConnect} />;
  }
  return (
    <section className="preview-panel" aria-label="Preview" data-testid="preview-panel">
      {showing && (
        <Toolbar
          previewUrl={p.previewUrl!}
          selecting={p.selecting}
          setSelecting={p.setSelecting}
          device={p.device}
          setDevice={p.setDevice}
          onRestart={p.onRestart}
        />
      )}
      <div className="preview-stage" hidden={!showing} data-device={p.device} data-testid="preview-stage">
        {p.openError !== null ? (
          <div className="preview-state" role="alert">
            <p className="preview-state-text">{p.openError}</p>
            <button type="button" className="btn btn-secondary" onClick={p.onRestart}>
              <Icon name="refresh" /> Restart preview
            </button>
          </div>
        ) : (
          <div className="preview-slot" ref={p.slot} data-testid="preview-slot" />
        )}
      </div>
      {body}
    </section>
  );
}

function Empty({ hasStore, onStart, onConnect }: { hasStore: boolean; onStart: () => void; onConnect: () => void }) {
  return (
    <div className="preview-state" data-testid="preview-empty">
      <Icon name="monitor" size={28} className="preview-state-icon" />
      {hasStore ? (
        <>
          <h2 className="preview-state-title">See your store as you change it</h2>
          <p className="preview-state-text">
            The preview shows your theme on your real products, and updates with every change.
          </p>
          <button type="button" className="btn btn-primary" onClick={onStart}>
            Start preview
          </button>
        </>
      ) : (
        <>
          <h2 className="preview-state-title">Connect a store to preview it</h2>
          <p className="preview-state-text">Connect your Shopify store to see the theme with your products.</p>
          <button type="button" className="btn btn-primary" onClick={onConnect}>
            <Icon name="plug" /> Connect a store
          </button>
        </>
      )}
    </div>
  );
}

function Starting({ onRestart }: { onRestart: () => void }) {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const t = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(t);
  }, []);
  return (
    <div className="preview-state" data-testid="preview-starting">
      <span className="spinner" aria-hidden="true" />
      <p className="preview-state-title" role="status" aria-live="polite">
        {startingText(seconds)}
      </p>
      <p className="preview-state-text">Your store's preview appears here when it's ready.</p>
      {offersRestart(seconds) && (
        <button type="button" className="btn btn-ghost" onClick={onRestart}>
          <Icon name="refresh" /> Taking too long? Restart preview
        </button>
      )}
    </div>
  );
}

function PasswordForm({ project, onSaved }: { project: Project; onSaved: () => void }) {
  const [password, setPassword] = useState('');
  const [shown, setShown] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const handle = storeHandle(project.storeDomain);
  const submit = (ev: FormEvent) => {
    ev.preventDefault();
    if (saving || password.trim() === '') return;
    setSaving(true);
    terminals.storefrontPasswordSave(project.id, password.trim()).then(onSaved, (e: unknown) => {
      setSaving(false);
      setError(errorText(e));
    });
  };
  return (
    <div className="preview-password" data-testid="preview-password">
      <div className="preview-sketch" aria-hidden="true">
        <div className="sketch-bar" />
        <div className="sketch-hero" />
        <div className="sketch-row">
          <div />
          <div />
          <div />
        </div>
      </div>
      <form className="password-card" onSubmit={submit}>
        <Icon name="lock" size={22} />
        <h2 className="preview-state-title">Your store has a password</h2>
        <p className="preview-state-text">
          Development stores usually do. Quillmark needs it to show your store in the preview.
        </p>
        <ol className="password-steps">
          <li>
            Open <b>Online Store → Preferences</b> in Shopify
            {handle !== '' && (
              <button
                type="button"
                className="btn btn-small btn-secondary"
                onClick={() => setup.openShopifyLogin(preferencesUrl(handle)).catch(() => undefined)}
              >
                <Icon name="external" size={12} /> Open
              </button>
            )}
          </li>
          <li>
            Copy the password under <b>Password protection</b>
          </li>
          <li>Paste it below</li>
        </ol>
        <label className="field-label" htmlFor="storefront-password">
          Storefront password
        </label>
        <div className="password-field">
          <input
            id="storefront-password"
            ref={field}
            className="input"
            type={shown ? 'text' : 'password'}
            autoComplete="off"
            spellCheck={false}
            value={password}
            onChange={(e) => {
              setPassword(e.target.value);
              setError(null);
            }}
          />
          <button type="button" className="btn btn-small btn-ghost" onClick={() => setShown((s) => !s)}>
            {shown ? 'Hide' : 'Show'}
          </button>
        </div>
        {error !== null && (
          <p className="field-error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" className="btn btn-primary btn-full" disabled={saving || password.trim() === ''}>
          {saving ? 'Saving…' : 'Show my store'}
        </button>
        <p className="preview-note">
          <Icon name="shield" size={12} /> Saved only on this computer, only used to load the preview.
        </p>
      </form>
    </div>
  );
}

function Toolbar({
  previewUrl,
  selecting,
  setSelecting,
  device,
  setDevice,
  onRestart,
}: {
  previewUrl: string;
  selecting: boolean;
  setSelecting: (on: boolean) => void;
  device: Device;
  setDevice: (d: Device) => void;
  onRestart: () => void;
}) {
  const [path, setPath] = useState('/');
  const [pages, setPages] = useState<PreviewPage[]>([]);
  const [editing, setEditing] = useState(false);
  const [address, setAddress] = useState('/');
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const pagesRef = useRef(pages);
  pagesRef.current = pages;
  const selectingRef = useRef(setSelecting);
  selectingRef.current = setSelecting;

  const fetchPages = () =>
    preview.pages().then(
      (list) => setPages(list),
      () => setPages([]),
    );

  useEffect(() => {
    void fetchPages();
    let live = true;
    let stop: (() => void) | null = null;
    onEvent('preview:loaded', ({ path: loaded }) => {
      if (!live || typeof loaded !== 'string') return;
      setPath(loaded);
      setAddress(loaded);
      setError(null);
      selectingRef.current(false);
      if (pagesRef.current.length === 0) void fetchPages();
    }).then((s) => (live ? (stop = s) : s()), () => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);

  const go = (target: string) => {
    preview.navigate(target).then(
      () => {
        setEditing(false);
        setError(null);
      },
      (e: unknown) => setError(errorText(e)),
    );
  };
  const closeField = () => {
    setEditing(false);
    setAddress(path);
  };
  const choice = pageChoice(pages, path);
  const full = pageUrl(previewUrl, path);
  const link = shownLink(previewUrl, path);

  return (
    <div className="preview-toolbar" role="toolbar" aria-label="Preview">
      <div className="toolbar-group">
        <button type="button" className="icon-btn" aria-label="Back" title="Back" onClick={() => preview.history('back').catch(() => undefined)}>
          <Icon name="chevronLeft" />
        </button>
        <button type="button" className="icon-btn" aria-label="Forward" title="Forward" onClick={() => preview.history('forward').catch(() => undefined)}>
          <Icon name="chevronRight" />
        </button>
        <button type="button" className="icon-btn" aria-label="Reload" title="Reload" onClick={() => preview.history('reload').catch(() => undefined)}>
          <Icon name="refresh" />
        </button>
      </div>
      {editing ? (
        <form
          className="toolbar-address"
          onSubmit={(e) => {
            e.preventDefault();
            go(addressPath(address));
          }}
        >
          <input
            className="input input-small"
            aria-label="Page address"
            placeholder="/products/your-product"
            title={error ?? 'Type a page address and press Enter'}
            aria-invalid={error !== null}
            autoFocus
            value={address}
            onChange={(e) => setAddress(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                closeField();
              }
            }}
          />
          <button type="submit" className="btn btn-small btn-secondary">
            Go
          </button>
          <button type="button" className="btn btn-small btn-ghost" onClick={closeField}>
            Cancel
          </button>
        </form>
      ) : (
        <div className="toolbar-group">
          <select
            className="toolbar-select"
            aria-label="Page"
            value={choice.exact >= 0 ? String(choice.exact) : 'current'}
            onChange={(e) => {
              const v = e.target.value;
              if (v === 'other') {
                setAddress(path);
                setEditing(true);
              } else if (v !== 'current') {
                const entry = pages[Number(v)];
                if (entry) go(entry.path);
              }
            }}
          >
            {choice.exact < 0 && <option value="current">{choice.current}</option>}
            {pages.map((pg, i) => (
              <option key={`${pg.path}-${i}`} value={String(i)}>
                {pg.label}
              </option>
            ))}
            <option value="other">{OTHER_PAGE}</option>
          </select>
          {error !== null && (
            <span className="toolbar-error" role="alert">
              {error}
            </span>
          )}
        </div>
      )}
      <div className="toolbar-link" title={full}>
        <span className="link-host">{link.host}</span>
        {link.path && <span className="link-path">{link.path}</span>}
      </div>
      <div className="toolbar-group">
        <button
          type="button"
          className="btn btn-small btn-ghost"
          aria-label={copied ? 'Copied' : 'Copy link'}
          onClick={() => {
            navigator.clipboard?.writeText(full).then(() => setCopied(true), () => undefined);
          }}
        >
          <Icon name={copied ? 'check' : 'copy'} size={12} /> <span className="tb-label">{copied ? 'Copied' : 'Copy link'}</span>
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label="Open in your browser"
          title="Open in your browser (works on this computer)"
          onClick={() => preview.openInBrowser().catch(() => undefined)}
        >
          <Icon name="external" />
        </button>
      </div>
      <div className="toolbar-group segmented" role="group" aria-label="Device">
        {(['desktop', 'mobile'] as const).map((d) => (
          <button
            key={d}
            type="button"
            className="segment"
            aria-pressed={device === d}
            aria-label={d === 'desktop' ? 'Desktop' : 'Mobile'}
            title={`${d === 'desktop' ? 'Desktop' : 'Mobile'} view`}
            onClick={() => setDevice(d)}
          >
            <Icon name={d === 'desktop' ? 'monitor' : 'phone'} size={12} />{' '}
            <span className="tb-label">{d === 'desktop' ? 'Desktop' : 'Mobile'}</span>
          </button>
        ))}
      </div>
      <span className="toolbar-spacer" />
      <button
        type="button"
        className="btn btn-small btn-ghost"
        aria-label="Restart preview"
        title="Stops the preview and starts it again, if it's stuck or showing errors"
        onClick={onRestart}
      >
        <Icon name="refresh" size={12} /> <span className="tb-label">Restart preview</span>
      </button>
      <button
        type="button"
        className={`btn btn-small ${selecting ? 'btn-secondary' : 'btn-primary'}`}
        aria-pressed={selecting}
        title={
          selecting
            ? 'Click anything in the preview, or press Esc to cancel'
            : `Click any part of your store (a heading, a button, an image) to change it. Or hold ${bridge.platform === 'macos' ? 'Option' : 'Alt'} and click.`
        }
        onClick={() => setSelecting(!selecting)}
      >
        <Icon name="target" size={12} /> {selecting ? 'Cancel' : 'Select to edit'}
      </button>
    </div>
  );
}
