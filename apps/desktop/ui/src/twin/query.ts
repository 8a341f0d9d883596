// The cases of the design twin, read from the page's query string. A
// parameter with a value the twin does not know is ignored.

export interface TwinCase {
  /** `account`: "signed_out" and "waiting" start signed out; anything else signed in. */
  account: 'signed_in' | 'signed_out' | 'waiting';
  /** `env=missing`: the tools on the computer are missing. */
  env: 'ready' | 'missing';
  /** `runtime`: by default the runtime is installed on first use. */
  runtime: 'install' | 'ready' | 'unsupported' | 'fail';
  /** `themes`: the store's theme list. */
  themes: 'sample' | 'error' | 'none';
  /** `projects`: how many sample stores are on this computer (1 to 3); by default none, so onboarding opens. */
  projects: number;
  /** `ob`: the onboarding step to open (0 to 3, or its name). */
  onboardingStep: number | null;
  /** `update`: any value offers an update, "fail" one that fails. */
  update: 'none' | 'offer' | 'fail';
  /** `push`: the deploy dialog's cases. */
  push: 'sample' | 'blocked' | 'ours' | 'fail';
  /** `check`: the theme check's report. */
  check: 'sample' | 'clean' | 'imported';
}

export const ONBOARDING_STEPS = ['ready', 'store', 'theme', 'setup'] as const;

function oneOf<T extends string>(value: string | null, known: readonly T[], fallback: T): T {
  return value !== null && (known as readonly string[]).includes(value) ? (value as T) : fallback;
}

function onboardingStep(value: string | null): number | null {
  if (value === null) return null;
  const byName = (ONBOARDING_STEPS as readonly string[]).indexOf(value);
  if (byName >= 0) return byName;
  return /^[0-3]$/.test(value) ? Number(value) : null;
}

/** The case a query string ("?account=waiting&push=fail", with or without "?") asks for. */
export function parseCase(search: string): TwinCase {
  const q = new URLSearchParams(search);
  const update = q.get('update');
  return {
    account: oneOf(q.get('account'), ['signed_out', 'waiting'] as const, 'signed_in'),
    env: oneOf(q.get('env'), ['missing'] as const, 'ready'),
    runtime: oneOf(q.get('runtime'), ['ready', 'unsupported', 'fail'] as const, 'install'),
    themes: oneOf(q.get('themes'), ['error', 'none'] as const, 'sample'),
    projects: /^[0-3]$/.test(q.get('projects') ?? '') ? Number(q.get('projects')) : 0,
    onboardingStep: onboardingStep(q.get('ob')),
    update: update === null ? 'none' : update === 'fail' ? 'fail' : 'offer',
    push: oneOf(q.get('push'), ['blocked', 'ours', 'fail'] as const, 'sample'),
    check: oneOf(q.get('check'), ['clean', 'imported'] as const, 'sample'),
  };
}

/** The platform a browser's user agent text suggests, as the shell names platforms. */
export function platformOf(userAgent: string): 'macos' | 'windows' | 'linux' {
  if (/Mac OS X|Macintosh/i.test(userAgent)) return 'macos';
  if (/Windows/i.test(userAgent)) return 'windows';
  return 'linux';
}
