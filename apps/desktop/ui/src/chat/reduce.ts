// Folding the agent's turn events into the transcript, and reading a stored
// transcript back. Pure: the same list goes to the screen and to the store.
import type { TurnEvent } from '../bridge/commands';
import { note, type Item } from './items';

const str = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

function isOpenReply(item: Item | undefined): boolean {
  return item?.kind === 'assistant' && item.streaming;
}

/** The list without the reply still receiving text. */
function withoutOpen(items: Item[]): Item[] {
  return isOpenReply(items[items.length - 1]) ? items.slice(0, -1) : items;
}

/** The list with the reply still receiving text marked finished. */
function closed(items: Item[]): Item[] {
  const last = items[items.length - 1];
  if (!last || last.kind !== 'assistant' || !last.streaming) return items;
  return [...items.slice(0, -1), { ...last, streaming: false }];
}

export const STOPPED = 'Stopped.';
export const STOPPED_WITH_ERROR = 'Quillmark AI stopped with an error.';

export function reduce(items: Item[], event: TurnEvent): Item[] {
  const e = event as Record<string, unknown>;
  switch (event.type) {
    case 'text_delta': {
      const last = items[items.length - 1];
      if (last && last.kind === 'assistant' && last.streaming) {
        return [...items.slice(0, -1), { ...last, text: last.text + str(e.text) }];
      }
      return [...items, { kind: 'assistant', text: str(e.text), streaming: true }];
    }
    case 'message':
      return [...withoutOpen(items), { kind: 'assistant', text: str(e.text), streaming: false }];
    case 'tool_use':
      return [...withoutOpen(items), { kind: 'tool', id: str(e.id), name: str(e.name), summary: str(e.summary), ok: null }];
    case 'tool_result': {
      if (!items.some((i) => i.kind === 'tool' && i.id === e.id)) return items;
      const ok = e.ok === true;
      return items.map((i) => (i.kind === 'tool' && i.id === e.id ? { ...i, ok } : i));
    }
    case 'approval': {
      const item: Item = {
        kind: 'approval',
        requestId: str(e.requestId),
        tool: str(e.tool),
        title: str(e.title),
        path: str(e.path),
        answer: null,
      };
      if (typeof e.before === 'string') item.before = e.before;
      if (typeof e.after === 'string') item.after = e.after;
      return [...items, item];
    }
    case 'brief': {
      const b = (e.brief ?? {}) as Record<string, unknown>;
      const brief = {
        goal: str(b.goal),
        location: str(b.location),
        doneWhen: list<string>(b.doneWhen).map(str),
        assumptions: list<string>(b.assumptions).map(str),
      };
      return [...withoutOpen(items), { kind: 'brief', brief }];
    }
    case 'glance': {
      const item: Item = {
        kind: 'glance',
        before: typeof e.before === 'string' ? e.before : null,
        after: str(e.after),
        phone: typeof e.phone === 'string' ? e.phone : null,
        verdict: str(e.verdict),
      };
      if (Array.isArray(e.missing)) item.missing = e.missing.map(str);
      return [...withoutOpen(items), item];
    }
    case 'plan': {
      const entries = list<Record<string, unknown>>(e.items).map((p) => ({
        id: str(p.id),
        part: str(p.part),
        status: (p.status === 'done' || p.status === 'blocked' ? p.status : 'open') as 'open' | 'done' | 'blocked',
        note: str(p.note),
      }));
      return [...withoutOpen(items), { kind: 'plan', items: entries }];
    }
    case 'question': {
      const options = list<Record<string, unknown>>(e.options).map((o) =>
        typeof o.description === 'string' ? { label: str(o.label), description: o.description } : { label: str(o.label) },
      );
      return [...withoutOpen(items), { kind: 'question', requestId: str(e.requestId), question: str(e.question), options, answer: null }];
    }
    case 'plan_item': {
      let at = -1;
      for (let i = items.length - 1; i >= 0; i--) {
        if (items[i]!.kind === 'plan') {
          at = i;
          break;
        }
      }
      if (at < 0) return items;
      const plan = items[at] as Extract<Item, { kind: 'plan' }>;
      const status = e.status === 'done' || e.status === 'blocked' || e.status === 'open' ? e.status : null;
      const updated = plan.items.map((p) =>
        p.id === e.id ? { ...p, status: status ?? p.status, note: typeof e.note === 'string' ? e.note : p.note } : p,
      );
      const next = items.slice();
      next[at] = { kind: 'plan', items: updated };
      return next;
    }
    case 'retry':
      return [...withoutOpen(items), note('muted', `The AI is busy, trying again (attempt ${str(e.attempt)})…`)];
    case 'done': {
      const text = str(e.text);
      if (e.ok === true) {
        if (text === STOPPED) return [...closed(items), note('muted', STOPPED)];
        if (text.startsWith('Paused')) return [...closed(items), { kind: 'paused', text }];
        return closed(items);
      }
      const kept = closed(items).filter((i) => !(i.kind === 'assistant' && i.text === text));
      return [...kept, note('danger', text === '' ? STOPPED_WITH_ERROR : text)];
    }
    case 'failed':
      return [...closed(items), note('danger', str(e.message))];
    case 'checkpoint': {
      const files = list<Record<string, unknown>>(e.files).map((f) => ({
        path: str(f.path),
        added: Number(f.added) || 0,
        removed: Number(f.removed) || 0,
      }));
      return [...items, { kind: 'checkpoint', sha: str(e.sha), files, undone: false }];
    }
    default:
      return items;
  }
}

/**
 * A stored transcript as the timeline shows it: nothing is left running or
 * waiting. A step that ran counts as failed, an open approval as denied and an
 * open question as unanswered.
 */
export function normalize(stored: unknown): Item[] {
  if (!Array.isArray(stored)) return [];
  const out: Item[] = [];
  for (const raw of stored) {
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) continue;
    const r = raw as Record<string, unknown>;
    if (typeof r.kind !== 'string') continue;
    const item = { ...r } as Item;
    switch (item.kind) {
      case 'assistant':
        item.streaming = false;
        break;
      case 'tool':
        if (item.ok == null) item.ok = false;
        break;
      case 'approval':
        if (item.answer == null) item.answer = 'deny';
        break;
      case 'question':
        if (item.answer == null) item.answer = '';
        break;
    }
    out.push(item);
  }
  return out;
}

/** The approval or question `requestId` takes the merchant's answer. */
export function answerItem(items: Item[], requestId: string, answer: string): Item[] {
  return items.map((i) => {
    if (i.kind === 'approval' && i.requestId === requestId) return { ...i, answer: answer === 'allow' ? 'allow' : 'deny' };
    if (i.kind === 'question' && i.requestId === requestId) return { ...i, answer };
    return i;
  });
}
