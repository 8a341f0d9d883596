// Undoing a change from the chat, and the feedback card that follows it.
import { note, type Item } from './items';

const LIMIT = 4000;

/** The request behind the checkpoint at `at` and the reply to it, or null when no request came before. */
export function requestBehind(items: Item[], at: number): { request: string; reply: string } | null {
  let user = -1;
  for (let i = at - 1; i >= 0; i--) {
    if (items[i]!.kind === 'user') {
      user = i;
      break;
    }
  }
  if (user < 0) return null;
  let end = items.length;
  for (let i = at + 1; i < items.length; i++) {
    if (items[i]!.kind === 'user') {
      end = i;
      break;
    }
  }
  const replies: string[] = [];
  for (let i = user + 1; i < end; i++) {
    const it = items[i]!;
    if (it.kind === 'assistant' && it.text.trim() !== '') replies.push(it.text.trim());
  }
  const request = (items[user] as Extract<Item, { kind: 'user' }>).text;
  const reply = replies.join('\n\n');
  return { request: [...request].slice(0, LIMIT).join(''), reply: [...reply].slice(-LIMIT).join('') };
}

/** The items after the checkpoint with `sha` was undone. */
export function afterUndo(items: Item[], sha: string): Item[] {
  const at = items.findIndex((i) => i.kind === 'checkpoint' && i.sha === sha);
  const next = items.map((i, n) => (n === at && i.kind === 'checkpoint' ? { ...i, undone: true } : i));
  next.push(note('muted', 'Undid that change.'));
  const behind = at < 0 ? null : requestBehind(items, at);
  if (behind) next.push({ kind: 'feedback', ...behind, sent: false });
  return next;
}
