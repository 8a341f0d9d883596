import { describe, expect, it } from 'vitest';
import type { ThemeCheckReport } from '../bridge/commands';
import { clampChatWidth, emptyHealth, healthChecks, healthPill, type Health, parseChatWidth, previewStatus, projectMark, railActive, railClick } from './frame';

const report = (errors: number): ThemeCheckReport => ({
  offenses: [],
  errors,
  knownErrors: 0,
  warnings: 0,
  suggestions: 0,
  filesChecked: 3,
});

describe('chat width', () => {
  it.each([
    ['400', 700, 320], // 700 − 52 − 360 leaves less than the minimum
    ['900', 1100, 688],
    ['500', 1100, 500],
    ['abc', 1440, 400],
    ['-5', 1440, 400],
    ['0', 1440, 400],
    ['', 1440, 400],
    [null, 1440, 400],
    ['450.6', 1440, 451],
  ])('stored %j in a window of %i reads %i', (stored, windowWidth, width) => {
    expect(clampChatWidth(parseChatWidth(stored), windowWidth)).toBe(width);
  });
});

describe('header', () => {
  it.each([
    ['http://127.0.0.1:9292', true, true, 'Preview on'],
    [null, true, true, 'Needs store password'],
    [null, true, false, 'Starting preview'],
    [null, false, true, 'Preview off'],
  ])('preview %j, running %s, password %s: %s', (url, running, password, text) => {
    expect(previewStatus(url, running, password)).toBe(text);
  });

  it.each([
    [null, true, 'Checking theme'],
    [null, false, 'Not checked yet'], // a first check that failed claims nothing
    [report(0), true, 'Theme healthy'],
    [report(1), false, '1 theme problem'],
    [report(3), true, '3 theme problems'],
  ])('health pill for %j (running %s): %s', (r, running, text) => {
    expect(healthPill({ report: r, checkedAt: null, running, error: null }).text).toBe(text);
  });

  it.each([
    ['dawn', 'D'],
    ['  étoile', 'É'],
    ['', ''],
  ])('mark of %j is %j', (name, mark) => expect(projectMark(name)).toBe(mark));
});

describe('rail', () => {
  it('the library entry toggles the library and returns to the agent view', () => {
    expect(railClick('sections', 'agent', false)).toEqual({ view: 'agent', libraryOpen: true });
    expect(railClick('sections', 'agent', true)).toEqual({ view: 'agent', libraryOpen: false });
    expect(railClick('sections', 'history', true)).toEqual({ view: 'agent', libraryOpen: true });
    expect(railActive('sections', 'history', true)).toBe(false);
    expect(railActive('agent', 'agent', true)).toBe(true);
    expect(railClick('check', 'agent', true)).toEqual({ view: 'check', libraryOpen: true });
  });
});

describe('Theme Check runs', () => {
  /** Runs whose answers the test gives, in any order, and the health they leave. */
  function runs() {
    let health: Health = emptyHealth;
    const answers: { ok: (r: ThemeCheckReport) => void; fail: (e: Error) => void }[] = [];
    const start = healthChecks(
      () => new Promise<ThemeCheckReport>((ok, fail) => answers.push({ ok, fail })),
      (fn) => (health = fn(health)),
      () => 5_000,
    );
    return { start, answers, health: () => health };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('only the newest run answers: the pill and the buttons wait for it, and an older answer is dropped', async () => {
    const r = runs();
    r.start();
    r.start();
    expect(r.health().running).toBe(true);
    // The first run answers first: the newest is still going.
    r.answers[0]!.ok(report(0));
    await settle();
    expect(r.health()).toEqual({ report: null, checkedAt: null, running: true, error: null });
    expect(healthPill(r.health()).text).toBe('Checking theme');

    r.start();
    r.answers[2]!.ok(report(2));
    await settle();
    expect(r.health()).toEqual({ report: report(2), checkedAt: 5, running: false, error: null });
    // The second run answers last, about the theme as it was before the third.
    r.answers[1]!.ok(report(0));
    await settle();
    expect(healthPill(r.health()).text).toBe('2 theme problems');
  });

  it('a failure counts only from the newest run, and keeps the report before it', async () => {
    const r = runs();
    r.start();
    r.answers[0]!.ok(report(1));
    await settle();
    r.start();
    r.start();
    r.answers[1]!.fail(new Error('Theme Check timed out'));
    await settle();
    expect(r.health()).toMatchObject({ report: report(1), running: true, error: null });
    r.answers[2]!.fail(new Error('Error: The Shopify CLI timed out'));
    await settle();
    expect(r.health()).toEqual({ report: report(1), checkedAt: 5, running: false, error: 'The Shopify CLI timed out' });
  });
});
