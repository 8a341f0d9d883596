import { memo, type ReactNode } from 'react';
import { parseBlocks, parseInline, type Block, type Inline } from './markdown';

function inline(nodes: Inline[]): ReactNode[] {
  return nodes.map((n, i) => {
    if (typeof n === 'string') return n;
    switch (n.t) {
      case 'code':
        return <code key={i}>{n.text}</code>;
      case 'strong':
        return <strong key={i}>{inline(n.children)}</strong>;
      case 'em':
        return <em key={i}>{inline(n.children)}</em>;
      case 'link':
        return (
          <span key={i} className="md-link" title={n.target}>
            {inline(n.children)}
          </span>
        );
    }
  });
}

const BlockView = memo(
  function BlockView({ block: b }: { block: Block; sig: string }) {
    switch (b.t) {
      case 'code':
        return (
          <pre className="md-code">
            <code>{b.text}</code>
          </pre>
        );
      case 'heading':
        return (
          <p className="md-heading" data-level={b.level}>
            <strong>{inline(b.children)}</strong>
          </p>
        );
      case 'list': {
        const Tag = b.ordered ? 'ol' : 'ul';
        return (
          <Tag className="md-list">
            {b.items.map((item, j) => (
              <li key={j}>
                <span className="md-marker" aria-hidden="true">
                  {item.marker}
                </span>
                <span>{inline(parseInline(item.text))}</span>
              </li>
            ))}
          </Tag>
        );
      }
      case 'para':
        return (
          <p>
            {b.lines.map((line, j) => (
              <span key={j}>
                {j > 0 && <br />}
                {inline(parseInline(line))}
              </span>
            ))}
          </p>
        );
    }
  },
  // A block is drawn again only when its own text changed: while a reply
  // streams, only its last block does.
  (a, b) => a.sig === b.sig,
);

/** A reply drawn from its Markdown, as text nodes only. */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  return (
    <div className="md selectable">
      {parseBlocks(text).map((b, i) => (
        <BlockView key={i} block={b} sig={JSON.stringify(b)} />
      ))}
    </div>
  );
});
