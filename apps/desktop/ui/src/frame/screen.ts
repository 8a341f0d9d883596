// Which screen the page shows, from the root's facts. Pure: evaluated again on
// every change of the facts, first match wins.
import type { AccountStatus, AppInfo, Project, RuntimeStatus } from '../bridge/commands';

export interface Facts {
  appInfo: AppInfo | null;
  account: AccountStatus | null;
  /** null while the list has not been read (or could not be). */
  projects: Project[] | null;
  runtime: RuntimeStatus | null;
  /** The open project, if any. */
  open: Project | null;
  /** The open project's store connection screen was asked for. */
  connecting: boolean;
  /** The merchant asked for a new store. */
  newStore: boolean;
}

export type Screen =
  | { kind: 'blank' }
  | { kind: 'sign-in'; lastError: string | null }
  | { kind: 'runtime-gate' }
  | { kind: 'store-connect'; project: Project }
  | { kind: 'workspace'; project: Project }
  | { kind: 'onboarding' }
  | { kind: 'store-list' };

export const initialFacts: Facts = {
  appInfo: null,
  account: null,
  projects: null,
  runtime: null,
  open: null,
  connecting: false,
  newStore: false,
};

export function chooseScreen(f: Facts): Screen {
  // Nothing renders before the start-up facts are in, except that a signed-out
  // merchant needs no project list to sign in.
  if (!f.appInfo || !f.account) return { kind: 'blank' };
  if (!f.account.signedIn) return { kind: 'sign-in', lastError: f.account.lastError ?? null };
  if (!f.projects) return { kind: 'blank' };
  if (f.projects.length > 0 && f.runtime && !f.runtime.ready && f.runtime.supported) return { kind: 'runtime-gate' };
  if (f.open) {
    return f.connecting ? { kind: 'store-connect', project: f.open } : { kind: 'workspace', project: f.open };
  }
  if (f.projects.length === 0 || f.newStore) return { kind: 'onboarding' };
  return { kind: 'store-list' };
}

/**
 * The page's title bar shows outside projects. A project kept open behind the
 * sign-in screen or the runtime gate does not take it away: on Linux those
 * screens would be left without a way to move or close the window.
 */
export function showsTitleBar(screen: Screen): boolean {
  return screen.kind !== 'workspace' && screen.kind !== 'store-connect';
}

/** The workspace is built anew when this changes: the project and its store. */
export function workspaceKey(project: Project): string {
  return `${project.id}\u0000${project.storeDomain ?? ''}`;
}

/** The list after onboarding made `project`: entries of the same folder give way to it. */
export function withNewProject(list: readonly Project[], project: Project): Project[] {
  return [...list.filter((p) => p.path !== project.path), project];
}

/** The list with `project` in place of its entry of the same id. */
export function withUpdatedProject(list: readonly Project[], project: Project): Project[] {
  return list.map((p) => (p.id === project.id ? project : p));
}
