import { describe, expect, it } from 'vitest';
import type { PreviewPage } from '../bridge/commands';
import { startingText } from './starting';
import { addressPath, isHomePath, pageChoice, shownLink, storeHandle, templateKey } from './routes';

describe('route to template', () => {
  it.each([
    ['/', 'index'],
    ['', 'index'],
    ['//', 'index'],
    ['/products/bag/', 'product'],
    ['/products/bag?variant=1', 'product'],
    ['/collections', 'list-collections'],
    ['/collections/', 'list-collections'],
    ['/collections/all', 'collection'],
    ['/pages/contact', 'page.contact'],
    ['/pages/about', 'page'],
    ['/blogs/news', 'blog'],
    ['/blogs/news/post', 'article'],
    ['/cart', 'cart'],
    ['/search?q=x', 'search'],
    ['/account', 'customers/account'],
    ['/account/login', 'customers/login'],
    ['/policies/x', null],
  ])('%j renders %j', (path, key) => expect(templateKey(path)).toBe(key));
});

describe('page choice', () => {
  const pages: PreviewPage[] = [
    { template: 'index', label: 'Home', path: '/' },
    { template: 'collection', label: 'Collection', path: '/collections/frontpage' },
    { template: 'product', label: 'Product', path: '/products/bag' },
  ];
  it.each([
    ['/products/bag', 2, null],
    ['/collections/all', -1, 'Collection (/collections/all)'],
    ['/?preview=1', -1, 'Home'],
    ['/cart', -1, 'Cart'],
    ['/pages/contact', -1, 'Contact'],
    ['/policies/x', -1, '/policies/x'],
  ])('%j: exact %i, first choice %j', (path, exact, current) => {
    expect(pageChoice(pages, path)).toEqual({ exact, current });
  });
  it('an empty list still names the page', () => {
    expect(pageChoice([], '/products/bag')).toEqual({ exact: -1, current: 'Product' });
  });
});

describe('address field', () => {
  it.each([
    ['products/bag', '/products/bag'],
    ['  /cart ', '/cart'],
    ['', '/'],
    ['   ', '/'],
    ['//x', '//x'], // the shell refuses it with its own sentence
  ])('%j goes to %j', (typed, path) => expect(addressPath(typed)).toBe(path));

  it('shows the host and the path, not "/"', () => {
    expect(shownLink('http://127.0.0.1:9292', '/')).toEqual({ host: '127.0.0.1:9292', path: '' });
    expect(shownLink('http://127.0.0.1:9292/', '/cart')).toEqual({ host: '127.0.0.1:9292', path: '/cart' });
  });
});

describe('store page facts', () => {
  it.each([
    ['demo.myshopify.com', 'demo'],
    ['Demo.MyShopify.com', 'demo'],
    [null, ''],
  ])('handle of %j is %j', (domain, handle) => expect(storeHandle(domain)).toBe(handle));

  it.each([
    ['/', true],
    ['', true],
    ['/?a=1', true],
    ['/cart', false],
  ])('%j is the home page: %s', (path, home) => expect(isHomePath(path)).toBe(home));

  it.each([
    [0, 'Connecting to your store…'],
    [5, 'Connecting to your store…'],
    [6, 'Syncing your theme files…'],
    [16, 'Building the preview…'],
    [29, 'Building the preview…'],
    [30, 'Almost ready…'],
    [300, 'Almost ready…'],
  ])('starting text at %i s: %j', (s, text) => expect(startingText(s)).toBe(text));
});
