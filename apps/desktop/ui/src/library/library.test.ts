import { describe, expect, it } from 'vitest';
import type { LibraryEntry } from '../bridge/commands';
import {
  buildRequest,
  matches,
  noMatchText,
  pageName,
  queryWords,
  tabCounts,
  toggleFilter,
  useRequest,
  type FilterId,
} from './library';

const entry = (id: string, category: string, tags: string[], extra: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  title: id,
  description: '',
  category,
  tags,
  keywords: [],
  installed: false,
  usable: true,
  ...extra,
});

const LIST = [
  entry('testimonials', 'Social proof', ['text'], {
    title: 'Testimonials',
    description: 'Customer quotes with star ratings, in cards that stack on phones.',
    keywords: ['customer reviews section'],
    installed: true,
  }),
  entry('logo-list', 'Social proof', ['photos'], { title: 'Logo list', description: 'An "As seen in" row of press or brand logos.' }),
  entry('promo-banner', 'Selling', ['text', 'interactive'], { title: 'Promo banner', description: 'A bold offer with a discount code.' }),
  entry('shop-the-look', 'Products', ['photos', 'products', 'interactive'], { title: 'Shop the look' }),
];

const ids = (words: string, on: FilterId[] = []) =>
  LIST.filter((e) => matches(e, queryWords(words), new Set(on))).map((e) => e.id);

describe('section search and filters', () => {
  it.each<[string, FilterId[], string[]]>([
    ['', [], ['testimonials', 'logo-list', 'promo-banner', 'shop-the-look']],
    ['customer', [], ['testimonials']],
    ['  Customer   REVIEWS ', [], ['testimonials']],
    ['customer logos', [], []],
    ['social', [], ['testimonials', 'logo-list']],
    ['', ['photos'], ['logo-list', 'shop-the-look']],
    ['', ['no-photos'], ['testimonials', 'promo-banner']],
    ['', ['interactive', 'products'], ['shop-the-look']],
    ['', ['installed'], ['testimonials']],
    ['banner', ['no-photos', 'interactive'], ['promo-banner']],
  ])('%j with %j', (q, on, found) => {
    expect(ids(q, on)).toEqual(found);
  });

  it('keeps the photo pair exclusive', () => {
    let on = toggleFilter(new Set(), 'photos');
    on = toggleFilter(on, 'interactive');
    on = toggleFilter(on, 'no-photos');
    expect([...on].sort()).toEqual(['interactive', 'no-photos']);
    on = toggleFilter(on, 'no-photos');
    expect([...on]).toEqual(['interactive']);
  });

  it('counts matches per tab', () => {
    const found = LIST.filter((e) => matches(e, [], new Set<FilterId>(['no-photos'])));
    expect(tabCounts(found)).toEqual({ All: 2, 'Social proof': 1, Selling: 1, Story: 0, Media: 0, Products: 0 });
  });
});

describe('page names and requests', () => {
  it.each([
    ['/', 'Home page'],
    ['/products/bag', 'Product page'],
    ['/products/bag?variant=3', 'Product page'],
    ['/collections', 'Collections list'],
    ['/pages/contact', 'Contact page'],
    ['/blogs/news/first', 'Blog post'],
    ['/account/login', 'this page'],
    ['/policies/refund-policy', 'Home page'],
  ])('%s is the %s', (path, name) => {
    expect(pageName(path)).toBe(name);
  });

  it('words the two requests', () => {
    expect(useRequest('Testimonials', pageName('/products/bag'))).toBe(
      'Add the Testimonials section from the section library to the product page.',
    );
    expect(buildRequest(pageName('/products/bag'), '  sticky banner ')).toBe('Build a new section for the product page: sticky banner.');
    expect(useRequest('Timeline', pageName('/account/login'))).toBe(
      'Add the Timeline section from the section library to this page.',
    );
    expect(buildRequest(pageName('/account'), 'faq')).toBe('Build a new section for this page: faq.');
    expect(noMatchText(' sticky banner ')).toBe('No section matches "sticky banner".');
    expect(noMatchText('')).toBe('No section matches these filters.');
  });
});
