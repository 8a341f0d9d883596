// What the design twin keeps for the page's life: the case it plays and the
// things a merchant makes (projects, chats, notes, history). Nothing is stored.
import type { Head, HistoryEntry, Project, StoreNotes } from '../bridge/commands';
import type { TwinCase } from './query';
import * as samples from './samples';

export interface Chat {
  head: Head;
  items: unknown[];
}

export interface TwinState {
  readonly case: TwinCase;
  /** Unix seconds. */
  now(): number;
  signedIn: boolean;
  runtimeReady: boolean;
  projects: Project[];
  /** Stores the store CLI is signed in to. */
  signedInStores: Set<string>;
  chats: Map<string, Map<string, Chat>>;
  notes: Map<string, StoreNotes>;
  history: Map<string, HistoryEntry[]>;
  /** Theme-editor files on the live theme that the project lacks, per project. */
  editorChanges: Map<string, string[]>;
  /** The running agent turn of each project, with the way to stop it. */
  turns: Map<string, { stop: () => void }>;
  /** The project whose theme development server runs last, if any. */
  themeDev: { projectId: string; session: number; print: (data: string) => void } | null;
}

export function createState(c: TwinCase, now: () => number = () => Math.floor(Date.now() / 1000)): TwinState {
  const t = now();
  const projects = samples.projects(t).slice(0, c.projects);
  return {
    case: c,
    now,
    signedIn: c.account === 'signed_in',
    runtimeReady: c.runtime === 'ready',
    projects,
    signedInStores: new Set(projects.flatMap((p) => (p.storeDomain ? [p.storeDomain] : []))),
    chats: new Map(),
    notes: new Map(),
    history: new Map(),
    editorChanges: new Map(),
    turns: new Map(),
    themeDev: null,
  };
}

export function projectOf(state: TwinState, projectId: string): Project {
  const project = state.projects.find((p) => p.id === projectId);
  if (!project) throw new Error('unknown project');
  return project;
}

/** The project's history, made from the samples the first time. */
export function historyOf(state: TwinState, projectId: string): HistoryEntry[] {
  let list = state.history.get(projectId);
  if (!list) {
    list = samples.history(state.now());
    state.history.set(projectId, list);
  }
  return list;
}

export function chatsOf(state: TwinState, projectId: string): Map<string, Chat> {
  let chats = state.chats.get(projectId);
  if (!chats) {
    chats = new Map();
    state.chats.set(projectId, chats);
  }
  return chats;
}

export const BUSY = 'Wait for the agent to finish this turn.';

/** Refuses while an agent turn of the project runs, as the commands that change its files do. */
export function ensureIdle(state: TwinState, projectId: string): void {
  if (state.turns.has(projectId)) throw new Error(BUSY);
}

/** A commit id made up for a change the twin plays. */
export function newSha(): string {
  return Array.from(globalThis.crypto.getRandomValues(new Uint8Array(20)), (b) => b.toString(16).padStart(2, '0')).join('');
}
