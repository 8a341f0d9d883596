// What the page writes into a terminal itself.

export const HIDDEN_COLS = 120;
export const HIDDEN_ROWS = 32;

/** The dimmed line after the process ended. */
export function exitLine(code: number | null): string {
  return `\r\n\x1b[2m[process exited${code === null ? '' : ` with code ${code}`}]\x1b[0m\r\n`;
}

/** A spawn that failed, in red. */
export function spawnErrorLine(text: string): string {
  return `\x1b[31m${text}\x1b[0m\r\n`;
}

/** A write the shell refused (its sentence), on a line of its own, as the shell writes input it could not send. */
export function refusedInputLine(text: string): string {
  return `\r\n${text}\r\n`;
}
