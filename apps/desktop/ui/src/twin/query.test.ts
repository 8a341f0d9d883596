import { describe, expect, it } from 'vitest';
import { parseCase, platformOf, type TwinCase } from './query';

const none: TwinCase = {
  account: 'signed_in',
  env: 'ready',
  runtime: 'install',
  themes: 'sample',
  projects: 0,
  onboardingStep: null,
  update: 'none',
  push: 'sample',
  check: 'sample',
};

describe('the twin reads its cases from the query string', () => {
  it.each<[string, Partial<TwinCase>]>([
    ['', {}],
    ['?account=signed_out', { account: 'signed_out' }],
    ['account=waiting', { account: 'waiting' }],
    ['?account=anything', {}],
    ['?env=missing', { env: 'missing' }],
    ['?runtime=ready', { runtime: 'ready' }],
    ['?runtime=unsupported', { runtime: 'unsupported' }],
    ['?runtime=fail', { runtime: 'fail' }],
    ['?themes=error', { themes: 'error' }],
    ['?themes=none', { themes: 'none' }],
    ['?projects=1', { projects: 1 }],
    ['?projects=3', { projects: 3 }],
    ['?ob=2', { onboardingStep: 2 }],
    ['?ob=store', { onboardingStep: 1 }],
    ['?update', { update: 'offer' }],
    ['?update=1', { update: 'offer' }],
    ['?update=fail', { update: 'fail' }],
    ['?push=blocked', { push: 'blocked' }],
    ['?push=ours', { push: 'ours' }],
    ['?push=fail', { push: 'fail' }],
    ['?check=clean', { check: 'clean' }],
    ['?check=imported', { check: 'imported' }],
    ['?env=missing&runtime=unsupported', { env: 'missing', runtime: 'unsupported' }],
  ])('%s', (query, expected) => {
    expect(parseCase(query)).toEqual({ ...none, ...expected });
  });

  it('ignores values it does not know', () => {
    const q = '?env=gone&runtime=soon&themes=all&projects=12&ob=9&push=maybe&check=dirty&colour=red';
    expect(parseCase(q)).toEqual(none);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/131.0', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) Chrome/131.0', 'linux'],
  ])('guesses the platform from %s', (ua, platform) => {
    expect(platformOf(ua)).toBe(platform);
  });
});
