// The workspace is loaded on demand, from a script of its own: with its
// terminal, preview and deploy dialog it is more than the rest of the
// interface together, and no start-up shows it first (a project is opened
// from the store list). The page's first script then holds only what the
// first screens need, and the browser has that much less to parse and run
// before the first screen.
import { lazy, useEffect, useState, type ComponentType, type LazyExoticComponent } from 'react';
import { errorText } from '../bridge/protocol';
import type { WorkspaceProps } from '../workspace/Workspace';

type WorkspaceScreen = ComponentType<WorkspaceProps>;

// One request for the script, shared by the screen and the preload; a failed
// request is forgotten, so that the next one asks again.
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

// The screen once its script is in. A script that could not be loaded gives
// a screen that says so (a rejected load would unmount the whole page and
// leave it blank); "Try again", or leaving it for the store list, has the
// script asked for anew.
let loaded: LazyExoticComponent<WorkspaceScreen>;
function loadScreen() {
  loaded = lazy(() =>
    loadWorkspace().then(
      (screen) => ({ default: screen }),
      (e: unknown) => {
        console.error("loading the workspace's script failed", e);
        const failed = ({ onClose, retry }: WorkspaceProps & { retry: () => void }) => (
          <main className="screen screen-center">
            <div className="gate installer" data-testid="workspace-load-error">
              <div className="notice notice-danger" role="alert">
                Quillmark couldn't load the project's workspace: {errorText(e)}
              </div>
              <div className="device-actions">
                <button type="button" className="btn btn-primary" onClick={retry}>
                  Try again
                </button>
                <button
                  type="button"
                  className="btn btn-secondary"
                  onClick={() => {
                    loadScreen();
                    onClose();
                  }}
                >
                  All projects
                </button>
              </div>
            </div>
          </main>
        );
        return { default: failed as WorkspaceScreen };
      },
    ),
  );
}
loadScreen();

export function Workspace(props: WorkspaceProps) {
  const [, setTries] = useState(0);
  const Screen = loaded as ComponentType<WorkspaceProps & { retry: () => void }>;
  const retry = () => {
    loadScreen();
    setTries((n) => n + 1);
  };
  return <Screen {...props} retry={retry} />;
}

/** How long after the first screen shows the workspace's script is fetched. */
export const PRELOAD_DELAY_MS = 1000;

/**
 * Once `shown` (a screen from which a project can be reached shows), and a
 * moment later, fetches the workspace's script, so that opening a project
 * does not wait for it. The screen's own work (its fonts, its pictures, its
 * first calls) goes first.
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
