// The small Markdown of the agent's replies, read into a tree that the page
// draws as text nodes only: no HTML is ever made from a reply, and a link shows
// its label (the target is a tooltip; nothing opens).

export type Inline =
  | string
  | { t: 'code'; text: string }
  | { t: 'strong'; children: Inline[] }
  | { t: 'em'; children: Inline[] }
  | { t: 'link'; target: string; children: Inline[] };

export type Block =
  | { t: 'code'; text: string }
  | { t: 'heading'; level: number; children: Inline[] }
  | { t: 'list'; ordered: boolean; items: { marker: string; text: string }[] }
  | { t: 'para'; lines: string[] };

const FENCE = /^[ \t]*```/;
const HEADING = /^(#{1,4})[ \t]+(\S.*)$/;
const BULLET = /^[ \t]*[-*•][ \t]+(\S.*)$/;
const NUMBERED = /^[ \t]*(\d+)[.)][ \t]+(\S.*)$/;
const CONTINUATION = /^[ \t]{2,}(\S.*)$/;

export function parseBlocks(source: string): Block[] {
  const lines = source.replace(/\r\n/g, '\n').split('\n');
  const blocks: Block[] = [];
  let para: string[] | null = null;
  let list: Extract<Block, { t: 'list' }> | null = null;
  const end = () => {
    para = null;
    list = null;
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (FENCE.test(line)) {
      end();
      const body: string[] = [];
      for (i++; i < lines.length && !FENCE.test(lines[i]!); i++) body.push(lines[i]!);
      blocks.push({ t: 'code', text: body.join('\n') });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      end();
      blocks.push({ t: 'heading', level: heading[1]!.length, children: parseInline(heading[2]!.trim()) });
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      para = null;
      const ordered = numbered !== null;
      const current = list as Extract<Block, { t: 'list' }> | null;
      if (!current || current.ordered !== ordered) {
        list = { t: 'list', ordered, items: [] };
        blocks.push(list);
      }
      const item = numbered ? { marker: `${numbered[1]}.`, text: numbered[2]!.trim() } : { marker: '•', text: bullet![1]!.trim() };
      list!.items.push(item);
      continue;
    }
    if (line.trim() === '') {
      end();
      continue;
    }
    const more = CONTINUATION.exec(line);
    const openList = list as Extract<Block, { t: 'list' }> | null;
    if (more && openList && para === null) {
      const last = openList.items[openList.items.length - 1]!;
      last.text = `${last.text} ${more[1]!.trim()}`;
      continue;
    }
    list = null;
    if (para === null) {
      para = [];
      blocks.push({ t: 'para', lines: para });
    }
    (para as string[]).push(line);
  }
  return blocks;
}

const RULES: { re: RegExp; make: (m: RegExpExecArray) => Inline }[] = [
  { re: /^`([^`]+)`/, make: (m) => ({ t: 'code', text: m[1]! }) },
  { re: /^\*\*(.+?)\*\*/, make: (m) => ({ t: 'strong', children: parseInline(m[1]!) }) },
  { re: /^__(.+?)__/, make: (m) => ({ t: 'strong', children: parseInline(m[1]!) }) },
  { re: /^\*([^\s*][^*]*)\*/, make: (m) => ({ t: 'em', children: parseInline(m[1]!) }) },
  { re: /^\[([^\]]+)\]\(([^)]*)\)/, make: (m) => ({ t: 'link', target: m[2]!, children: parseInline(m[1]!) }) },
];

/** Inline marks, left to right; the first rule that matches at a place wins. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  let i = 0;
  outer: while (i < text.length) {
    const c = text[i]!;
    if (c === '`' || c === '*' || c === '_' || c === '[') {
      const rest = text.slice(i);
      for (const rule of RULES) {
        const m = rule.re.exec(rest);
        if (m) {
          if (plain) out.push(plain);
          plain = '';
          out.push(rule.make(m));
          i += m[0].length;
          continue outer;
        }
      }
    }
    plain += c;
    i++;
  }
  if (plain) out.push(plain);
  return out;
}
