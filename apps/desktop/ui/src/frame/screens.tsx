// The workspace is loaded on demand, from a script of its own: with its
// terminal, preview and deploy dialog it is more than the rest of the
// interface together, and no start-up shows it first (a project is opened
// from the store list). The page's first script then holds only what the
// first screens need, and the browser has that much less to parse and run
// before the first screen.
import { lazy, useEffect, type ComponentType } from 'react';
import type { WorkspaceProps } from '../workspace/Workspace';

type WorkspaceScreen = ComponentType<WorkspaceProps>;

// One request for the script, shared by the screen and the preload; a failed
// preload is forgotten, so that the screen itself asks again.
let pending: Promise<WorkspaceScreen> | null = null;
function loadWorkspace(): Promise<WorkspaceScreen> {
  pending ??= import('../workspace/Workspace').then(
    (m) => m.Workspace,
    (e: unknown) => {
      pending = null;
      throw e;
    },
  );
  return pending;
}

export const Workspace = lazy(() => loadWorkspace().then((screen) => ({ default: screen })));

/** How long after the first screen shows the workspace's script is fetched. */
export const PRELOAD_DELAY_MS = 1000;

/**
 * Once a screen shows (any but the blank one), and a moment later, fetches
 * the workspace's script, so that opening a project does not wait for it. The
 * first screen's own work (its fonts, its pictures, its first calls) goes
 * first.
 */
export function usePreloadWorkspace(shown: boolean): void {
  useEffect(() => {
    if (!shown) return;
    const timer = setTimeout(() => {
      loadWorkspace().catch((e: unknown) => console.error("preloading the workspace's script failed", e));
    }, PRELOAD_DELAY_MS);
    return () => clearTimeout(timer);
  }, [shown]);
}
