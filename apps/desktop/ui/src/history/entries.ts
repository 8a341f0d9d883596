// History's words for a commit: a title, a detail line, an icon, whether it
// can be undone, and the days the list is grouped by.
import type { HistoryEntry } from '../bridge/commands';
import type { IconName } from '../icons';
import { countWords } from '../health/age';

export interface ShownEntry {
  title: string;
  detail: string;
  icon: IconName;
  /** The commit may be undone from History (unless it already is). */
  undo: boolean;
}

const OUTSIDE = 'Changes made outside Quillmark';

export function filesText(files: number): string {
  return countWords(files, 'file', 'files');
}

/** The shown form of an entry, by its subject: the first rule that matches wins. */
export function showEntry(entry: Pick<HistoryEntry, 'subject' | 'files'>): ShownEntry {
  const { subject } = entry;
  const files = filesText(entry.files);
  const revert = /^Revert "([\s\S]*)"$/.exec(subject);
  if (revert) {
    const inner = revert[1]!;
    const title = inner === OUTSIDE ? 'Undid outside changes' : `Undid: ${inner.replace(/^Agent: /, '')}`;
    return { title, detail: files, icon: 'undo', undo: false };
  }
  if (subject.startsWith('Agent: ')) {
    return { title: subject.slice('Agent: '.length), detail: `By Quillmark AI, ${files}`, icon: 'sparkles', undo: true };
  }
  if (subject === OUTSIDE) {
    return { title: 'Changes from the theme editor or another app', detail: files, icon: 'external', undo: true };
  }
  const copied = /^Copied “([\s\S]*)” from your store$/.exec(subject);
  if (copied) {
    return { title: 'Copied your theme from Shopify', detail: `“${copied[1]}”, ${files}`, icon: 'download', undo: false };
  }
  if (subject.startsWith('Before push: ')) {
    const name = subject.slice('Before push: '.length);
    return { title: 'Saved before publishing', detail: `Sent to Shopify as “${name}”`, icon: 'upload', undo: false };
  }
  if (subject === 'Dawn' || subject.startsWith('Dawn ')) {
    return { title: "Started from Shopify's Dawn theme", detail: subject, icon: 'layers', undo: false };
  }
  if (subject === 'Updated store notes') return { title: subject, detail: 'By you', icon: 'notebook', undo: true };
  if (subject === 'Add Quillmark project settings') {
    return { title: 'Saved project settings', detail: files, icon: 'check', undo: false };
  }
  return { title: subject, detail: files, icon: 'history', undo: false };
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

const dayFormat = (locale?: string) => new Intl.DateTimeFormat(locale, { weekday: 'long', month: 'short', day: 'numeric' });

/** The day heading of Unix time `at`, in the local time zone at `nowMs`. */
export function dayLabel(at: number, nowMs: number, format: Intl.DateTimeFormat = dayFormat()): string {
  const day = new Date(at * 1000);
  if (sameDay(day, new Date(nowMs))) return 'Today';
  if (sameDay(day, new Date(nowMs - 86_400_000))) return 'Yesterday';
  return format.format(day);
}

export interface DayGroup<T> {
  label: string;
  entries: T[];
}

/** Entries in list order, consecutive ones of the same day under one heading. */
export function groupByDay<T extends { at: number }>(entries: readonly T[], nowMs: number, locale?: string): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  // One formatter for the whole list: making one per entry costs more than the rest of the list.
  const format = dayFormat(locale);
  for (const e of entries) {
    const label = dayLabel(e.at, nowMs, format);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.entries.push(e);
    else groups.push({ label, entries: [e] });
  }
  return groups;
}
