import { describe, expect, it } from 'vitest';
import { canSendCode, canVerify, resendLink, sanitizeCode, shownError } from './rules';

describe('code field', () => {
  it.each([
    ['12 34-56x7', '123456', true],
    ['123456', '123456', true],
    ['1234567', '123456', true],
    ['  654 321\n', '654321', true],
    ['12345', '12345', false],
    ['abc', '', false],
    ['', '', false],
    ['１２３４５６', '', false], // full-width digits are not the code's digits
    ['12-34', '1234', false],
  ])('%j keeps %j (verifies: %s)', (typed, kept, verifies) => {
    expect(sanitizeCode(typed)).toBe(kept);
    expect(canVerify(sanitizeCode(typed), false)).toBe(verifies);
  });

  it('never verifies while a call runs', () => {
    expect(canVerify('123456', true)).toBe(false);
  });
});

describe('e-mail field', () => {
  it.each([
    ['merchant@example.com', false, true],
    ['  merchant@example.com  ', false, true],
    ['   ', false, false],
    ['\t \n', false, false],
    ['', false, false],
    ['merchant@example.com', true, false],
  ])('%j (busy %s) can be sent: %s', (address, busy, ok) => {
    expect(canSendCode(address, busy)).toBe(ok);
  });
});

describe('resend link', () => {
  it.each([
    [30, false, 'Send a new code in 30s', false],
    [1, false, 'Send a new code in 1s', false],
    [5, true, 'Send a new code in 5s', false],
    [0, false, 'Send a new code', true],
    [0, true, 'Send a new code', false],
  ])('countdown %i, busy %s', (countdown, busy, label, enabled) => {
    expect(resendLink(countdown, busy)).toEqual({ label, enabled });
  });
});

describe('error shown', () => {
  it.each([
    [null, null, null],
    [null, 'Your session has ended. Sign in again.', 'Your session has ended. Sign in again.'],
    ["That code isn't right.", 'Your session has ended. Sign in again.', "That code isn't right."],
    ['Enter your email address.', null, 'Enter your email address.'],
  ])('own %j, last %j', (own, last, shown) => {
    expect(shownError(own, last)).toBe(shown);
  });

  it.each([
    [null, 'Your session has ended. Sign in again.', null],
    ["That code isn't right.", 'Your session has ended. Sign in again.', "That code isn't right."],
    [null, null, null],
  ])('after an error of its own replaced the report: own %j, last %j', (own, last, shown) => {
    expect(shownError(own, last, true)).toBe(shown);
  });
});
