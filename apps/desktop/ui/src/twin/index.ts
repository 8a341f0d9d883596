// The design twin: the interface in an ordinary browser, answering itself with
// sample data. Only the development server and a build made with
// `--mode design` load this module (see main.tsx); the program's build leaves
// it out. Installed, it gives the bridge an in-page host for events, channels
// and window commands, and puts its own operations into every area of the
// command table. The query string chooses the cases (query.ts); four window
// events stand for the shell's events:
//   qm:preview-ready      theme-dev:ready (detail: projectId, url; both optional)
//   qm:needs-password     theme-dev:needs-password (detail: projectId)
//   qm:inspect            inspector:select (detail: a pick; else the home banner)
//   qm:store-data-needed  store-data:needed (detail: store)
import * as table from '../bridge/commands';
import type { Bridge } from '../bridge/shell';
import { screenStart } from '../frame/screenStart';
import { accountTwin } from './account';
import { agentTwin, chatsTwin, storeDataTwin } from './agent';
import { deployTwin } from './deploy';
import { healthTwin } from './health';
import { TwinHost, type TwinContext } from './host';
import { libraryTwin } from './library';
import { notesTwin } from './notes';
import { previewTwin, Sessions, terminalsTwin } from './preview';
import { projectsTwin } from './projects';
import { parseCase, platformOf, type TwinCase } from './query';
import { runtimeTwin } from './runtime';
import * as samples from './samples';
import { createState, type TwinState } from './state';
import type { AreaName, Areas } from './types';
import { updatesTwin } from './updates';

/** Printed once the twin is in place; the program's build never holds this text. */
export const TWIN_BANNER = 'Quillmark design twin: sample data, nothing leaves this page.';

/** Every area of the command table, answered by the twin. */
export function twinAreas(ctx: TwinContext, state: TwinState, userAgent: string): Areas {
  const sessions = new Sessions();
  return {
    account: accountTwin(ctx, state),
    setup: { ...runtimeTwin(ctx, state, sessions, userAgent), ...projectsTwin(ctx, state) },
    terminals: terminalsTwin(ctx, state, sessions),
    preview: previewTwin(ctx),
    updates: updatesTwin(ctx, state),
    agent: { ...agentTwin(ctx, state), ...notesTwin(ctx, state) },
    chats: chatsTwin(ctx, state),
    storeData: storeDataTwin(ctx),
    deploy: deployTwin(ctx, state),
    theme: { ...healthTwin(ctx, state), ...libraryTwin(ctx) },
    log: { frontend: async () => undefined },
  };
}

function detailOf(ev: Event): Record<string, unknown> {
  const d = (ev as CustomEvent<unknown>).detail;
  return typeof d === 'object' && d !== null ? (d as Record<string, unknown>) : {};
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** The window events that stand for the shell's events. */
function listenWindowEvents(win: Window, ctx: TwinContext, state: TwinState): void {
  // The project meant when an event names none: the one whose preview runs, else the first.
  const projectId = (d: Record<string, unknown>) => text(d.projectId) ?? state.themeDev?.projectId ?? state.projects[0]?.id ?? '';
  win.addEventListener('qm:preview-ready', (ev) => {
    const d = detailOf(ev);
    const url = text(d.url) ?? samples.PREVIEW_URL;
    const id = projectId(d);
    if (state.themeDev?.projectId === id) state.themeDev.print(samples.THEME_DEV_READY(url));
    ctx.emit('theme-dev:ready', { projectId: id, url });
  });
  win.addEventListener('qm:needs-password', (ev) => {
    ctx.emit('theme-dev:needs-password', { projectId: projectId(detailOf(ev)) });
  });
  win.addEventListener('qm:inspect', (ev) => {
    const d = detailOf(ev);
    ctx.emit('inspector:select', typeof d.sectionId === 'string' ? (d as unknown as table.PickSelection) : samples.pick());
  });
  win.addEventListener('qm:store-data-needed', (ev) => {
    const d = detailOf(ev);
    const project = state.projects.find((p) => p.id === projectId(d));
    ctx.emit('store-data:needed', { store: text(d.store) ?? project?.storeDomain ?? 'aurora-coffee.myshopify.com' });
  });
}

function openScreens(c: TwinCase): void {
  screenStart.signInWaiting = c.account === 'waiting';
  if (c.onboardingStep !== null) screenStart.onboardingStep = c.onboardingStep;
}

/** Puts the twin in place of the shell; call before anything asks the bridge. */
export function installTwin(bridge: Bridge, win: Window & typeof globalThis): TwinState {
  const host = new TwinHost(platformOf(win.navigator.userAgent), bridge.page);
  bridge.useInPageHost(host);
  const ctx: TwinContext = {
    emit: (event, payload) => host.emit(event, payload),
    send: (channel, message) => host.send(channel, message),
    wait: (ms) => new Promise((resolve) => win.setTimeout(resolve, ms)),
  };
  const state = createState(parseCase(win.location.search));
  const areas = twinAreas(ctx, state, win.navigator.userAgent);
  for (const name of Object.keys(areas) as AreaName[]) Object.assign(table[name], areas[name]);
  openScreens(state.case);
  listenWindowEvents(win, ctx, state);
  win.console.info(TWIN_BANNER);
  return state;
}
