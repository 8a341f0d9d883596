import { startTransition, Suspense, useEffect, useState, type Dispatch, type ReactNode, type SetStateAction } from 'react';
import { TitleBar } from './TitleBar';
import { DragBar } from './WindowButtons';
import { bridge, SHELL_MISSING } from './bridge/shell';
import { errorText } from './bridge/protocol';
import { setup, type Project, type StoresOverview } from './bridge/commands';
import {
  chooseScreen,
  initialFacts,
  showsTitleBar,
  withNewProject,
  withUpdatedProject,
  workspaceKey,
  type Facts,
  type Screen,
} from './frame/screen';
import { Onboarding } from './onboarding/Onboarding';
import { RuntimeInstaller } from './onboarding/RuntimeInstaller';
import { StoreStep } from './onboarding/StoreStep';
import { SignIn } from './signin/SignIn';
import { Workspace, usePreloadWorkspace } from './frame/screens';
import { earlyFacts, takeStartup } from './frame/startup';
import { StoreList } from './home/StoreList';
import { AccountWindow } from './home/AccountWindow';
import { UpdateBar, UpdateCard, useUpdateOffer, type UpdateControls } from './update/UpdateOffer';

export function App() {
  // Facts already answered (the page renders once they are in) make the
  // first frame show the first screen, not a blank one before it.
  const [facts, setFacts] = useState<Facts>(() => ({ ...initialFacts, ...earlyFacts() }));
  // A start-up fact that every screen needs and could not be read.
  const [startError, setStartError] = useState<string | null>(() => (bridge.available ? null : SHELL_MISSING));
  // The project list could not be read: a signed-in merchant would otherwise
  // face a blank page.
  const [projectsError, setProjectsError] = useState<string | null>(null);
  const [overview, setOverview] = useState<StoresOverview | null>(null);

  useEffect(() => {
    if (!bridge.available) return;
    let live = true;
    let heardAccount = false;
    let stopListening: (() => void) | null = null;
    const set = (patch: Partial<Facts>) => {
      if (live) setFacts((f) => ({ ...f, ...patch }));
    };
    const needed = (name: string) => (e: unknown) => {
      console.error(`${name} failed`, e);
      if (live) setStartError((prev) => prev ?? errorText(e));
    };
    // Facts the first screens can do without: a failure reaches the log and
    // leaves the fact missing.
    const optional = (name: string) => (e: unknown) => {
      console.error(`${name} failed`, e);
    };

    const calls = takeStartup();
    calls.appInfo.then((appInfo) => set({ appInfo }), needed('app_info'));
    calls
      .onAccountChanged((status) => {
        heardAccount = true;
        set({ account: status });
      })
      .then(
        (stop) => (live ? (stopListening = stop) : stop()),
        (e: unknown) => console.error('account:changed failed', e),
      );
    calls.account.then((status) => {
      // An event heard meanwhile is at least as new as this answer.
      if (!heardAccount) set({ account: status });
    }, needed('account_status'));
    calls.runtime.then((runtime) => set({ runtime }), optional('runtime_status'));
    calls.projects.then(
      (projects) => set({ projects }),
      (e: unknown) => {
        console.error('projects_list failed', e);
        if (live) setProjectsError(errorText(e));
      },
    );

    return () => {
      live = false;
      stopListening?.();
    };
  }, []);

  // The store list's overview, whenever no project is open and the list changes.
  const { projects, open } = facts;
  useEffect(() => {
    if (open || !projects || projects.length === 0) return;
    let live = true;
    setup.storesOverview().then(
      (o) => live && setOverview(o),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [projects, open]);

  const screen = chooseScreen(facts);
  // The failure stands only while a fact it left missing is still missing: an
  // account:changed event brings the account status too.
  const failed =
    startError !== null && (!facts.appInfo || !facts.account)
      ? startError
      : screen.kind === 'blank' && !facts.projects
        ? projectsError
        : null;
  const platform = facts.appInfo?.platform ?? bridge.platform ?? 'unknown';
  const chromeless = !showsTitleBar(screen);
  const signedIn = !failed && facts.account?.signedIn === true;
  const update = useUpdateOffer(signedIn);
  // Only a merchant who is signed in can open a project: the sign-in screen
  // leaves the workspace's script (and its memory) to the screens after it.
  usePreloadWorkspace(signedIn && screen.kind !== 'blank');
  // The screens move the page on as a transition: a screen whose script is
  // still on its way (the workspace) shows once it is there, and the one
  // before it stays until then.
  const [moveOn] = useState(() => (update: SetStateAction<Facts>) => startTransition(() => setFacts(update)));

  return (
    <div
      className="app"
      data-platform={platform}
      data-chromeless={chromeless ? '' : undefined}
      data-screen={failed ? 'start-error' : screen.kind}
    >
      {!chromeless && <TitleBar platform={platform} />}
      {failed ? (
        <main className="screen screen-center">
          <div className="notice notice-danger" role="alert" data-testid="start-error">
            {failed}
          </div>
        </main>
      ) : (
        // Shown only should a screen be waiting for its script without a screen before it.
        <Suspense fallback={<main className="screen" />}>
          <ScreenView
            screen={screen}
            facts={facts}
            setFacts={moveOn}
            platform={platform}
            overview={overview}
            update={update}
          />
        </Suspense>
      )}
      {signedIn && <AccountWindow email={facts.account?.email ?? null} />}
      {signedIn && screen.kind !== 'store-list' && <UpdateCard controls={update} />}
    </div>
  );
}

function ScreenView({
  screen,
  facts,
  setFacts,
  platform,
  overview,
  update,
}: {
  screen: Screen;
  facts: Facts;
  setFacts: Dispatch<SetStateAction<Facts>>;
  platform: string;
  overview: StoresOverview | null;
  update: UpdateControls;
}) {
  const patch = (p: Partial<Facts>) => setFacts((f) => ({ ...f, ...p }));
  switch (screen.kind) {
    case 'blank':
      return <main className="screen" />;
    case 'sign-in':
      return (
        <main className="screen">
          <SignIn lastError={screen.lastError} report={facts.account} />
        </main>
      );
    case 'runtime-gate':
      return (
        <main className="screen screen-center">
          <div className="gate" data-testid="runtime-gate">
            <h1 className="step-title">Getting Quillmark ready</h1>
            <p className="step-subtitle">
              Quillmark now sets up the Shopify tools it needs itself, so your computer doesn't need them installed.
            </p>
            <RuntimeInstaller onStatus={(runtime) => patch({ runtime })} />
          </div>
        </main>
      );
    case 'workspace':
      return (
        <Workspace
          key={workspaceKey(screen.project)}
          project={screen.project}
          platform={platform}
          onClose={() => patch({ open: null })}
          onConnect={() => patch({ connecting: true })}
        />
      );
    case 'store-connect':
      return (
        <StoreConnectScreen
          key={screen.project.id}
          project={screen.project}
          platform={platform}
          onClose={() => patch({ connecting: false })}
          onConnected={(updated) =>
            setFacts((f) => ({
              ...f,
              projects: withUpdatedProject(f.projects ?? [], updated),
              open: updated,
              connecting: false,
            }))
          }
        />
      );
    case 'onboarding':
      return (
        <main className="screen">
          <Onboarding
            onBack={facts.projects && facts.projects.length > 0 ? () => patch({ newStore: false }) : undefined}
            onRuntime={(runtime) => patch({ runtime })}
            onFinished={(project) =>
              setFacts((f) => ({
                ...f,
                projects: withNewProject(f.projects ?? [], project),
                newStore: false,
                open: project,
              }))
            }
          />
        </main>
      );
    case 'store-list':
      return (
        <StoreList
          projects={facts.projects ?? []}
          overview={overview}
          version={facts.appInfo?.version ?? ''}
          now={Date.now()}
          onOpen={(open) => patch({ open })}
          onNewStore={() => patch({ newStore: true })}
          footer={<UpdateBar controls={update} />}
        />
      );
  }
}

/**
 * The open project's store connection: the store step alone, not skippable,
 * under a drag strip of its own. A failed save keeps it open with the reason.
 */
function StoreConnectScreen({
  project,
  platform,
  onClose,
  onConnected,
}: {
  project: Project;
  platform: string;
  onClose: () => void;
  onConnected: (project: Project) => void;
}) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = (domain: string | null) => {
    if (domain === null || saving) return;
    setSaving(true);
    setError(null);
    setup.projectSetStore(project.id, domain).then(onConnected, (e: unknown) => {
      setSaving(false);
      setError(errorText(e));
    });
  };
  return (
    <main className="screen screen-connect" data-testid="store-connect">
      <DragBar platform={platform} />
      <StoreStep stepper={false} skippable={false} onBack={onClose} onNext={save} busy={saving} error={error} />
    </main>
  );
}

/** Stands for a screen this version of the interface does not have yet. */
function Placeholder({ kind, title, children }: { kind: Screen['kind']; title: string; children?: ReactNode }) {
  return (
    <main className="screen screen-center">
      <div className="placeholder" data-testid={`screen-${kind}`}>
        <h2>{title}</h2>
        {children && <div className="text-secondary">{children}</div>}
      </div>
    </main>
  );
}
