import { useEffect, useState, type ReactNode } from 'react';
import { TitleBar } from './TitleBar';
import { bridge, SHELL_MISSING } from './bridge/shell';
import { errorText } from './bridge/protocol';
import { account, onEvent, setup, type StoresOverview } from './bridge/commands';
import { chooseScreen, initialFacts, showsTitleBar, workspaceKey, type Facts, type Screen } from './frame/screen';
import { SignIn } from './signin/SignIn';

export function App() {
  const [facts, setFacts] = useState<Facts>(initialFacts);
  // A start-up fact that every screen needs and could not be read.
  const [startError, setStartError] = useState<string | null>(() => (bridge.available ? null : SHELL_MISSING));
  // The project list could not be read: a signed-in merchant would otherwise
  // face a blank page.
  const [projectsError, setProjectsError] = useState<string | null>(null);
  const [, setOverview] = useState<StoresOverview | null>(null);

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

    setup.appInfo().then((appInfo) => set({ appInfo }), needed('app_info'));
    onEvent('account:changed', (status) => {
      heardAccount = true;
      set({ account: status });
    }).then(
      (stop) => (live ? (stopListening = stop) : stop()),
      (e: unknown) => console.error('account:changed failed', e),
    );
    account.status().then((status) => {
      // An event heard meanwhile is at least as new as this answer.
      if (!heardAccount) set({ account: status });
    }, needed('account_status'));
    setup.runtimeStatus().then((runtime) => set({ runtime }), optional('runtime_status'));
    setup.projectsList().then(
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
        <ScreenView screen={screen} status={facts.account} />
      )}
    </div>
  );
}

function ScreenView({ screen, status }: { screen: Screen; status: Facts['account'] }) {
  switch (screen.kind) {
    case 'blank':
      return <main className="screen" />;
    case 'sign-in':
      return (
        <main className="screen">
          <SignIn lastError={screen.lastError} report={status} />
        </main>
      );
    case 'runtime-gate':
      return (
        <Placeholder kind={screen.kind} title="Getting Quillmark ready">
          Quillmark now sets up the Shopify tools it needs itself, so your computer doesn't need them installed.
        </Placeholder>
      );
    case 'workspace':
      return <Placeholder key={workspaceKey(screen.project)} kind={screen.kind} title={screen.project.name} />;
    case 'store-connect':
      return <Placeholder kind={screen.kind} title={screen.project.name} />;
    case 'onboarding':
    case 'store-list':
      return <Placeholder kind={screen.kind} title="Quillmark" />;
  }
}

/** Stands for a screen this version of the interface does not have yet. */
function Placeholder({ kind, title, children }: { kind: Screen['kind']; title: string; children?: ReactNode }) {
  return (
    <main className="screen screen-center">
      <div className="placeholder" data-testid={`screen-${kind}`}>
        <h2>{title}</h2>
        {children && <p className="text-secondary">{children}</p>}
      </div>
    </main>
  );
}
