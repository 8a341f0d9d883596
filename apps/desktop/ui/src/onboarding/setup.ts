// The rows of the set-up screen and the installer's figures.
import type { SetupProgress } from '../bridge/commands';
import { errorText } from '../bridge/protocol';

export const SETUP_STEPS = ['clone', 'git', 'check', 'context'] as const;
export type SetupStep = (typeof SETUP_STEPS)[number];

/** After this long the copy of a theme gets a word of patience. */
export const BIG_THEME_SECONDS = 45;
export const BIG_THEME_NOTE = 'Big themes take a little longer. Still copying…';

export interface SetupRow {
  step: SetupStep;
  label: string;
  status: 'pending' | 'running' | 'done' | 'failed';
  detail: string | null;
  ms: number | null;
}

export function defaultLabel(step: SetupStep, themeName: string | null): string {
  switch (step) {
    case 'clone':
      return themeName === null ? "Download Shopify's Dawn theme" : `Copy “${themeName}” from your store`;
    case 'git':
      return 'Set up undo history';
    case 'check':
      return 'Check the theme';
    case 'context':
      return 'Save project settings';
  }
}

function statusOf(s: string): SetupRow['status'] {
  return s === 'running' || s === 'done' || s === 'failed' ? s : 'pending';
}

/** The four rows in their order: each step's last event, else its default. */
export function setupRows(events: Readonly<Record<string, SetupProgress>>, themeName: string | null): SetupRow[] {
  return SETUP_STEPS.map((step) => {
    const e = events[step];
    if (!e) return { step, label: defaultLabel(step, themeName), status: 'pending', detail: null, ms: null };
    return {
      step,
      label: e.label || defaultLabel(step, themeName),
      status: statusOf(e.status),
      detail: e.detail ?? null,
      ms: e.ms ?? null,
    };
  });
}

/** A finished step's duration: "12.3s". */
export function duration(ms: number): string {
  return `${(ms / 1000).toFixed(1)}s`;
}

export function showsBigThemeNote(row: SetupRow, seconds: number): boolean {
  return row.step === 'clone' && row.status === 'running' && seconds >= BIG_THEME_SECONDS;
}

/** Bytes as the installer shows them: "50 MB". */
export function megabytes(bytes: number): string {
  return `${Math.round(bytes / 1_000_000)} MB`;
}

/** A download's share in whole per cent, at most 100 (0 while the total is unknown). */
export function percent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.floor((done / total) * 100));
}

/** A failure as a sentence: "Error: " removed, trimmed, ending in a full stop unless it ends in . ! or ?. */
export function failureSentence(e: unknown): string {
  const text = errorText(e).trim();
  if (text === '' || /[.!?]$/.test(text)) return text;
  return `${text}.`;
}
