import { describe, expect, it } from 'vitest';
import type { UpdateOffer } from '../bridge/commands';
import { barWidth, noOffer, percent, progressText, withCheck } from './offer';

const offer = (version: string): UpdateOffer => ({ version, currentVersion: '0.1.26', notes: null, date: null });

describe('progress', () => {
  it.each([
    [{ type: 'progress', downloaded: 426, total: 1000 }, 42, 'Downloading 42%', 42],
    [{ type: 'progress', downloaded: 1500, total: 1000 }, 100, 'Downloading 100%', 100],
    [{ type: 'progress', downloaded: 10, total: null }, null, 'Downloading…', 5],
    [{ type: 'progress', downloaded: 10, total: 0 }, null, 'Downloading…', 5],
    [{ type: 'started', total: 1000 }, null, 'Downloading…', 5],
    [{ type: 'installing' }, null, 'Installing. Quillmark restarts in a moment…', 100],
  ] as const)('%j', (p, pc, text, width) => {
    expect(percent(p)).toBe(pc);
    expect(progressText(p)).toBe(text);
    expect(barWidth(p)).toBe(width);
  });
});

describe('withCheck', () => {
  it('keeps "Later" for the same version and forgets it for another', () => {
    const later = { ...withCheck(noOffer, offer('0.2.0')), later: true };
    expect(withCheck(later, offer('0.2.0')).later).toBe(true);
    expect(withCheck(later, offer('0.2.1'))).toMatchObject({ offer: offer('0.2.1'), later: false });
    expect(withCheck(later, null)).toMatchObject({ offer: null, later: false });
  });
  it('keeps a running install and its error across checks', () => {
    const running = { ...noOffer, offer: offer('0.2.0'), progress: { type: 'installing' as const }, error: 'x' };
    expect(withCheck(running, offer('0.2.0'))).toMatchObject({ progress: { type: 'installing' }, error: 'x' });
  });
});
