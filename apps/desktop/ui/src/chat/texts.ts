// Texts the chat builds from what it holds: ages in the history popover,
// the welcome's starters, the paused line, the glance's "Fix it" request,
// new chat ids.
import type { StoreSummary } from '../bridge/commands';

const dateFormats = new Map<string, Intl.DateTimeFormat>();

/** One date formatter per locale for the page's life (making one per row is slow). */
function dateFormat(locale?: string): Intl.DateTimeFormat {
  const key = locale ?? '';
  let f = dateFormats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale);
    dateFormats.set(key, f);
  }
  return f;
}

/** The age of a saved chat: "just now", "5m ago", … then the date. */
export function chatAge(updatedAt: number, nowSeconds: number, locale?: string): string {
  const d = Math.max(0, nowSeconds - updatedAt);
  if (d < 60) return 'just now';
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86_400) return `${Math.floor(d / 3600)}h ago`;
  if (d < 7 * 86_400) return `${Math.floor(d / 86_400)}d ago`;
  return dateFormat(locale).format(new Date(updatedAt * 1000));
}

export interface Starter {
  title: string;
  prompt: string;
}

export function starters(summary: StoreSummary | null, projectName: string | null): Starter[] {
  const N = summary?.name || projectName || 'my store';
  const A = summary?.sells || null;
  return [
    {
      title: "Match my brand's look",
      prompt: `Restyle the theme so it fits ${N}${A ? `, a store that sells ${A}` : ''}: colors, fonts and spacing that suit the brand. Keep it clean and easy to shop.`,
    },
    {
      title: A ? `Design a home page that sells ${A}` : 'Design my home page',
      prompt: `Redesign my home page so it sells ${A ?? 'our products'} better: a strong first screen, featured products and clear reasons to buy.`,
    },
    {
      title: "Write my store's copy",
      prompt: `Rewrite the home page text for ${N} in a warm, specific voice about ${A ? `our ${A}` : 'what we sell'}.`,
    },
    {
      title: 'Polish my product pages',
      prompt: 'Make the product page cleaner: bigger images, a clearer price and an add-to-cart button that stays visible on phones.',
    },
  ];
}

export function ideasTitle(summary: StoreSummary | null, projectName: string | null): string {
  return `Ideas for ${summary?.name || projectName || 'your store'}`;
}

/** A paused reply without its instruction to send “continue” (the button does that). */
export function pausedText(text: string): string {
  const m = /[ \t\n]?[Ss]end “continue”[^.]*\.?/.exec(text);
  if (!m) return text.trim();
  return (text.slice(0, m.index) + text.slice(m.index + m[0].length)).trim();
}

export function fixItRequest(missing: string[]): string {
  return [
    'After your last change, a look at the page found this isn\'t right yet:',
    ...missing.map((p) => `- ${p}`),
    'Please fix it.',
  ].join('\n');
}

export function newChatId(
  crypto: { randomUUID?: () => string } | undefined = globalThis.crypto,
  now: number = Date.now(),
  random: () => number = Math.random,
): string {
  if (crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  let tail = '';
  for (let i = 0; i < 8; i++) tail += Math.floor(random() * 36).toString(36);
  return `chat-${now.toString(36)}-${tail}`;
}
