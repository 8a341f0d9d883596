import { describe, expect, it } from 'vitest';
import { accountKeys, asksForKey, cleanOutput, scanOutput } from './transcript';

const ESC = '\u001b';
const BEL = '\u0007';

/** Feeds chunks as the terminal delivers them, scanning the whole output after each. */
function feed(chunks: string[]) {
  let whole = '';
  return chunks.map((c) => scanOutput((whole += c)));
}

describe('sign-in transcript', () => {
  it('finds the code under colour and title sequences, and the page up to white space', () => {
    const out =
      `${ESC}]0;shopify${BEL}${ESC}[1m${ESC}[33mTo run this command, log in to Shopify.${ESC}[0m\r\n` +
      `User verification code: ${ESC}[1mWXYZ-7K3Q${ESC}[22m\r\n` +
      `👉 Open this link to start the auth process: https://accounts.shopify.com/activate-with-code?device_code%5Buser_code%5D=WXYZ-7K3Q\tmore\r\n`;
    expect(scanOutput(out)).toEqual({
      code: 'WXYZ-7K3Q',
      url: 'https://accounts.shopify.com/activate-with-code?device_code%5Buser_code%5D=WXYZ-7K3Q',
      accounts: [],
    });
    expect(cleanOutput(`${ESC}[?25l${ESC}[2K${ESC}[1Ga\r\nb${ESC}]2;t${BEL}`)).toBe('a\nb');
  });

  it('finds a code split across chunks once its last piece arrives', () => {
    const scans = feed(['verification ', 'code: AB', 'CD-12', '34\r\n']);
    expect(scans.map((s) => s.code)).toEqual([null, null, null, 'ABCD-1234']);
  });

  it('reads the account list after the last question, without marks, hints and repeats', () => {
    const list =
      '? Which account would you like to use?\r\n' +
      `${ESC}[36m❯${ESC}[39m owner@aurora-coffee.com\r\n` +
      '  › staff@aurora-coffee.com\r\n' +
      '  > staff@aurora-coffee.com\r\n' +
      '\r\n' +
      '   Log in with a different account\r\n' +
      '   Press ↑↓ to navigate, enter to select\r\n';
    expect(scanOutput(list).accounts).toEqual([
      'owner@aurora-coffee.com',
      'staff@aurora-coffee.com',
      'Log in with a different account',
    ]);
    // A redrawn list: the last one counts.
    expect(scanOutput(`${list}? Which account now?\r\n  a@b.c\r\n`).accounts).toEqual(['a@b.c']);
  });

  it('offers at most eight accounts, and none once a code showed', () => {
    const nine = Array.from({ length: 9 }, (_, i) => `  user${i + 1}@shop.com`).join('\n');
    expect(scanOutput(`Which account?\n${nine}\n`).accounts).toHaveLength(8);
    expect(scanOutput(`Which account?\n${nine}\nverification code: ABCD-1234\n`).accounts).toEqual([]);
  });

  it.each([
    ['Press any key to open the login page', true],
    [`${ESC}[1mPRESS ANY KEY${ESC}[0m to continue`, true],
    [`press any${ESC}[0m key`, true],
    ['press a key', false],
  ])('%j asks for a key: %s', (chunk, asks) => {
    expect(asksForKey(chunk)).toBe(asks);
  });

  it('chooses the n-th account with n cursor-downs and Enter', () => {
    expect(accountKeys(0)).toBe('\r');
    expect(accountKeys(2)).toBe(`${ESC}[B${ESC}[B\r`);
  });
});
