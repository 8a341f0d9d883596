import { describe, expect, it } from 'vitest';
import type { AccountStatus, Project, RuntimeStatus } from '../bridge/commands';
import {
  chooseScreen,
  initialFacts,
  showsTitleBar,
  withNewProject,
  withUpdatedProject,
  workspaceKey,
  type Facts,
} from './screen';

const info = { platform: 'linux', version: '0.1.26' };
const signedIn: AccountStatus = { signedIn: true, userId: 'usr_1', portalUrl: null, lastError: null, email: null };
const signedOut: AccountStatus = { signedIn: false, userId: null, portalUrl: null, lastError: null, email: null };
const project = (id: string, path = `/home/m/Quillmark/${id}`, storeDomain: string | null = null): Project => ({
  id,
  name: id,
  path,
  storeDomain,
  createdAt: 1,
});
const runtime = (ready: boolean, supported = true): RuntimeStatus => ({
  ready,
  supported,
  nodeVersion: null,
  shopifyCliVersion: null,
});
const p1 = project('p1');

const facts = (over: Partial<Facts>): Facts => ({ ...initialFacts, appInfo: info, account: signedIn, projects: [], ...over });

describe('screen choice', () => {
  it.each<[string, Partial<Facts>, string]>([
    ['before app info', { appInfo: null }, 'blank'],
    ['before the account status', { account: null }, 'blank'],
    ['signed in, before the project list', { projects: null }, 'blank'],
    ['signed out, before the project list', { account: signedOut, projects: null }, 'sign-in'],
    ['signed out with a project open', { account: signedOut, projects: [p1], open: p1 }, 'sign-in'],
    ['signed out while the runtime is missing', { account: signedOut, projects: [p1], runtime: runtime(false) }, 'sign-in'],
    ['projects, runtime not ready', { projects: [p1], runtime: runtime(false) }, 'runtime-gate'],
    ['projects, runtime not ready, project open', { projects: [p1], runtime: runtime(false), open: p1 }, 'runtime-gate'],
    ['projects, runtime unsupported', { projects: [p1], runtime: runtime(false, false) }, 'store-list'],
    ['projects, runtime unknown', { projects: [p1], runtime: null }, 'store-list'],
    ['no projects, runtime not ready', { projects: [], runtime: runtime(false) }, 'onboarding'],
    ['no projects', { projects: [] }, 'onboarding'],
    ['projects, runtime ready', { projects: [p1], runtime: runtime(true) }, 'store-list'],
    ['project open', { projects: [p1], runtime: runtime(true), open: p1 }, 'workspace'],
    ['project open, connecting', { projects: [p1], open: p1, connecting: true }, 'store-connect'],
    ['project open, new store asked', { projects: [p1], open: p1, newStore: true }, 'workspace'],
    ['new store asked', { projects: [p1], newStore: true }, 'onboarding'],
  ])('%s', (_, over, kind) => {
    expect(chooseScreen(facts(over)).kind).toBe(kind);
  });

  it('passes the last sign-in error to the sign-in screen', () => {
    const account = { ...signedOut, lastError: 'Your session has ended. Sign in again.' };
    expect(chooseScreen(facts({ account }))).toEqual({ kind: 'sign-in', lastError: 'Your session has ended. Sign in again.' });
  });

  it('gives the open project to the workspace and the connection screen', () => {
    expect(chooseScreen(facts({ projects: [p1], open: p1 }))).toEqual({ kind: 'workspace', project: p1 });
    expect(chooseScreen(facts({ projects: [p1], open: p1, connecting: true }))).toEqual({ kind: 'store-connect', project: p1 });
  });
});

describe('title bar', () => {
  it.each<[string, Partial<Facts>, boolean]>([
    ['before the start-up facts', { appInfo: null }, true],
    ['store list', { projects: [p1] }, true],
    ['onboarding', { projects: [] }, true],
    ['workspace', { projects: [p1], open: p1 }, false],
    ['store connection of the open project', { projects: [p1], open: p1, connecting: true }, false],
    ['signed out with a project kept open', { account: signedOut, projects: [p1], open: p1 }, true],
    ['runtime gate with a project kept open', { projects: [p1], runtime: runtime(false), open: p1 }, true],
  ])('%s: %s', (_, over, shown) => {
    expect(showsTitleBar(chooseScreen(facts(over)))).toBe(shown);
  });
});

describe('project list updates', () => {
  it('a new project replaces entries of the same folder and goes last', () => {
    const a = project('a', '/x/a');
    const b = project('b', '/x/b');
    const fresh = project('c', '/x/a');
    expect(withNewProject([a, b], fresh)).toEqual([b, fresh]);
    expect(withNewProject([], fresh)).toEqual([fresh]);
  });

  it('an updated project takes its own place', () => {
    const a = project('a');
    const b = project('b');
    const b2 = { ...b, storeDomain: 'aurora.myshopify.com' };
    expect(withUpdatedProject([a, b], b2)).toEqual([a, b2]);
  });

  it('the workspace key changes with the store domain', () => {
    expect(workspaceKey(project('a'))).not.toBe(workspaceKey(project('a', undefined, 'aurora.myshopify.com')));
    expect(workspaceKey(project('a'))).toBe(workspaceKey(project('a')));
  });
});
