import { useEffect, useState } from 'react';
import { Icon } from '../icons';
import { Logo } from '../Logo';

/** Whether the merchant asked for less motion: each illustration then shows its finished frame. */
export function reducedMotion(): boolean {
  return typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
}

const TOOLS = [
  ['Node.js', 'Runs the Shopify tools'],
  ['Shopify CLI', 'Previews and publishes'],
  ['Theme Check', 'Catches mistakes early'],
] as const;

/** The application with its three tools, each showing 0.9 s after the last and ticked 0.5 s after it shows. */
export function ToolsArt() {
  return (
    <div className="art art-tools" data-testid="art">
      <div className="art-app">
        <Logo size={28} />
        <span>Quillmark</span>
      </div>
      <ul>
        {TOOLS.map(([name, purpose], i) => (
          <li key={name} className="art-tool" style={{ animationDelay: `${i * 0.9}s` }}>
            <div>
              <p>{name}</p>
              <p className="text-secondary">{purpose}</p>
            </div>
            <span className="art-tick" style={{ animationDelay: `${i * 0.9 + 0.5}s` }}>
              <Icon name="check" size={14} />
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** This computer linked through a lock to the store. */
export function ConnectArt() {
  return (
    <div className="art art-connect" data-testid="art">
      <div className="art-ends">
        <div className="art-end">
          <Icon name="laptop" size={28} />
          <span>This computer</span>
        </div>
        <div className="art-link">
          <span className="art-lock">
            <Icon name="lock" size={16} />
          </span>
        </div>
        <div className="art-end">
          <Icon name="store" size={28} />
          <span>Your store</span>
        </div>
      </div>
      <p className="art-caption">Shopify signs you in. Quillmark never sees your password.</p>
    </div>
  );
}

const CARDS = ['Your live theme', 'Dawn', 'Summer sale copy'];

/**
 * Three theme cards taking turns in the middle every 2 s; once the list is
 * in, the chosen theme (or Dawn) stays there.
 */
export function ThemesArt({ chosen }: { chosen: string | null | undefined }) {
  const settled = chosen !== undefined;
  const [turn, setTurn] = useState(0);
  useEffect(() => {
    if (settled || reducedMotion()) return;
    const t = setInterval(() => setTurn((n) => (n + 1) % CARDS.length), 2000);
    return () => clearInterval(t);
  }, [settled]);
  const middle = settled ? (chosen ?? 'Dawn') : CARDS[turn]!;
  const sides = settled ? ['', ''] : [CARDS[(turn + 2) % 3]!, CARDS[(turn + 1) % 3]!];
  return (
    <div className="art art-themes" data-testid="art">
      <div className="art-card art-card-side">{sides[0]}</div>
      <div className="art-card art-card-middle" data-testid="art-theme">
        <div className="art-card-hero" />
        <span>{middle}</span>
      </div>
      <div className="art-card art-card-side">{sides[1]}</div>
    </div>
  );
}

/** A store page being built; a check once the project is ready. */
export function BuildArt({ done }: { done: boolean }) {
  return (
    <div className={`art art-build${done ? ' done' : ''}`} data-testid="art">
      <div className="art-page">
        <i className="art-block art-block-head" />
        <i className="art-block art-block-hero" />
        <div className="art-block-row">
          <i className="art-block" />
          <i className="art-block" />
          <i className="art-block" />
        </div>
        {done && (
          <span className="art-done">
            <Icon name="check" size={20} />
          </span>
        )}
      </div>
      <p className="art-caption">Your theme, ready to change</p>
    </div>
  );
}
