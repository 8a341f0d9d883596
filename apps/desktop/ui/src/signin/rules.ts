// The sign-in screen's rules, apart from its rendering.

export const CODE_LENGTH = 6;
export const RESEND_WAIT_SECONDS = 30;

/** What the code field keeps of what was typed or pasted: the first six digits. */
export function sanitizeCode(typed: string): string {
  return typed.replace(/[^0-9]/g, '').slice(0, CODE_LENGTH);
}

/** The code is complete and can be verified. */
export function isCompleteCode(code: string): boolean {
  return code.length === CODE_LENGTH && /^[0-9]+$/.test(code);
}

export function canSendCode(address: string, busy: boolean): boolean {
  return !busy && address.trim() !== '';
}

export function canVerify(code: string, busy: boolean): boolean {
  return !busy && isCompleteCode(code);
}

/** The resend link's text and whether it can be pressed. */
export function resendLink(countdown: number, busy: boolean): { label: string; enabled: boolean } {
  if (countdown > 0) return { label: `Send a new code in ${countdown}s`, enabled: false };
  return { label: 'Send a new code', enabled: !busy };
}

/**
 * The screen's own error wins over the platform's last sign-in error; once an
 * error of the screen's own has replaced that report, it stays replaced.
 */
export function shownError(own: string | null, lastError: string | null, lastReplaced = false): string | null {
  return own ?? (lastReplaced ? null : lastError) ?? null;
}
