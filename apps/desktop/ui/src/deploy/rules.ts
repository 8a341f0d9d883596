// The deploy dialog's decisions, kept apart from its components: the names it
// sends, the destination it sends to, what its buttons say and allow, and the
// result the workspace shows afterwards.
import type { DeployRecord, Destination, PreflightReport, PushResult, StoreTheme } from '../bridge/commands';
import { handleOf } from '../onboarding/store';

/** The longest theme name the store keeps, in Unicode scalar values. */
export const THEME_NAME_MAX = 50;

export type Choice = 'save' | 'live';
export type SaveAs = 'new' | 'existing';

/** A theme pushed from this project that is to be published. */
export interface PublishTarget {
  themeId: number;
  themeName: string;
}

/** What the result modal shows: a push (or publish) result and whether its preview link was copied. */
export type DeployOutcome = PushResult & { copied: boolean };

/** "Oct 21": the short month and day in US English. */
export function shortDate(date: Date): string {
  return new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' }).format(date);
}

/**
 * The name of a new theme: the project name followed by " (Oct 21)", the
 * name cut so that the whole stays within the store's limit. Lengths count
 * code points, as the store does, so a cut never splits a character.
 */
export function newThemeName(projectName: string, date: Date): string {
  const suffix = ` (${shortDate(date)})`;
  const room = Math.max(0, THEME_NAME_MAX - Array.from(suffix).length);
  return Array.from(projectName).slice(0, room).join('') + suffix;
}

/** The store's handle, typed to confirm a live publish. */
export const storeHandle = handleOf;

/** Whether the typed confirmation names the store: surrounding spaces do not count. */
export function confirmMatches(typed: string, domain: string): boolean {
  return typed.trim() === storeHandle(domain);
}

/** The choice and "Save as" a dialog opens with. */
export function openingChoice(initial: Destination, target: PublishTarget | null): { choice: Choice; saveAs: SaveAs } {
  return {
    choice: target || initial === 'live' ? 'live' : 'save',
    saveAs: initial === 'existing' ? 'existing' : 'new',
  };
}

/** The destination sent for the choice made. */
export function destinationOf(choice: Choice, saveAs: SaveAs, initial: Destination): Destination {
  if (choice === 'live') return 'live';
  if (saveAs === 'existing') return 'existing';
  return initial === 'share' ? 'share' : 'unpublished';
}

/**
 * The theme offered for replacing: the theme of the newest deploy record
 * still on the store's list, else the first listed theme. `remembered` tells
 * whether a record chose it (the dialog then saves over it by default).
 */
export function themeToReplace(
  themes: readonly StoreTheme[],
  records: readonly DeployRecord[],
): { themeId: number | null; remembered: boolean } {
  const listed = new Set(themes.map((t) => t.id));
  let newest: DeployRecord | null = null;
  for (const r of records) if (listed.has(r.themeId) && (!newest || r.at > newest.at)) newest = r;
  if (newest) return { themeId: newest.themeId, remembered: true };
  return { themeId: themes[0]?.id ?? null, remembered: false };
}

const MAIN_TEXT: Record<Destination, string> = {
  live: 'Publish live…',
  share: 'Save & copy link',
  existing: 'Replace saved theme',
  unpublished: 'Save to Shopify',
};

/**
 * The choose step's main button. It waits for a report whose checklist for
 * the destination says unblocked, a theme to replace when saving over one,
 * and the end of any send.
 */
export function mainButton(
  destination: Destination,
  report: PreflightReport | null,
  chosenTheme: number | null,
  sending: boolean,
): { text: string; enabled: boolean } {
  const unblocked = report?.[destination]?.blocked === false;
  const themeReady = destination !== 'existing' || chosenTheme !== null;
  return { text: MAIN_TEXT[destination], enabled: unblocked && themeReady && !sending };
}

/** The line shown while a send runs; the file count is left out while unknown. */
export function runningText(
  target: PublishTarget | null,
  destination: Destination,
  files: number | null,
  themeName: string,
): string {
  if (target) return 'Publishing…';
  const count = files === null ? '' : `${files} `;
  if (destination === 'live') return `Uploading ${count}files, then publishing…`;
  return `Uploading ${count}files to “${themeName}”…`;
}

/** Elapsed whole seconds as "m:ss". */
export function elapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The badge after theme-editor changes were brought in. */
export function broughtIn(count: number): string {
  return `Brought in ${count} file${count === 1 ? '' : 's'}`;
}

/** The dialog's title. */
export function dialogTitle(projectName: string, target: PublishTarget | null): string {
  return target ? `Publish “${target.themeName}”` : `Send ${projectName} to Shopify`;
}

/** The confirm step's notice of what changes for customers. */
export function confirmNotice(
  target: PublishTarget | null,
  newName: string,
  domain: string,
  liveTheme: StoreTheme | null,
): string {
  const what = target ? `“${target.themeName}”` : `A new theme “${newName}”`;
  const current = liveTheme ? ` “${liveTheme.name}”` : '';
  return `${what} becomes what customers see on ${domain}. The current live theme${current} stays in your theme library, so you can switch back.`;
}

/**
 * The result once a theme was published: the previous result turned live
 * when it was that theme, else the published theme alone.
 */
export function resultAfterPublish(previous: DeployOutcome | null, target: PublishTarget): DeployOutcome {
  if (previous && previous.theme.id === target.themeId)
    return { ...previous, published: true, theme: { ...previous.theme, role: 'live' } };
  return {
    theme: { id: target.themeId, name: target.themeName, role: 'live', previewUrl: null, editorUrl: null },
    published: true,
    files: 0,
    ms: 0,
    sha: '',
    copied: false,
  };
}

/** The store's home page, opened by "View your store". */
export function storeHome(domain: string): string {
  return `https://${domain}`;
}
