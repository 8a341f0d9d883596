import { useEffect, useRef } from 'react';
import { Terminal as XTerm, type ITheme } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import type { PtyKind } from '../bridge/commands';
import { OutputFeed } from './outputFeed';
import { bridgeTerminals, startTerminalSession } from './terminalSession';
import { HIDDEN_COLS, HIDDEN_ROWS } from './terminalText';

function token(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

function theme(): ITheme {
  return {
    background: token('--inset', '#0d0d10'),
    foreground: token('--text-secondary', '#a8a6ae'),
    cursor: token('--gold', '#e6c17a'),
    selectionBackground: token('--pressed', '#25252b'),
    green: token('--success', '#3dd68c'),
    red: token('--danger', '#ff5c5c'),
    yellow: token('--warning', '#f5c451'),
    blue: token('--info', '#6ea8fe'),
  };
}

const hasBox = (el: HTMLElement) => el.clientWidth > 0 && el.clientHeight > 0;

/** Characters of output a terminal takes in per frame while more waits. */
const FRAME_SLICE = 64 * 1024;
/** Characters of output that may wait (a hidden terminal's) before they go in all the same. */
const WAITING_LIMIT = 8 * 1024 * 1024;

function nextFrame(fn: () => void): () => void {
  const handle = requestAnimationFrame(() => fn());
  return () => cancelAnimationFrame(handle);
}

/**
 * A terminal session of the project in the page. A hidden terminal has no box
 * to fit: it starts at 120 × 32 and is fitted when first shown.
 */
export function TerminalView({
  projectId,
  kind,
  onExit,
}: {
  projectId: string;
  kind: PtyKind['kind'];
  onExit?: (code: number | null) => void;
}) {
  const boxRef = useRef<HTMLDivElement>(null);
  const exitRef = useRef(onExit);
  exitRef.current = onExit;

  useEffect(() => {
    const box = boxRef.current!;
    const term = new XTerm({
      fontFamily: "'Geist Mono', monospace",
      fontSize: 12,
      lineHeight: 1.35,
      cursorBlink: true,
      theme: theme(),
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    // A terminal is opened into the page only once its box is shown; until
    // then it takes its output into its buffer and draws nothing. An opened
    // terminal whose box is hidden again would still redraw its rows on every
    // scroll, measuring characters against a box of no size: it holds its
    // output instead and takes it in when shown again. Output that comes
    // faster than the terminal takes it in goes in a slice per frame.
    let opened = false;
    const output = new OutputFeed((data, done) => term.write(data, done), {
      slice: FRAME_SLICE,
      limit: WAITING_LIMIT,
      nextFrame,
    });
    const show = (): boolean => {
      if (!hasBox(box)) {
        if (opened) output.hold();
        return false;
      }
      if (!opened) term.open(box);
      opened = true;
      fit.fit();
      output.release();
      return true;
    };
    if (!show()) term.resize(HIDDEN_COLS, HIDDEN_ROWS);

    const session = startTerminalSession(
      bridgeTerminals,
      projectId,
      kind,
      term.cols,
      term.rows,
      (text) => output.write(text),
      (code) => exitRef.current?.(code),
    );
    const typed = term.onData((data) => session.write(data));
    const observer = new ResizeObserver(() => {
      const before = [term.cols, term.rows];
      if (!show()) return;
      if (term.cols !== before[0] || term.rows !== before[1]) session.resize(term.cols, term.rows);
    });
    observer.observe(box);

    return () => {
      session.stop();
      observer.disconnect();
      typed.dispose();
      output.close();
      term.dispose();
    };
  }, [projectId, kind]);

  return <div className="terminal-box" ref={boxRef} data-testid={`terminal-${kind}`} />;
}
