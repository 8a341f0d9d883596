import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { FIRST_FACES } from './faces';

describe('the first faces', () => {
  it('are the ones index.html asks for before the page script arrives', () => {
    const html = readFileSync(new URL('../../index.html', import.meta.url), 'utf8');
    const list = /for \(const face of \[([^\]]*)\]\)\s*document\.fonts\.load\(face\)/.exec(html);
    expect(list, 'index.html asks for the faces in a loop of its own').not.toBeNull();
    const asked = [...(list?.[1] ?? '').matchAll(/'([^']*)'/g)].map((m) => m[1]);
    expect(asked).toEqual([...FIRST_FACES]);
  });
});
