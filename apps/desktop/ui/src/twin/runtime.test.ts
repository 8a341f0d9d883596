import { describe, expect, it } from 'vitest';
import { downloadSteps } from './runtime';

describe("the runtime's simulated download", () => {
  it('counts up in steps of 6,000,000 bytes and ends at the whole size', () => {
    const steps = downloadSteps();
    expect(steps).toEqual([6e6, 12e6, 18e6, 24e6, 30e6, 36e6, 42e6, 48e6, 49_963_763]);
  });

  it('never repeats the total when it is a whole number of steps', () => {
    expect(downloadSteps(12, 6)).toEqual([6, 12]);
    expect(downloadSteps(5, 6)).toEqual([5]);
  });
});
