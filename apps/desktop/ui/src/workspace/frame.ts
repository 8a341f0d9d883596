// The workspace's own rules: chat width, header texts, rail entries.
import type { ThemeCheckReport } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { readText, storageKeys, writeText } from '../frame/storage';

export const RAIL_WIDTH = 52;
export const LIBRARY_WIDTH = 360;
export const MIN_CHAT_WIDTH = 320;
export const DEFAULT_CHAT_WIDTH = 400;

/** The chat width the window leaves room for: at least 320 pixels, whatever the window. */
export function clampChatWidth(width: number, windowWidth: number): number {
  return Math.round(Math.max(MIN_CHAT_WIDTH, Math.min(width, windowWidth - RAIL_WIDTH - LIBRARY_WIDTH)));
}

/** A stored width that is not a positive number reads as the default. */
export function parseChatWidth(stored: string | null): number {
  if (stored === null || stored.trim() === '') return DEFAULT_CHAT_WIDTH;
  const n = Number(stored);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_CHAT_WIDTH;
}

export function readChatWidth(windowWidth: number): number {
  return clampChatWidth(parseChatWidth(readText(storageKeys.chatWidth)), windowWidth);
}

export function storeChatWidth(width: number): void {
  writeText(storageKeys.chatWidth, String(width));
}

/** Pixels an arrow key moves the resizer. */
export function resizerStep(shift: boolean): number {
  return shift ? 64 : 16;
}

export type View = 'agent' | 'history' | 'check' | 'notes';
export type RailId = 'agent' | 'sections' | 'history' | 'check' | 'notes';

export const RAIL: readonly { id: RailId; short: string; full: string }[] = [
  { id: 'agent', short: 'AI', full: 'Quillmark AI & preview' },
  { id: 'sections', short: 'Sections', full: 'Section library' },
  { id: 'history', short: 'History', full: 'History' },
  { id: 'check', short: 'Health', full: 'Theme health' },
  { id: 'notes', short: 'Notes', full: 'Store notes' },
];

export function railActive(id: RailId, view: View, libraryOpen: boolean): boolean {
  if (id === 'sections') return view === 'agent' && libraryOpen;
  return id === view;
}

/** A rail click: the next view and whether the library is open. */
export function railClick(id: RailId, view: View, libraryOpen: boolean): { view: View; libraryOpen: boolean } {
  if (id === 'sections') return { view: 'agent', libraryOpen: !(view === 'agent' && libraryOpen) };
  return { view: id, libraryOpen };
}

export function previewStatus(previewUrl: string | null, devRunning: boolean, needsPassword: boolean): string {
  if (previewUrl !== null) return 'Preview on';
  if (devRunning && needsPassword) return 'Needs store password';
  if (devRunning) return 'Starting preview';
  return 'Preview off';
}

export interface Health {
  report: ThemeCheckReport | null;
  checkedAt: number | null;
  running: boolean;
  error: string | null;
}

export const emptyHealth: Health = { report: null, checkedAt: null, running: false, error: null };

/**
 * Starts Theme Check runs of one workspace and folds their answers into its
 * health. A run started while another goes supersedes it: only the newest
 * run's answer sets the report or the error, and the health reads running
 * until that answer is in. An older run answering later speaks of the theme
 * before the newest change and is dropped.
 */
export function healthChecks(
  check: () => Promise<ThemeCheckReport>,
  update: (fn: (h: Health) => Health) => void,
  now: () => number = Date.now,
): () => void {
  let newest = 0;
  return () => {
    const run = ++newest;
    update((h) => ({ ...h, running: true, error: null }));
    check().then(
      (report) => {
        if (run === newest) update(() => ({ report, checkedAt: Math.floor(now() / 1000), running: false, error: null }));
      },
      (e: unknown) => {
        if (run === newest) update((h) => ({ ...h, running: false, error: errorText(e) }));
      },
    );
  };
}

/** The header's health pill. Without a report (a first check failed) nothing is claimed. */
export function healthPill(health: Health): { text: string; tone: 'neutral' | 'danger' | 'success' } {
  const { report, running } = health;
  if (!report) return { text: running ? 'Checking theme' : 'Not checked yet', tone: 'neutral' };
  if (report.errors > 0) {
    return { text: `${report.errors} theme problem${report.errors === 1 ? '' : 's'}`, tone: 'danger' };
  }
  return { text: 'Theme healthy', tone: 'success' };
}

/** The square mark's letter: the project name's first letter in capitals. */
export function projectMark(name: string): string {
  const first = Array.from(name.trim())[0] ?? '';
  return first.toUpperCase();
}
