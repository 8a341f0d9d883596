import { describe, expect, it } from 'vitest';
import { consoleLine, errorText, rejectionLine, uncaughtLine } from '../bridge/protocol';

// The forms in which failures reach the merchant and the shell's log.
describe('error text shown by a screen', () => {
  it.each<[string, unknown, string]>([
    ['a command sentence as it came', "That code isn't right. Check your email and try again.", "That code isn't right. Check your email and try again."],
    ['an error object', new Error('Enter your email address.'), 'Enter your email address.'],
    ['an error object whose text starts with "Error: "', new Error('Error: not signed in'), 'not signed in'],
    ['a sentence starting with "Error: "', 'Error: secret store: disk full', 'secret store: disk full'],
    ['only the leading "Error: "', 'Error: Error: twice', 'Error: twice'],
    ['"Error:" elsewhere stays', 'Shopify said Error: 500', 'Shopify said Error: 500'],
    ['"Error:" without its space stays', 'Error:x', 'Error:x'],
  ])('%s', (_, value, shown) => {
    expect(errorText(value)).toBe(shown);
  });
});

describe('lines forwarded to frontend_log', () => {
  it.each<[string, string, string]>([
    ['uncaught error', uncaughtLine('boom', 'app://localhost/assets/index-a1.js', 12, 7), 'boom at app://localhost/assets/index-a1.js:12:7'],
    ['uncaught error without a file', uncaughtLine('Script error.', '', 0, 0), 'Script error. at :0:0'],
    ['rejection with an error', rejectionLine(new Error('Command projects_list not found')), 'unhandled rejection: Command projects_list not found'],
    ['rejection with a text', rejectionLine('gone'), 'unhandled rejection: gone'],
    ['rejection with nothing', rejectionLine(undefined), 'unhandled rejection: undefined'],
    ['console error with an error object', consoleLine(['projects_list failed', new Error('Command projects_list not found')]), 'projects_list failed Command projects_list not found'],
    ['console error of values', consoleLine(['a', 1, null, { b: 2 }]), 'a 1 null {"b":2}'],
  ])('%s', (_, line, want) => {
    expect(line).toBe(want);
  });
});
