import { useCallback, useState, type ReactNode } from 'react';
import type { Destination, Project, PushResult } from '../bridge/commands';
import { DeployDialog } from './DeployDialog';
import { DeployResult } from './DeployResult';
import { resultAfterPublish, type DeployOutcome, type PublishTarget } from './rules';

interface Opened {
  initial: Destination;
  target: PublishTarget | null;
}

export interface DeployState {
  /** Opens "Send to Shopify" for a destination. */
  open: (initial: Destination) => void;
  /** The dialog is open: no native preview may exist meanwhile. */
  dialogOpen: boolean;
  /** The result is shown: the native preview is parked under it. */
  resultOpen: boolean;
  /** The dialog or the result, to render over the workspace. */
  layer: ReactNode;
}

/**
 * The workspace's deploy dialog and its result. A share's preview link is
 * copied once the push answers; the result says so only when the clipboard
 * write went through (a page may lose the right to write long after the
 * click), else it offers the copy as a button.
 */
export function useDeploy(project: Project, showHealth: () => void): DeployState {
  const [opened, setOpened] = useState<Opened | null>(null);
  const [result, setResult] = useState<DeployOutcome | null>(null);

  const open = useCallback((initial: Destination) => setOpened({ initial, target: null }), []);
  const close = useCallback(() => setOpened(null), []);
  const pushed = useCallback((pushedResult: PushResult, destination: Destination) => {
    setOpened(null);
    setResult({ ...pushedResult, copied: false });
    const url = pushedResult.theme.previewUrl;
    if (destination !== 'share' || !url) return;
    navigator.clipboard?.writeText(url).then(
      () => setResult((r) => (r && r.theme.id === pushedResult.theme.id && r.sha === pushedResult.sha ? { ...r, copied: true } : r)),
      () => undefined,
    );
  }, []);
  const published = useCallback((target: PublishTarget) => {
    setOpened(null);
    setResult((previous) => resultAfterPublish(previous, target));
  }, []);

  let layer: ReactNode = null;
  if (opened)
    layer = (
      <DeployDialog
        project={project}
        initial={opened.initial}
        target={opened.target}
        onClose={close}
        onPushed={pushed}
        onPublished={published}
        onHealth={() => {
          setOpened(null);
          showHealth();
        }}
      />
    );
  else if (result)
    layer = (
      <DeployResult
        key={`${result.theme.id}:${result.published}`}
        project={project}
        result={result}
        onClose={() => setResult(null)}
        onPublish={(target) => setOpened({ initial: 'live', target })}
      />
    );

  return { open, dialogOpen: opened !== null, resultOpen: opened === null && result !== null, layer };
}
