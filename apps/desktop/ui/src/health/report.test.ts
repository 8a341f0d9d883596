import { describe, expect, it } from 'vitest';
import type { Offense, ThemeCheckReport } from '../bridge/commands';
import { ageWords } from './age';
import { fixRequest, groupReport, verdict } from './report';

const problem = (severity: string, known = false, extra: Partial<Offense> = {}): Offense => ({
  path: 'sections/header.liquid',
  check: 'LiquidHTMLSyntaxError',
  severity,
  line: 4,
  endLine: 4,
  message: 'Unexpected end tag',
  snippet: [],
  known,
  ...extra,
});

const report = (offenses: Offense[]): ThemeCheckReport => ({
  offenses,
  errors: offenses.filter((o) => o.severity === 'error' && !o.known).length,
  knownErrors: offenses.filter((o) => o.severity === 'error' && o.known).length,
  warnings: 0,
  suggestions: 0,
  filesChecked: 12,
});

const judge = (offenses: Offense[]) => {
  const r = report(offenses);
  return verdict(r, false, groupReport(r));
};

describe('verdict', () => {
  it.each<[string, Offense[], string, string]>([
    [
      'two known errors only',
      [problem('error', true), problem('error', true)],
      'Your theme is healthy',
      'Nothing new blocks publishing. 2 older problems came with your theme.',
    ],
    ['one warning', [problem('warning')], 'Your theme is healthy', 'Nothing blocks publishing. There is 1 small thing you could improve.'],
    [
      'one known error, a warning, an info; a known warning and a style note not counted',
      [problem('error', true), problem('warning'), problem('info'), problem('warning', true), problem('style')],
      'Your theme is healthy',
      'Nothing new blocks publishing. 1 older problem came with your theme. There are 2 small things you could improve.',
    ],
    ['an empty report', [], 'Your theme is healthy', 'Nothing blocks publishing.'],
    [
      'one new error',
      [problem('error'), problem('error', true)],
      '1 problem needs fixing before you publish',
      'Quillmark AI fixes them in one go and checks again. You can undo the fix.',
    ],
  ])('%s', (_, offenses, title, text) => {
    expect(judge(offenses)).toMatchObject({ title, text });
  });

  it('says "it" for one problem and "them" for more', () => {
    expect(judge([problem('error')])).toMatchObject({ kind: 'fix', button: 'Fix it with Quillmark AI' });
    expect(judge([problem('error'), problem('error')])).toMatchObject({
      title: '2 problems need fixing before you publish',
      button: 'Fix them with Quillmark AI',
    });
  });

  it('counts and draws at most 200 of 250 new errors, in report order', () => {
    const many = Array.from({ length: 250 }, (_, i) => problem('error', false, { line: i + 1 }));
    const groups = groupReport(report(many));
    expect(groups.fix).toHaveLength(200);
    expect(groups.fix.map((o) => o.line)).toEqual(Array.from({ length: 200 }, (_, i) => i + 1));
    expect(judge(many).title).toBe('200 problems need fixing before you publish');
  });

  it('puts warnings before infos in "Worth a look" and cuts the pair at 200', () => {
    const offenses = [
      ...Array.from({ length: 3 }, () => problem('info')),
      ...Array.from({ length: 199 }, () => problem('warning')),
    ];
    const look = groupReport(report(offenses)).look;
    expect(look).toHaveLength(200);
    expect(look.slice(198).map((o) => o.severity)).toEqual(['warning', 'info']);
  });

  it.each([
    [true, 'Checking your theme…', false],
    [false, 'Not checked yet', true],
  ])('without a report, running %s', (running, title, canRun) => {
    expect(verdict(null, running, null)).toEqual({ kind: 'none', title, text: 'It takes a few seconds.', canRun });
  });
});

describe('fix request', () => {
  it('for one problem', () => {
    expect(fixRequest([problem('error', false, { path: 'config/settings_data.json', line: 12, check: 'ValidJson', message: 'Bad comma' })])).toBe(
      "Fix this Theme Check problem, keeping the theme's conventions. Change only what's needed, then run Theme Check to confirm they're gone:\n" +
        '\n' +
        '1. config/settings_data.json:12 — ValidJson: Bad comma',
    );
  });

  it('for three problems, numbered from 1', () => {
    const text = fixRequest([
      problem('error', false, { line: 1 }),
      problem('error', false, { path: 'layout/theme.liquid', line: 7, check: 'MissingTemplate', message: 'x' }),
      problem('error', false, { line: 30 }),
    ]);
    expect(text.split('\n')).toEqual([
      "Fix these Theme Check problems, keeping the theme's conventions. Change only what's needed, then run Theme Check to confirm they're gone:",
      '',
      '1. sections/header.liquid:1 — LiquidHTMLSyntaxError: Unexpected end tag',
      '2. layout/theme.liquid:7 — MissingTemplate: x',
      '3. sections/header.liquid:30 — LiquidHTMLSyntaxError: Unexpected end tag',
    ]);
  });
});

describe('age in words', () => {
  const NOW = 1_800_000_000_000;
  it.each([
    [-5, 'just now'],
    [44, 'just now'],
    [45, '1 minute ago'],
    [89, '1 minute ago'],
    [90, '2 minutes ago'],
    [59 * 60, '59 minutes ago'],
    [3600, '1 hour ago'],
    [23 * 3600, '23 hours ago'],
    [36 * 3600, '2 days ago'],
    [24 * 3600, '1 day ago'],
  ])('%i seconds: %s', (seconds, words) => {
    expect(ageWords(NOW / 1000 - seconds, NOW + 400)).toBe(words);
  });
});
