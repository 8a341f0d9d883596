import { describe, expect, it } from 'vitest';
import type { ThemeCheckReport } from '../bridge/commands';
import { clampChatWidth, healthPill, parseChatWidth, previewStatus, projectMark, railActive, railClick } from './frame';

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

  const report = (errors: number): ThemeCheckReport => ({
    offenses: [],
    errors,
    knownErrors: 0,
    warnings: 0,
    suggestions: 0,
    filesChecked: 3,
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
