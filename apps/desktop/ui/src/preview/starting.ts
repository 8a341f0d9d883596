// The starting state's texts by the seconds since the theme development server started.

const STEPS: readonly [number, string][] = [
  [0, 'Connecting to your store…'],
  [6, 'Syncing your theme files…'],
  [16, 'Building the preview…'],
  [30, 'Almost ready…'],
];

export const RESTART_OFFER_SECONDS = 30;

export function startingText(seconds: number): string {
  let text = 'Connecting to your store…';
  for (const [at, t] of STEPS) if (seconds >= at) text = t;
  return text;
}

export function offersRestart(seconds: number): boolean {
  return seconds >= RESTART_OFFER_SECONDS;
}
