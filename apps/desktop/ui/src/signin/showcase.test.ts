import { describe, expect, it } from 'vitest';
import {
  SCENES,
  nextChangeAt,
  sceneAt,
  sceneLength,
  showcaseAt,
  showsSameStage,
  stillShowcase,
  typedRequest,
  type Scene,
} from './showcase';

const scene: Scene = { request: 'abcd', steps: ['one', 'two'] }; // typed in 4 × 32 = 128 ms

describe('one scene', () => {
  it.each([
    [0, { typed: 0, typing: true, steps: 0, changing: false, done: false }],
    [31, { typed: 0, typing: true, steps: 0, changing: false, done: false }],
    [32, { typed: 1, typing: true, steps: 0, changing: false, done: false }],
    [127, { typed: 3, typing: true, steps: 0, changing: false, done: false }],
    [128, { typed: 4, typing: false, steps: 0, changing: false, done: false }],
    [128 + 449, { typed: 4, typing: false, steps: 0, changing: false, done: false }],
    [128 + 450, { typed: 4, typing: false, steps: 1, changing: true, done: false }],
    [128 + 1149, { typed: 4, typing: false, steps: 1, changing: true, done: false }],
    [128 + 1150, { typed: 4, typing: false, steps: 2, changing: true, done: false }],
    [128 + 1649, { typed: 4, typing: false, steps: 2, changing: true, done: false }],
    [128 + 1650, { typed: 4, typing: false, steps: 2, changing: false, done: true }],
  ])('at %i ms', (t, want) => {
    expect(sceneAt(scene, t)).toEqual(want);
  });

  it('lasts until 2600 ms after it is done', () => {
    expect(sceneLength(scene)).toBe(128 + 1650 + 2600);
  });

  it('types characters, not UTF-16 units', () => {
    expect(sceneAt({ request: '“ab”', steps: ['x', 'y'] }, 4 * 32).typing).toBe(false);
    const wide: Scene[] = [{ request: 'a😀b', steps: ['x', 'y'] }];
    expect(typedRequest(showcaseAt(2 * 32, wide), wide)).toBe('a😀');
    expect(sceneAt(wide[0]!, 3 * 32).typing).toBe(false);
  });
});

describe('the loop', () => {
  const [a, b, c] = SCENES.map(sceneLength) as [number, number, number];

  it('plays the scenes in order and keeps each change once its scene is done', () => {
    expect(showcaseAt(0)).toMatchObject({ scene: 0, applied: [false, false, false] });
    expect(showcaseAt(a - 1)).toMatchObject({ scene: 0, applied: [true, false, false] });
    expect(showcaseAt(a)).toMatchObject({ scene: 1, applied: [true, false, false], state: { typed: 0 } });
    expect(showcaseAt(a + b)).toMatchObject({ scene: 2, applied: [true, true, false] });
    expect(showcaseAt(a + b + c - 1)).toMatchObject({ scene: 2, applied: [true, true, true] });
  });

  it('starts again from the first scene with every change kept', () => {
    expect(showcaseAt(a + b + c)).toMatchObject({ scene: 0, applied: [true, true, true], state: { typed: 0 } });
  });

  it('shows the first scene complete and still for reduced motion', () => {
    expect(stillShowcase()).toMatchObject({ scene: 0, state: { done: true, steps: 2, typing: false }, applied: [true, false, false] });
  });
});

describe('when the showcase changes', () => {
  const loop = [scene];
  const length = sceneLength(scene); // 128 + 1650 + 2600

  it.each([
    [0, 32],
    [31, 32],
    [32, 64],
    [127, 128], // the last character: typing ends
    [128, 128 + 450], // the first step
    [128 + 449, 128 + 450],
    [128 + 450, 128 + 1150], // the second step
    [128 + 1150, 128 + 1650], // done
    [128 + 1650, length], // the next scene
    [length, length + 32], // the loop again
  ])('at %i ms the next change is at %i ms', (t, want) => {
    expect(nextChangeAt(t, loop)).toBe(want);
  });

  it('names exactly the moments at which what shows changes, over two rounds of the real loop', () => {
    const rounds = 2 * SCENES.map(sceneLength).reduce((a, b) => a + b, 0);
    const wrong: string[] = [];
    let next = nextChangeAt(0);
    let before = JSON.stringify(showcaseAt(0));
    for (let t = 1; t < rounds; t++) {
      const now = JSON.stringify(showcaseAt(t));
      if ((now !== before) !== (t === next)) wrong.push(`${t} ms: ${now !== before ? 'changed unnamed' : 'named, no change'}`);
      if (t === next) next = nextChangeAt(t);
      before = now;
    }
    expect(wrong).toEqual([]);
  });

  it('tells a typed character from a change of stage', () => {
    const typing = showcaseAt(0);
    const typedTwo = showcaseAt(2 * 32);
    const typedAll = showcaseAt(Array.from(SCENES[0]!.request).length * 32);
    const firstStep = showcaseAt(Array.from(SCENES[0]!.request).length * 32 + 450);
    expect(showsSameStage(typing, typedTwo)).toBe(true);
    expect(typedRequest(typedTwo)).toBe('Ma');
    expect(showsSameStage(typedTwo, typedAll)).toBe(false);
    expect(typedRequest(typedAll)).toBe(SCENES[0]!.request);
    expect(showsSameStage(typedAll, firstStep)).toBe(false);
    expect(showsSameStage(firstStep, firstStep)).toBe(true);
    expect(showsSameStage(showcaseAt(sceneLength(SCENES[0]!) - 1), showcaseAt(sceneLength(SCENES[0]!)))).toBe(false);
  });
});
