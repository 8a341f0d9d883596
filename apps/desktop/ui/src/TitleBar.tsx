import type { ReactNode } from 'react';
import { Logo } from './Logo';
import { WindowButtons, dragWindow } from './WindowButtons';

/** The page's own title bar: a drag region over its whole width. */
export function TitleBar({ platform, children }: { platform: string; children?: ReactNode }) {
  const mac = platform === 'macos';
  return (
    <header className="titlebar" data-drag-region style={{ paddingLeft: mac ? 80 : 16 }} onMouseDown={dragWindow}>
      {!mac && (
        <div className="titlebar-brand">
          <Logo size={18} />
          <span>Quillmark</span>
        </div>
      )}
      <div className="titlebar-title">Quillmark</div>
      <div className="titlebar-children">{children}</div>
      {!mac && <WindowButtons />}
    </header>
  );
}
