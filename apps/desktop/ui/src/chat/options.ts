// The options of the next request (AI level and Mode), remembered per project.
import type { Level, TurnOptions } from '../bridge/commands';
import { readText, storageKeys, writeJson } from '../frame/storage';

export type Mode = 'accept_edits' | 'supervised';

export interface ChatOptions {
  aiModel: string;
  aiEffort: 'low';
  permissions: Mode;
}

export interface LevelChoice {
  id: string;
  label: string;
  hint: string;
}

export const BUILT_IN_LEVELS: readonly LevelChoice[] = [
  { id: 'everyday', label: 'Everyday', hint: 'Quick edits, text and settings' },
  { id: 'detailed', label: 'Detailed', hint: 'Careful design work and new sections' },
  { id: 'expert', label: 'Expert', hint: 'Redesigns and tricky problems' },
];

export const MODES: readonly { value: Mode; label: string; hint: string }[] = [
  {
    value: 'accept_edits',
    label: 'Auto',
    hint: 'Makes changes for you, and asks only before removing a file. You can undo any change.',
  },
  { value: 'supervised', label: 'Ask', hint: 'Shows each change and waits for your OK.' },
];

export const DEFAULT_OPTIONS: ChatOptions = { aiModel: 'everyday', aiEffort: 'low', permissions: 'accept_edits' };

const LEVEL_IDS = new Set(BUILT_IN_LEVELS.map((l) => l.id));

/**
 * A stored level as one of the level ids: a built-in id, or an id of the
 * levels the platform offers now, stays; an older model choice ("sonnet@high",
 * "opus", …) becomes the built-in level of its model.
 */
export function levelId(stored: unknown, offered: readonly Pick<LevelChoice, 'id'>[] = BUILT_IN_LEVELS): string {
  const v = typeof stored === 'string' ? stored : 'everyday';
  if (LEVEL_IDS.has(v) || offered.some((l) => l.id === v)) return v;
  const family = v.split('@')[0];
  if (family === 'opus') return 'expert';
  if (family === 'sonnet' || family === 'gpt-sol') return 'detailed';
  return 'everyday';
}

/** Reads stored options, moving older values onto the two modes and the level ids of `offered`. */
export function parseOptions(text: string | null, offered: readonly Pick<LevelChoice, 'id'>[] = BUILT_IN_LEVELS): ChatOptions {
  if (text === null) return { ...DEFAULT_OPTIONS };
  try {
    const v = JSON.parse(text) as unknown;
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return { ...DEFAULT_OPTIONS };
    const o = v as Record<string, unknown>;
    const permissions: Mode = o.permissions === 'supervised' ? 'supervised' : 'accept_edits';
    return { aiModel: levelId(o.aiModel ?? 'everyday', offered), aiEffort: 'low', permissions };
  } catch {
    return { ...DEFAULT_OPTIONS };
  }
}

export function readOptions(projectId: string, offered?: readonly Pick<LevelChoice, 'id'>[]): ChatOptions {
  return parseOptions(readText(storageKeys.agentOptions(projectId)), offered);
}

/**
 * Writes the options. Until the platform's levels are in (`keepStoredLevel`),
 * a level read from storage may be one only the platform offers: the stored
 * level stays as it was written unless the merchant chose another.
 */
export function writeOptions(projectId: string, options: ChatOptions, keepStoredLevel = false): void {
  let aiModel = options.aiModel;
  if (keepStoredLevel) {
    try {
      const stored = JSON.parse(readText(storageKeys.agentOptions(projectId)) ?? 'null') as { aiModel?: unknown } | null;
      if (typeof stored?.aiModel === 'string' && levelId(stored.aiModel) === aiModel) aiModel = stored.aiModel;
    } catch {
      // Nothing readable to keep.
    }
  }
  writeJson(storageKeys.agentOptions(projectId), { ...options, aiModel });
}

/** The platform's levels, or the built-in ones while it gave none. */
export function levelList(fetched: readonly Pick<Level, 'id' | 'label' | 'hint'>[] | null): LevelChoice[] {
  const list = (fetched ?? []).map(({ id, label, hint }) => ({ id, label, hint }));
  return list.length > 0 ? list : [...BUILT_IN_LEVELS];
}

export function shownLevel(levels: readonly LevelChoice[], aiModel: string): LevelChoice {
  return levels.find((l) => l.id === aiModel) ?? levels[0] ?? BUILT_IN_LEVELS[0]!;
}

export function turnOptions(o: ChatOptions): TurnOptions {
  return { aiModel: o.aiModel, aiEffort: o.aiEffort, permissions: o.permissions };
}
