import type { MouseEvent, ReactNode } from 'react';
import { appWindow } from './bridge/shell';

const ignore = () => undefined;

/** Minimise, maximise and close, drawn by the page where the system draws none. */
export function WindowButtons() {
  return (
    <div className="window-buttons">
      <button type="button" aria-label="Minimize" onClick={() => appWindow.minimize().catch(ignore)}>
        —
      </button>
      <button type="button" aria-label="Maximize" onClick={() => appWindow.toggleMaximize().catch(ignore)}>
        ☐
      </button>
      <button type="button" aria-label="Close" className="window-close" onClick={() => appWindow.close().catch(ignore)}>
        ✕
      </button>
    </div>
  );
}

/** Moves the window from a drag region; a double click maximises. Controls inside keep their clicks. */
export function dragWindow(ev: MouseEvent<HTMLElement>) {
  if (ev.button !== 0) return;
  const target = ev.target as HTMLElement;
  if (target.closest('button, a, input, textarea, [data-no-drag]')) return;
  if (ev.detail === 2) appWindow.toggleMaximize().catch(ignore);
  else appWindow.startDragging().catch(ignore);
}

/**
 * The strip a screen without the title bar keeps at its top: a drag region
 * and, where the system draws none, the window buttons.
 */
export function DragBar({ platform, children }: { platform: string; children?: ReactNode }) {
  return (
    <div className="drag-bar" data-drag-region onMouseDown={dragWindow}>
      <div className="drag-bar-children">{children}</div>
      {platform !== 'macos' && <WindowButtons />}
    </div>
  );
}
