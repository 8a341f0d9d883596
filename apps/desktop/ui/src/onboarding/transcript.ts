// Reading the store CLI's own sign-in in a terminal nobody sees: what the
// merchant must do is found in its whole output so far.

export interface SignInPrompt {
  /** The verification code, "ABCD-1234". */
  code: string | null;
  /** The sign-in page on Shopify's accounts site. */
  url: string | null;
  /** The accounts the CLI offers, in its order (none once a code showed). */
  accounts: string[];
}

export const MAX_ACCOUNTS = 8;

const ESC = '\u001b';
const TITLE = new RegExp(`${ESC}\\][^\\u0007]*\\u0007`, 'g');
const CONTROL = new RegExp(`${ESC}\\[[0-9;?]*[A-Za-z]`, 'g');

/** Terminal title and control sequences and carriage returns removed. */
export function cleanOutput(text: string): string {
  return text.replace(TITLE, '').replace(CONTROL, '').replace(/\r/g, '');
}

const CODE = /verification code:[ \t]*([A-Za-z0-9]{4}-[A-Za-z0-9]{4})/i;
const ACCOUNTS_URL = /https?:\/\/accounts\.shopify\.com\S*/i;
const NOISE = /press|navigate|↑|↓/i;

function accountList(text: string): string[] {
  const at = text.lastIndexOf('Which account');
  if (at < 0) return [];
  const out: string[] = [];
  for (const raw of text.slice(at).split('\n').slice(1)) {
    const line = raw.replace(/^[\s>❯›]+/u, '').trim();
    if (!line || line.startsWith('?') || NOISE.test(line) || out.includes(line)) continue;
    out.push(line);
    if (out.length === MAX_ACCOUNTS) break;
  }
  return out;
}

/** Scans the whole (raw) output received so far. */
export function scanOutput(whole: string): SignInPrompt {
  const text = cleanOutput(whole);
  const code = CODE.exec(text)?.[1] ?? null;
  const url = ACCOUNTS_URL.exec(text)?.[0] ?? null;
  return { code, url, accounts: code ? [] : accountList(text) };
}

/** Whether one chunk asks to press any key (answered with one carriage return). */
export function asksForKey(chunk: string): boolean {
  return /press any key/i.test(cleanOutput(chunk));
}

/** What choosing the n-th account (from 0) types: n times cursor down, then Enter. */
export function accountKeys(n: number): string {
  return `${ESC}[B`.repeat(n) + '\r';
}
