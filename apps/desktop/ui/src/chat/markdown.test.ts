import { describe, expect, it } from 'vitest';
import { parseBlocks, parseInline } from './markdown';

describe('reply blocks', () => {
  it('reads an unclosed fence to the end, without its fence line', () => {
    expect(parseBlocks('Before\n  ```liquid\n{{ a }}\n\n{% b %}')).toEqual([
      { t: 'para', lines: ['Before'] },
      { t: 'code', text: '{{ a }}\n\n{% b %}' },
    ]);
  });

  it('reads both kinds of list, continuation lines and headings', () => {
    const text = '## Done\r\n- one\r\n  more of one\n* two\n• three\n1. first\n2) second\nAfter\nline';
    expect(parseBlocks(text)).toEqual([
      { t: 'heading', level: 2, children: ['Done'] },
      {
        t: 'list',
        ordered: false,
        items: [
          { marker: '•', text: 'one more of one' },
          { marker: '•', text: 'two' },
          { marker: '•', text: 'three' },
        ],
      },
      {
        t: 'list',
        ordered: true,
        items: [
          { marker: '1.', text: 'first' },
          { marker: '2.', text: 'second' },
        ],
      },
      { t: 'para', lines: ['After', 'line'] },
    ]);
  });

  it('an indented line inside a paragraph stays in it; ##### is no heading', () => {
    expect(parseBlocks('a\n  b\n\n##### c')).toEqual([
      { t: 'para', lines: ['a', '  b'] },
      { t: 'para', lines: ['##### c'] },
    ]);
  });
});

describe('inline marks', () => {
  it.each([
    ['`a *b*`', [{ t: 'code', text: 'a *b*' }]],
    ['**bold *and em* end**', [{ t: 'strong', children: ['bold ', { t: 'em', children: ['and em'] }, ' end'] }]],
    ['__x__ y', [{ t: 'strong', children: ['x'] }, ' y']],
    ['a * b* c', ['a * b* c']],
    ['see [the **docs**](https://x.test/a)', ['see ', { t: 'link', target: 'https://x.test/a', children: ['the ', { t: 'strong', children: ['docs'] }] }]],
    ['<img src=x onerror=alert(1)>', ['<img src=x onerror=alert(1)>']],
    ['[not a link] (x)', ['[not a link] (x)']],
  ])('%s', (text, expected) => {
    expect(parseInline(text)).toEqual(expected);
  });
});
