// "Your stores": the first screen of a signed-in merchant who has projects.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { account, type Project, type StoreCard, type StoresOverview } from '../bridge/commands';
import { openAccount } from '../frame/signals';
import { Icon } from '../icons';
import { initial, orderStores, relativeTime } from './stores';

export function StoreList({
  projects,
  overview,
  version,
  now,
  onOpen,
  onNewStore,
  footer,
}: {
  projects: readonly Project[];
  overview: StoresOverview | null;
  version: string;
  /** The time the relative times are read against (milliseconds). */
  now: number;
  onOpen: (project: Project) => void;
  onNewStore: () => void;
  footer?: ReactNode;
}) {
  const [hero, ...others] = orderStores(projects, overview);
  if (!hero) return <main className="screen" />;
  const ago = (t: number) => relativeTime(t, now);
  return (
    <main className="screen home" data-testid="store-list">
      <div className="home-scroll">
        <div className="home-content">
          <header className="home-header">
            <h1 className="home-title">Your stores</h1>
            <AccountMenu version={version} />
          </header>
          <p className="home-kicker">Pick up where you left off</p>
          {/* Keyed by its project: when the order settles, a button never changes the store it opens. */}
          <section key={hero.project.id} className="home-hero" data-testid="hero">
            <button
              type="button"
              className="home-hero-picture"
              aria-label={`Open ${hero.project.name}`}
              onClick={() => onOpen(hero.project)}
            >
              <Picture project={hero.project} card={hero.card} />
            </button>
            <div className="home-hero-details">
              <h2 className="home-hero-name">{hero.project.name}</h2>
              <div className="text-secondary">{hero.project.storeDomain ?? 'No store connected yet'}</div>
              {hero.card && (
                <div className="home-hero-meta">
                  {hero.card.theme && <span className="home-tag">{hero.card.theme}</span>}
                  {hero.card.editedAt !== null && (
                    <span className="text-secondary">Edited {ago(hero.card.editedAt)}</span>
                  )}
                </div>
              )}
              {hero.card &&
                (hero.card.changes.length > 0 ? (
                  <ul className="home-changes" aria-label="Recent changes">
                    {hero.card.changes.map((c, i) => (
                      <li key={i}>
                        <span className="home-change-request">{c.request}</span>
                        <span className="text-muted">
                          {ago(c.at)}
                          {c.undone ? ', undone' : ''}
                        </span>
                      </li>
                    ))}
                  </ul>
                ) : (
                  <p className="text-secondary home-empty">
                    No AI changes yet. Open the store and describe what you'd like to change.
                  </p>
                ))}
              <div>
                <button type="button" className="btn btn-primary" onClick={() => onOpen(hero.project)}>
                  Open store
                </button>
              </div>
            </div>
          </section>
          <h2 className="home-section-title">
            {others.length > 0 ? (
              <>
                Other stores <span className="text-muted">{others.length}</span>
              </>
            ) : (
              'Another store?'
            )}
          </h2>
          <div className="home-grid">
            {others.map(({ project, card }) => (
              <button
                key={project.id}
                type="button"
                className="home-card"
                aria-label={`Open ${project.name}`}
                onClick={() => onOpen(project)}
              >
                <div className="home-card-picture">
                  <Picture project={project} card={card} />
                </div>
                <div className="home-card-name">{project.name}</div>
                <div className="home-card-line text-secondary">{cardLine(project, card, ago)}</div>
              </button>
            ))}
            <button type="button" className="home-card home-card-new" onClick={onNewStore}>
              <div className="home-card-picture home-card-plus">
                <Icon name="plus" size={22} />
              </div>
              <div className="home-card-name">Start another store</div>
              <div className="home-card-line text-secondary">From your store's theme or Dawn</div>
            </button>
          </div>
        </div>
      </div>
      {footer}
    </main>
  );
}

function cardLine(project: Project, card: StoreCard | null, ago: (t: number) => string): string {
  if (card) {
    const parts = [card.theme, card.editedAt !== null ? `edited ${ago(card.editedAt)}` : null].filter(Boolean);
    if (parts.length > 0) return parts.join(', ');
  }
  return project.storeDomain ?? '';
}

function Picture({ project, card }: { project: Project; card: StoreCard | null }) {
  // A picture that fails to load (removed since the overview was read) gives way to the sketch.
  const [failed, setFailed] = useState<string | null>(null);
  const src = card?.thumbnail ?? null;
  if (src && src !== failed)
    return <img src={src} alt={`${project.name} home page`} decoding="async" onError={() => setFailed(src)} />;
  return (
    <div className="home-sketch" aria-hidden="true">
      <div className="home-sketch-bar" />
      <div className="home-sketch-letter">{initial(project.name)}</div>
      <div className="home-sketch-line" />
      <div className="home-sketch-line short" />
    </div>
  );
}

/** The "Account" pill and its menu. */
function AccountMenu({ version }: { version: string }) {
  const [open, setOpen] = useState(false);
  const pill = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const press = (ev: PointerEvent) => {
      const target = ev.target as Node;
      if (!menu.current?.contains(target) && !pill.current?.contains(target)) setOpen(false);
    };
    document.addEventListener('pointerdown', press, true);
    return () => document.removeEventListener('pointerdown', press, true);
  }, [open]);

  const close = () => {
    setOpen(false);
    pill.current?.focus();
  };
  const keys = (ev: KeyboardEvent) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (ev.key === 'Escape') {
      ev.preventDefault();
      close();
    } else if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      ev.preventDefault();
      const step = ev.key === 'ArrowDown' ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (ev.key === 'Home' || ev.key === 'End') {
      ev.preventDefault();
      items[ev.key === 'Home' ? 0 : items.length - 1]?.focus();
    }
  };
  const choose = (action: () => void) => {
    close();
    action();
  };

  return (
    <div className="account-menu-anchor">
      <button
        ref={pill}
        type="button"
        className="account-pill"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        Account
        <Icon name="chevronDown" size={14} />
      </button>
      {open && (
        <div ref={menu} className="account-menu" role="menu" aria-label="Account" onKeyDown={keys}>
          <button type="button" role="menuitem" className="account-menu-item" onClick={() => choose(() => openAccount('data'))}>
            Your account
          </button>
          <div role="separator" className="account-menu-separator" />
          <button
            type="button"
            role="menuitem"
            className="account-menu-item"
            onClick={() => choose(() => void account.signOut().catch((e: unknown) => console.error('sign_out failed', e)))}
          >
            Sign out
          </button>
          <div className="account-menu-foot">Quillmark {version}</div>
        </div>
      )}
    </div>
  );
}
