// Keeps the shell's native preview view over the slot of the preview panel.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { bridge } from '../bridge/shell';
import { preview, type PreviewBounds } from '../bridge/commands';
import { errorText } from '../bridge/protocol';

export const DESKTOP_WIDTH = 1280;
export const PARKED: PreviewBounds = { x: -10000, y: 0, width: 1, height: 1 };

export type Device = 'desktop' | 'mobile';

/** The view's bounds for a slot box (null: no box). Whole page pixels. */
export function boundsFor(
  box: { left: number; top: number; width: number; height: number } | null,
  parked: boolean,
  device: Device,
): PreviewBounds {
  if (parked || !box || box.width <= 0 || box.height <= 0) return PARKED;
  const b: PreviewBounds = {
    x: Math.round(box.left),
    y: Math.round(box.top),
    width: Math.round(box.width),
    height: Math.round(box.height),
  };
  if (device === 'desktop') b.desktopWidth = DESKTOP_WIDTH;
  return b;
}

export function sameBounds(a: PreviewBounds | null, b: PreviewBounds): boolean {
  return !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.desktopWidth === b.desktopWidth;
}

/**
 * Opens the view at `url` over the slot, moves it with the slot (at most once
 * a frame, never with unchanged bounds), parks it when asked and closes it
 * when the URL goes. Answers the failure of the opening, if any.
 */
export function useNativePreview(
  slot: RefObject<HTMLElement | null>,
  url: string | null,
  parked: boolean,
  device: Device,
): string | null {
  const [openError, setOpenError] = useState<string | null>(null);
  const want = useRef({ parked, device });
  want.current = { parked, device };
  const schedule = useRef<() => void>(() => undefined);

  useEffect(() => {
    setOpenError(null);
    if (!url || !bridge.available) return;
    let live = true;
    let opened = false;
    let sent: PreviewBounds | null = null;
    let frame = 0;
    const current = () => {
      const el = slot.current;
      const r = el?.getBoundingClientRect() ?? null;
      return boundsFor(r, want.current.parked, want.current.device);
    };
    const flush = () => {
      frame = 0;
      if (!live || !opened) return;
      const b = current();
      if (sameBounds(sent, b)) return;
      sent = b;
      preview.setBounds(b).catch(() => undefined);
    };
    schedule.current = () => {
      if (!frame && live) frame = requestAnimationFrame(flush);
    };
    const first = current();
    sent = first;
    preview.open(url, first).then(
      () => {
        opened = true;
        schedule.current();
      },
      (e: unknown) => {
        if (live) setOpenError(errorText(e));
      },
    );
    const observer = new ResizeObserver(() => schedule.current());
    const el = slot.current;
    if (el) {
      observer.observe(el);
      if (el.parentElement) observer.observe(el.parentElement);
    }
    const onWindow = () => schedule.current();
    window.addEventListener('resize', onWindow);
    return () => {
      live = false;
      if (frame) cancelAnimationFrame(frame);
      observer.disconnect();
      window.removeEventListener('resize', onWindow);
      schedule.current = () => undefined;
      preview.close().catch(() => undefined);
    };
  }, [url, slot]);

  // The park flag or the device changed: the view follows.
  useEffect(() => {
    schedule.current();
  }, [parked, device, url]);

  return openError;
}

