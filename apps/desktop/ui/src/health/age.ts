// How long ago something happened, in words: the health view's check time and
// History's entries read the same.

/** A count and a word, the second form when the count is not 1: "1 problem", "3 problems". */
export function countWords(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** The age of Unix time `at` (seconds) at `nowMs` (milliseconds). */
export function ageWords(at: number, nowMs: number): string {
  const seconds = Math.floor(nowMs / 1000 - at);
  if (seconds < 45) return 'just now';
  const ago = (n: number, unit: string) => `${countWords(n, unit, `${unit}s`)} ago`;
  if (seconds < 3600) return ago(Math.max(1, Math.round(seconds / 60)), 'minute');
  if (seconds < 86_400) return ago(Math.round(seconds / 3600), 'hour');
  return ago(Math.round(seconds / 86_400), 'day');
}
