// The interface's command table: every command the page calls, with the one
// argument object it sends and the result it reads, every event it listens to
// and the messages of every channel. This file is the only place in the page
// that writes argument objects; screens call these functions, never `invoke`.
// (An addition beside the shell transport in shell.ts, which it uses.)
import { bridge, type Channel, type Unlisten } from './shell';

// ---- shapes the page reads -------------------------------------------------

export interface AccountStatus {
  signedIn: boolean;
  userId: string | null;
  portalUrl: string | null;
  lastError: string | null;
  /** The address of the code sign-in that made the session; null after a browser sign-in. */
  email: string | null;
}

export interface AppInfo {
  platform: string;
  version: string;
}

export interface RuntimeStatus {
  ready: boolean;
  supported: boolean;
  nodeVersion: string | null;
  shopifyCliVersion: string | null;
}

export interface Project {
  id: string;
  name: string;
  path: string;
  storeDomain: string | null;
  createdAt: number;
}

export interface ToolStatus {
  id: string;
  name: string;
  purpose: string;
  state: 'ready' | 'missing' | 'outdated';
  version: string | null;
  path: string | null;
  minimum: string | null;
  install: string[];
}

export interface StoreTheme {
  id: number;
  name: string;
  role: string;
  previewUrl?: string | null;
  editorUrl?: string | null;
}

export interface ChangeSummary {
  projectId: string;
  request: string;
  at: number;
  undone: boolean;
}

export interface StoreCard {
  id: string;
  theme: string;
  editedAt: number | null;
  lastChange: string | null;
  /** The picture's address on the page's own origin ("/thumbnails/<id>.jpg?v=…"), or null. */
  thumbnail: string | null;
  changes: ChangeSummary[];
}

export interface StoresOverview {
  cards: StoreCard[];
  recent: ChangeSummary[];
}

export interface NewProjectRequest {
  name: string;
  storeDomain: string | null;
  brief: string | null;
  sourceTheme: StoreTheme | null;
}

export interface SetupProgress {
  step: string;
  label: string;
  status: string;
  detail: string | null;
  ms: number | null;
}

export type PtyKind = { kind: 'theme_dev' } | { kind: 'shell' };

export interface PreviewBounds {
  x: number;
  y: number;
  width: number;
  height: number;
  desktopWidth?: number;
}

export interface PreviewPage {
  template: string;
  label: string;
  path: string;
}

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface Attachment {
  kind: string;
  mime: string;
  data: string;
  name: string;
  preview: string | null;
}

export interface TurnOptions {
  aiModel: string | null;
  aiEffort: string | null;
  permissions: 'supervised' | 'accept_edits' | 'auto' | 'full_access';
}

export type Decision = 'allow' | 'deny' | { answer: string };

export interface Level {
  id: string;
  label: string;
  hint: string;
  spec: string;
}

export interface HistoryEntry {
  sha: string;
  subject: string;
  at: number;
  /** How many files the commit changed. */
  files: number;
  undone: boolean;
}

export interface Note {
  id: string;
  text: string;
  kind: string;
  by: string;
  at: number;
}

export interface StoreNotes {
  brief: string;
  notes: Note[];
}

export interface Head {
  id: string;
  title: string;
  updatedAt: number;
}

export interface StoreIdea {
  title: string;
  why: string;
  prompt: string;
}

export interface StoreSummary {
  name: string | null;
  sells: string | null;
}

/** What the merchant tells about an answer after undoing its change. */
export interface AiFeedback {
  reason: string;
  note: string;
  request: string;
  reply: string;
  model: string;
}

export type Destination = 'unpublished' | 'existing' | 'live' | 'share';

export interface PreflightItem {
  id: string;
  status: 'ok' | 'warn' | 'block';
  text: string;
}

export interface Checklist {
  items: PreflightItem[];
  blocked: boolean;
}

export interface PreflightReport {
  unpublished: Checklist;
  share: Checklist;
  live: Checklist;
  existing: Checklist;
  themes: StoreTheme[];
  files: number;
  liveTheme: StoreTheme | null;
  editorChanges: string[];
}

export interface PushResult {
  theme: StoreTheme;
  published: boolean;
  files: number;
  ms: number;
  sha: string;
}

export interface DeployRecord {
  destination: Destination;
  themeId: number;
  themeName: string;
  sha: string;
  at: number;
}

export interface SnippetLine {
  line: number;
  text: string;
  hit: boolean;
}

export interface Offense {
  path: string;
  check: string;
  severity: string;
  line: number;
  endLine: number;
  message: string;
  snippet: SnippetLine[];
  known: boolean;
}

export interface ThemeCheckReport {
  offenses: Offense[];
  errors: number;
  knownErrors: number;
  warnings: number;
  suggestions: number;
  filesChecked: number;
}

export interface OutlineSection {
  id: string;
  kind: string;
  name: string;
  disabled: boolean;
  /** How many blocks the section holds. */
  blocks: number;
  generated: boolean;
}

export interface OutlineEntry {
  file: string;
  key: string;
  name: string;
  sections: OutlineSection[];
}

export interface SectionsOutline {
  templates: OutlineEntry[];
  groups: OutlineEntry[];
}

export interface LibraryEntry {
  id: string;
  title: string;
  description: string;
  category: string;
  tags: string[];
  keywords: string[];
  installed: boolean;
  usable: boolean;
}

/** An element picked inside a section of the preview. */
export interface PickedElement {
  kind: string;
  tag: string;
  selector: string;
  text: string;
}

/** The preview's pick: the section (its DOM id without "shopify-section-"), the page, the element or null. */
export interface PickSelection {
  sectionId: string;
  path: string;
  element: PickedElement | null;
}

// ---- channel messages ------------------------------------------------------

export type InstallEvent =
  | { step: 'download'; done: number; total: number }
  | { step: 'install' }
  | { step: 'done' };

export type UpdateProgress =
  | { type: 'started'; total: number | null }
  | { type: 'progress'; downloaded: number; total: number | null }
  | { type: 'installing' };

export type PtyEvent = { type: 'data'; data: string } | { type: 'exit'; code: number | null };

/** One event of an agent turn, tagged by `type`; the chat timeline reads it. */
export type TurnEvent = { type: string } & Record<string, unknown>;

// ---- events ----------------------------------------------------------------

export interface EventPayloads {
  'account:changed': AccountStatus;
  'setup:progress': SetupProgress;
  'theme-dev:ready': { projectId: string; url: string };
  'theme-dev:needs-password': { projectId: string };
  'inspector:select': PickSelection;
  'inspector:cancel': null;
  'preview:loaded': { path: string };
  'store-data:needed': { store: string };
  /** A sign-in link that store_data_connect's CLI printed while it waits. */
  'store-data:link': { store: string; url: string };
}

export function onEvent<E extends keyof EventPayloads>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<Unlisten> {
  return bridge.listen<EventPayloads[E]>(event, handler);
}

/** A channel for a command's `onEvent` argument. */
export function channel<T>(onMessage: (message: T) => void): Channel<T> {
  return bridge.channel<T>(onMessage);
}

const call = <T = void>(cmd: string, args: Record<string, unknown> = {}) => bridge.invoke<T>(cmd, args);
const done = async (p: Promise<unknown>) => {
  await p;
};

// ---- account ---------------------------------------------------------------

export const account = {
  status: () => call<AccountStatus>('account_status'),
  codeStart: (email: string) => call<string>('account_code_start', { email: email.trim() }),
  codeVerify: (challengeId: string, code: string) => done(call('account_code_verify', { challengeId, code })),
  signIn: () => done(call('sign_in')),
  signOut: () => done(call('sign_out')),
  exportData: () => done(call('account_export')),
  remove: (confirm: string) => done(call('account_delete', { confirm })),
  openPortal: () => done(call('open_portal')),
};

// ---- setup and projects ------------------------------------------------------

export const setup = {
  appInfo: () => call<AppInfo>('app_info'),
  runtimeStatus: () => call<RuntimeStatus>('runtime_status'),
  runtimeInstall: (onEvent: Channel<InstallEvent>) => done(call('runtime_install', { onEvent })),
  envCheck: () => call<ToolStatus[]>('env_check'),
  storeNormalize: (input: string) => call<string>('store_normalize', { input }),
  storeCheck: (store: string) => done(call('store_check', { store })),
  storeAuthSpawn: (store: string, cols: number, rows: number, onEvent: Channel<PtyEvent>) =>
    call<number>('store_auth_spawn', { store, cols, rows, onEvent }),
  storeThemes: (store: string) => call<StoreTheme[]>('store_themes', { store }),
  openShopifyLogin: (url: string) => done(call('open_shopify_login', { url })),
  storeSavePassword: (domain: string, password: string) => done(call('store_save_password', { domain, password })),
  projectsList: () => call<Project[]>('projects_list'),
  storesOverview: () => call<StoresOverview>('stores_overview'),
  storeThumbnailSave: (projectId: string) => done(call('store_thumbnail_save', { projectId })),
  // The brief goes trimmed; one of white space alone is no brief.
  projectCreate: (request: NewProjectRequest) =>
    call<Project>('project_create', { request: { ...request, brief: request.brief?.trim() || null } }),
  projectSetStore: (projectId: string, store: string) => call<Project>('project_set_store', { projectId, store }),
};

// ---- terminals ---------------------------------------------------------------

export const terminals = {
  spawn: (projectId: string, kind: PtyKind, cols: number, rows: number, onEvent: Channel<PtyEvent>) =>
    call<number>('pty_spawn', { projectId, kind, cols, rows, onEvent }),
  write: (id: number, data: string) => done(call('pty_write', { id, data })),
  resize: (id: number, cols: number, rows: number) => done(call('pty_resize', { id, cols, rows })),
  kill: (id: number) => done(call('pty_kill', { id })),
  storefrontPasswordSave: (projectId: string, password: string) =>
    done(call('storefront_password_save', { projectId, password })),
};

// ---- preview -----------------------------------------------------------------

export const preview = {
  open: (url: string, bounds: PreviewBounds) => done(call('preview_open', { url, bounds })),
  setBounds: (bounds: PreviewBounds) => done(call('preview_set_bounds', { bounds })),
  close: () => done(call('preview_close')),
  navigate: (path: string) => done(call('preview_navigate', { path })),
  history: (action: 'back' | 'forward' | 'reload') => done(call('preview_history', { action })),
  openInBrowser: () => done(call('preview_open_in_browser')),
  inspect: (on: boolean, labels: Record<string, string> | null) => done(call('preview_inspect', { on, labels })),
  mark: (sectionId: string | null) => done(call('preview_mark', { sectionId })),
  pages: () => call<PreviewPage[]>('preview_pages'),
};

// ---- updates -----------------------------------------------------------------

export const updates = {
  check: () => call<UpdateOffer | null>('update_check'),
  install: (onEvent: Channel<UpdateProgress>) => done(call('update_install', { onEvent })),
};

// ---- agent, chats and store notes --------------------------------------------

export const agent = {
  send: (
    projectId: string,
    chatId: string,
    prompt: string,
    attachments: Attachment[],
    options: TurnOptions,
    onEvent: Channel<TurnEvent>,
  ) => done(call('agent_send', { projectId, chatId, prompt, attachments, options, onEvent })),
  approve: (requestId: string, decision: Decision) => done(call('agent_approve', { requestId, decision })),
  interrupt: (projectId: string) => done(call('agent_interrupt', { projectId })),
  steer: (projectId: string, text: string) => call<boolean>('agent_steer', { projectId, text }),
  checkpointUndo: (projectId: string, sha: string) => done(call('checkpoint_undo', { projectId, sha })),
  feedback: (projectId: string, feedback: AiFeedback) => done(call('ai_feedback', { projectId, feedback })),
  storeSummary: (projectId: string) => call<StoreSummary>('store_summary', { projectId }),
  storeIdeas: (projectId: string) => call<StoreIdea[]>('store_ideas', { projectId }),
  levels: () => call<Level[]>('ai_levels'),
  historyList: (projectId: string) => call<HistoryEntry[]>('history_list', { projectId }),
  storeNotes: (projectId: string) => call<StoreNotes>('store_notes', { projectId }),
  storeNotesSave: (projectId: string, notes: StoreNotes) => call<StoreNotes>('store_notes_save', { projectId, notes }),
};

export const chats = {
  list: (projectId: string) => call<Head[]>('chat_list', { projectId }),
  /** With `pictures` false each picture is only marked ({"stored": its digest}): the text comes at once. */
  load: (projectId: string, chatId: string, pictures = true) =>
    call<unknown[] | null>('chat_load', pictures ? { projectId, chatId } : { projectId, chatId, pictures: false }),
  saveItems: (projectId: string, chatId: string, items: unknown[]) =>
    done(call('chat_save_items', { projectId, chatId, items })),
  rename: (projectId: string, chatId: string, title: string) => done(call('chat_rename', { projectId, chatId, title })),
  remove: (projectId: string, chatId: string) => done(call('chat_delete', { projectId, chatId })),
};

// ---- store data --------------------------------------------------------------

export const storeData = {
  connect: (store: string) => call<{ connected: boolean; by: string | null }>('store_data_connect', { store }),
  status: (store: string) => call<unknown>('store_data_status', { store }),
};

// ---- deploy ------------------------------------------------------------------

export const deploy = {
  preflight: (projectId: string) => call<PreflightReport>('deploy_preflight', { projectId }),
  push: (projectId: string, destination: Destination, name: string, confirm: string | null, themeId: number | null) =>
    call<PushResult>('deploy_push', { projectId, destination, name, confirm, themeId }),
  publish: (projectId: string, themeId: number, confirm: string | null) =>
    done(call('deploy_publish', { projectId, themeId, confirm })),
  /** Brings in those of `paths` (the theme-editor changes the preflight showed) that are still theme-editor changes. */
  pullEditor: (projectId: string, paths: string[]) => call<string[]>('deploy_pull_editor', { projectId, paths }),
  open: (projectId: string, url: string) => done(call('deploy_open', { projectId, url })),
  history: (projectId: string) => call<DeployRecord[]>('deploy_history', { projectId }),
};

// ---- theme health, outline and section library -------------------------------

export const theme = {
  check: (projectId: string) => call<ThemeCheckReport>('theme_check', { projectId }),
  outline: (projectId: string) => call<SectionsOutline>('sections_outline', { projectId }),
  openFile: (projectId: string, path: string) => done(call('project_open_file', { projectId, path })),
  sectionTemplates: (projectId: string) => call<LibraryEntry[]>('section_templates_list', { projectId }),
};

// ---- logging -----------------------------------------------------------------

export const log = {
  frontend: (message: string) => done(call('frontend_log', { message })),
};
