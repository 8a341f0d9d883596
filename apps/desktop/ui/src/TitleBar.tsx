import type { MouseEvent, ReactNode } from 'react';
import { appWindow } from './bridge/shell';
import { Logo } from './Logo';

const ignore = () => undefined;

/** The page's own title bar: a drag region over its whole width. */
export function TitleBar({ platform, children }: { platform: string; children?: ReactNode }) {
  const mac = platform === 'macos';
  const onMouseDown = (ev: MouseEvent<HTMLElement>) => {
    if (ev.button !== 0) return;
    const target = ev.target as HTMLElement;
    if (target.closest('button, a, input, [data-no-drag]')) return;
    if (ev.detail === 2) appWindow.toggleMaximize().catch(ignore);
    else appWindow.startDragging().catch(ignore);
  };
  return (
    <header className="titlebar" data-drag-region style={{ paddingLeft: mac ? 80 : 16 }} onMouseDown={onMouseDown}>
      {!mac && (
        <div className="titlebar-brand">
          <Logo size={18} />
          <span>Quillmark</span>
        </div>
      )}
      <div className="titlebar-title">Quillmark</div>
      <div className="titlebar-children">{children}</div>
      {!mac && (
        <div className="titlebar-buttons">
          <button type="button" aria-label="Minimize" onClick={() => appWindow.minimize().catch(ignore)}>
            —
          </button>
          <button type="button" aria-label="Maximize" onClick={() => appWindow.toggleMaximize().catch(ignore)}>
            ☐
          </button>
          <button
            type="button"
            aria-label="Close"
            className="titlebar-close"
            onClick={() => appWindow.close().catch(ignore)}
          >
            ✕
          </button>
        </div>
      )}
    </header>
  );
}
