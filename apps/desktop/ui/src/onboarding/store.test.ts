import { describe, expect, it } from 'vitest';
import { domainOf, reduceStoreInput, splitDomain } from './store';

describe('store field', () => {
  it.each([
    ['Aurora-Coffee', 'Aurora-Coffee'],
    ['aurora coffee', 'aurora coffee'],
    ['https://admin.shopify.com/store/Aurora-Coffee/themes', 'aurora-coffee'],
    ['admin.shopify.com/store/Aurora-Coffee', 'aurora-coffee'],
    ['aurora-coffee.myshopify.com/products/x?y#z', 'aurora-coffee'],
    ['https://Aurora-Coffee.myshopify.com', 'aurora-coffee'],
    ['Aurora-Coffee.MyShopify.com', 'aurora-coffee'],
    ['Shop.Example.com/a', 'shop.example.com'],
    ['http://localhost:3000/x', 'localhost:3000'],
    ['', ''],
  ])('%j gives %j', (typed, kept) => {
    expect(reduceStoreInput(typed)).toBe(kept);
  });

  it.each([
    ['  aurora-coffee ', 'aurora-coffee.myshopify.com'],
    ['Aurora-Coffee', 'Aurora-Coffee.myshopify.com'],
    ['shop.example.com', 'shop.example.com'],
  ])('signs in to %j as %j', (typed, domain) => {
    expect(domainOf(typed)).toBe(domain);
  });

  it('shows a store domain as its handle and the suffix', () => {
    expect(splitDomain('aurora-coffee.myshopify.com')).toEqual({ handle: 'aurora-coffee', suffix: '.myshopify.com' });
    expect(splitDomain('shop.example.com')).toEqual({ handle: 'shop.example.com', suffix: '' });
  });
});
