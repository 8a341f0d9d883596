// The sign-in screen's showcase: three scenes of a merchant asking for a
// change and the store page changing, played in a loop. The timeline is pure
// so that its timings can be checked without a clock.

export interface Scene {
  request: string;
  steps: [string, string];
}

export const SCENES: readonly Scene[] = [
  {
    request: 'Make the banner say “Autumn blend is here” with a warmer photo',
    steps: ['Read the image banner', 'Changed the heading and photo'],
  },
  { request: 'Add trust badges under Add to cart', steps: ['Found the product block', 'Added three badges'] },
  {
    request: 'Keep the header at the top while people scroll',
    steps: ['Found the header setting', 'Turned sticky on'],
  },
];

export const TYPE_MS = 32;
export const FIRST_STEP_MS = 450;
export const NEXT_STEP_MS = 700;
export const DONE_MS = 500;
export const PAUSE_MS = 2600;

export interface SceneState {
  /** How much of the request has been typed. */
  typed: number;
  /** Still typing (the caret shows). */
  typing: boolean;
  /** Steps shown; the newest runs until the scene is done. */
  steps: number;
  /** The steps are running: the store area is marked as changing. */
  changing: boolean;
  /** The change is saved and shows on the store. */
  done: boolean;
}

// The timeline runs at every typed character (31 times a second while the
// sign-in screen waits), so what it needs of a scene or of the loop is worked
// out once: a wake does a few sums, and no loop over the request's characters
// keeps the script engine compiling it.
/** Where each prefix of a scene's request ends, in UTF-16 units: `[n]` for n characters. */
const prefixEnds = new WeakMap<Scene, number[]>();
function endsOf(scene: Scene): number[] {
  let ends = prefixEnds.get(scene);
  if (!ends) {
    ends = [0];
    for (const ch of scene.request) ends.push(ends[ends.length - 1]! + ch.length);
    prefixEnds.set(scene, ends);
  }
  return ends;
}

interface Loop {
  lengths: number[];
  length: number;
}
const loops = new WeakMap<readonly Scene[], Loop>();
function loopOf(scenes: readonly Scene[]): Loop {
  let l = loops.get(scenes);
  if (!l) {
    const lengths = scenes.map(sceneLength);
    l = { lengths, length: lengths.reduce((a, b) => a + b, 0) };
    loops.set(scenes, l);
  }
  return l;
}

/** Which scene of the loop plays `elapsed` ms after it started, when that scene started and how far into it. */
function sceneIn(elapsed: number, scenes: readonly Scene[]): { scene: number; start: number; t: number; loop: Loop } {
  const loop = loopOf(scenes);
  let t = elapsed % loop.length;
  let start = elapsed - t;
  let scene = 0;
  while (t >= loop.lengths[scene]!) {
    t -= loop.lengths[scene]!;
    start += loop.lengths[scene]!;
    scene += 1;
  }
  return { scene, start, t, loop };
}

/** How long one scene lasts, from an empty request to the start of the next. */
export function sceneLength(scene: Scene): number {
  return typedLength(scene) + FIRST_STEP_MS + NEXT_STEP_MS * (scene.steps.length - 1) + DONE_MS + PAUSE_MS;
}

function characters(scene: Scene): number {
  return endsOf(scene).length - 1;
}

function typedLength(scene: Scene): number {
  return characters(scene) * TYPE_MS;
}

/** The scene `elapsed` milliseconds after it started. */
export function sceneAt(scene: Scene, elapsed: number): SceneState {
  const chars = characters(scene);
  const typedMs = typedLength(scene);
  if (elapsed < typedMs) {
    return { typed: Math.floor(elapsed / TYPE_MS), typing: true, steps: 0, changing: false, done: false };
  }
  const after = elapsed - typedMs;
  const lastStepAt = FIRST_STEP_MS + NEXT_STEP_MS * (scene.steps.length - 1);
  const steps = after < FIRST_STEP_MS ? 0 : Math.min(scene.steps.length, 1 + Math.floor((after - FIRST_STEP_MS) / NEXT_STEP_MS));
  const done = after >= lastStepAt + DONE_MS;
  return { typed: chars, typing: false, steps, changing: steps > 0 && !done, done };
}

export interface ShowcaseState {
  scene: number;
  state: SceneState;
  /** Changes on the store: scene i's change shows once scene i has been done. */
  applied: boolean[];
}

/** The whole loop `elapsed` milliseconds after it started. */
export function showcaseAt(elapsed: number, scenes: readonly Scene[] = SCENES): ShowcaseState {
  const { scene, t, loop } = sceneIn(elapsed, scenes);
  const firstLoop = elapsed < loop.length;
  const state = sceneAt(scenes[scene]!, t);
  const applied = scenes.map((_, i) => !firstLoop || i < scene || (i === scene && state.done));
  return { scene, state, applied };
}

/** What shows when the system asks for reduced motion: the first scene, complete. */
export function stillShowcase(scenes: readonly Scene[] = SCENES): ShowcaseState {
  const first = scenes[0]!;
  return {
    scene: 0,
    state: { typed: characters(first), typing: false, steps: first.steps.length, changing: false, done: true },
    applied: scenes.map((_, i) => i === 0),
  };
}

/**
 * When the loop that started `elapsed` milliseconds ago next shows something
 * else (ms from its start): the next character while a request is typed,
 * otherwise the next step, the saved line or the next scene. Between two such
 * moments nothing on the showcase moves, so nothing needs drawing.
 */
export function nextChangeAt(elapsed: number, scenes: readonly Scene[] = SCENES): number {
  const { scene, start: sceneStart, t, loop } = sceneIn(elapsed, scenes);
  const current = scenes[scene]!;
  const typedMs = typedLength(current);
  if (t < typedMs) return sceneStart + (Math.floor(t / TYPE_MS) + 1) * TYPE_MS;
  const after = t - typedMs;
  const steps = current.steps.length;
  if (after < FIRST_STEP_MS) return sceneStart + typedMs + FIRST_STEP_MS;
  const step = Math.floor((after - FIRST_STEP_MS) / NEXT_STEP_MS) + 1; // steps shown
  if (step < steps) return sceneStart + typedMs + FIRST_STEP_MS + NEXT_STEP_MS * step;
  const doneAt = typedMs + FIRST_STEP_MS + NEXT_STEP_MS * (steps - 1) + DONE_MS;
  return sceneStart + (t < doneAt ? doneAt : loop.lengths[scene]!);
}

/**
 * Whether two moments of the loop look the same but for how much of the
 * request has been typed: the text typed so far is all that changes while a
 * request is typed, and it needs no new rendering of the whole showcase.
 */
export function showsSameStage(a: ShowcaseState, b: ShowcaseState): boolean {
  return (
    a.scene === b.scene &&
    a.state.typing === b.state.typing &&
    (a.state.typing || a.state.typed === b.state.typed) &&
    a.state.steps === b.state.steps &&
    a.state.changing === b.state.changing &&
    a.state.done === b.state.done &&
    a.applied.every((on, i) => on === b.applied[i])
  );
}

/** The part of the current scene's request typed so far. */
export function typedRequest(shown: ShowcaseState, scenes: readonly Scene[] = SCENES): string {
  const scene = scenes[shown.scene]!;
  return scene.request.slice(0, endsOf(scene)[shown.state.typed]);
}
