// The Theme Check report as the health view tells it: groups by what the
// merchant should do, the verdict, and the request that hands problems to the AI.
import type { Offense, ThemeCheckReport } from '../bridge/commands';
import { countWords } from './age';

/** The most problems drawn in one group. */
export const GROUP_LIMIT = 200;

export interface HealthGroups {
  /** New errors: they block publishing. */
  fix: Offense[];
  /** Errors that came with the theme. */
  known: Offense[];
  /** New warnings, then new infos. */
  look: Offense[];
}

/** The report's problems in its own order, each group cut at 200; other severities and known warnings or infos are left out. */
export function groupReport(report: ThemeCheckReport): HealthGroups {
  const fix: Offense[] = [];
  const known: Offense[] = [];
  const warnings: Offense[] = [];
  const infos: Offense[] = [];
  for (const o of report.offenses) {
    if (o.severity === 'error') (o.known ? known : fix).push(o);
    else if (o.known) continue;
    else if (o.severity === 'warning') warnings.push(o);
    else if (o.severity === 'info') infos.push(o);
  }
  return {
    fix: fix.slice(0, GROUP_LIMIT),
    known: known.slice(0, GROUP_LIMIT),
    look: warnings.concat(infos).slice(0, GROUP_LIMIT),
  };
}

export type Verdict =
  | { kind: 'none'; title: string; text: string; canRun: boolean }
  | { kind: 'fix'; title: string; text: string; button: string }
  | { kind: 'healthy'; title: string; text: string };

/** What the view says above the groups. */
export function verdict(report: ThemeCheckReport | null, running: boolean, groups: HealthGroups | null): Verdict {
  if (!report || !groups) {
    return {
      kind: 'none',
      title: running ? 'Checking your theme…' : 'Not checked yet',
      text: 'It takes a few seconds.',
      canRun: !running,
    };
  }
  const n = groups.fix.length;
  if (n > 0) {
    return {
      kind: 'fix',
      title: `${countWords(n, 'problem needs', 'problems need')} fixing before you publish`,
      text: 'Quillmark AI fixes them in one go and checks again. You can undo the fix.',
      button: `Fix ${n === 1 ? 'it' : 'them'} with Quillmark AI`,
    };
  }
  const k = groups.known.length;
  const w = groups.look.length;
  let text =
    k > 0
      ? `Nothing new blocks publishing. ${countWords(k, 'older problem', 'older problems')} came with your theme.`
      : 'Nothing blocks publishing.';
  if (w > 0) text += ` There ${w === 1 ? 'is' : 'are'} ${countWords(w, 'small thing', 'small things')} you could improve.`;
  return { kind: 'healthy', title: 'Your theme is healthy', text };
}

/** The request that asks the AI to fix these problems. */
export function fixRequest(problems: readonly Offense[]): string {
  const head =
    `Fix ${problems.length === 1 ? 'this Theme Check problem' : 'these Theme Check problems'}, keeping the theme's ` +
    "conventions. Change only what's needed, then run Theme Check to confirm they're gone:";
  const lines = problems.map((o, i) => `${i + 1}. ${o.path}:${o.line} — ${o.check}: ${o.message}`);
  return [head, '', ...lines].join('\n');
}
