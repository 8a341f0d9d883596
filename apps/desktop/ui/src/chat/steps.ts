// How the agent's steps read: one sentence per step, the title of a run of
// steps, the status of the "working" line and the time a request has taken.
import type { IconName } from '../icons';
import type { Item, ItemOf } from './items';
import { plainPathName } from '../theme/plainName';

type Tool = ItemOf<'tool'>;

export function stepSentence(name: string, summary: string): { text: string; icon: IconName } {
  const P = plainPathName(summary);
  switch (name) {
    case 'Read':
      return { text: `Looked at ${P}`, icon: 'file' };
    case 'Grep':
      return { text: `Searched the theme for “${summary}”`, icon: 'search' };
    case 'Glob':
      return { text: "Looked through the theme's files", icon: 'search' };
    case 'Edit':
    case 'MultiEdit':
      return { text: `Changed ${P}`, icon: 'pencil' };
    case 'Write':
      return { text: `Wrote ${P}`, icon: 'pencil' };
    case 'Delete':
      return { text: `Deleted ${P}`, icon: 'trash' };
    case 'Theme Check':
      return { text: 'Checked the theme for problems', icon: 'shield' };
    case 'Shopify docs':
      return { text: `Read Shopify's docs on “${summary}”`, icon: 'info' };
    case 'Preview':
      return {
        text: summary === '' || summary === 'current page' ? 'Looked at the preview' : `Looked at the preview of ${summary}`,
        icon: 'monitor',
      };
    default:
      return { text: `${name} ${summary}`.trim(), icon: 'sparkles' };
  }
}

const CHANGES = new Set(['Edit', 'MultiEdit', 'Write', 'Delete']);
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function stepsTitle(steps: Tool[]): string {
  const running = steps.find((s) => s.ok === null);
  if (running) return stepSentence(running.name, running.summary).text;
  const n = steps.filter((s) => CHANGES.has(s.name)).length;
  const m = steps.length;
  return n === 0 ? `Looked into it in ${plural(m, 'step')}` : `Made ${plural(n, 'change')} in ${plural(m, 'step')}`;
}

/** Items grouped for drawing: a run of consecutive steps becomes one block. */
export type Row = { item: Item; index: number } | { steps: Tool[]; index: number };

export function groupRows(items: Item[]): Row[] {
  const rows: Row[] = [];
  items.forEach((item, index) => {
    const last = rows[rows.length - 1];
    if (item.kind === 'tool') {
      if (last && 'steps' in last && index > 0 && items[index - 1]!.kind === 'tool') last.steps.push(item);
      else rows.push({ steps: [item], index });
    } else rows.push({ item, index });
  });
  return rows;
}

const VERBS: Record<string, string> = {
  Read: 'Reading',
  Grep: 'Searching',
  Glob: 'Looking through files',
  Edit: 'Editing',
  MultiEdit: 'Editing',
  Write: 'Writing',
  Bash: 'Running a check',
  'Theme Check': 'Checking the theme',
  'Shopify docs': 'Checking Shopify docs',
  Preview: 'Looking at the preview',
  Delete: 'Deleting',
};
const WITH_FILE = new Set(['Read', 'Edit', 'MultiEdit', 'Write', 'Delete']);

export function workingStatus(items: Item[]): string {
  if (items.some((i) => i.kind === 'approval' && i.answer === null)) return 'Waiting for your approval';
  if (items.some((i) => i.kind === 'question' && i.answer === null)) return 'Waiting for your answer';
  const last = items[items.length - 1];
  if (last?.kind === 'tool' && last.ok === null) {
    const verb = VERBS[last.name] ?? (/doc/i.test(last.name) ? 'Checking Shopify docs' : 'Working');
    if (WITH_FILE.has(last.name)) {
      const file = last.summary.split('/').pop() ?? '';
      if (file !== '') return `${verb} ${file}`;
    }
    return verb;
  }
  if (last?.kind === 'assistant' && last.streaming) return 'Writing a reply';
  return 'Thinking';
}

export function elapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s`;
}
