import { useEffect, useRef, type ReactNode } from 'react';
import { modals } from '../frame/signals';

const FOCUSABLE =
  'a[href], button:not(:disabled), input:not(:disabled), textarea:not(:disabled), select:not(:disabled), [tabindex]:not([tabindex="-1"])';

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => !el.closest('[hidden]'));
}

/**
 * A modal box over the page: counted among the open modals while shown, Tab
 * kept inside, Escape handed to `onEscape` (when given), and focus returned
 * on close to whatever had it before. Focus starts on the element marked
 * `data-autofocus`, else on the first button.
 */
export function Modal({
  label,
  onEscape,
  className,
  children,
}: {
  label: string;
  onEscape: (() => void) | null;
  className?: string;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const unregister = modals.register();
    const el = box.current;
    if (el) (el.querySelector<HTMLElement>('[data-autofocus]') ?? focusables(el)[0] ?? el).focus();
    return () => {
      unregister();
      if (before?.isConnected) before.focus();
    };
  }, []);

  // Keys are heard on the document: a button disabled while it had focus
  // leaves focus on the page's body, and Escape and Tab must still work.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const el = box.current;
      if (!el) return;
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        escape.current?.();
        return;
      }
      if (e.key !== 'Tab') return;
      const list = focusables(el);
      if (list.length === 0) {
        e.preventDefault();
        return;
      }
      const first = list[0]!;
      const last = list[list.length - 1]!;
      const at = document.activeElement;
      const inside = el.contains(at);
      if (e.shiftKey && (at === first || !inside)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (at === last || !inside)) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown, true);
    return () => document.removeEventListener('keydown', onKeyDown, true);
  }, []);

  return (
    <div className="deploy-backdrop">
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        className={`deploy-modal${className ? ` ${className}` : ''}`}
      >
        {children}
      </div>
    </div>
  );
}
