import { describe, expect, it } from 'vitest';
import { plainName } from './names';

describe('plainName', () => {
  it.each([
    ['sections/header-group.json', 'the Header area'],
    ['sections/main-product.liquid', 'the Main product section'],
    ['locales/en.default.schema.json', 'the editor labels'],
    ['locales/en.default.json', 'the store text'],
    ['./assets/x.css', 'x.css'],
    ['config/settings_data.json', 'the theme settings'],
    ['config/settings_schema.json', 'the theme settings options'],
    ['config/markets.json', 'config/markets.json'],
    ['templates/index.json', 'the Home page layout'],
    ['templates/product.gift_card.json', 'the Product gift card page layout'],
    ['blocks/_slide.liquid', 'the Slide block'],
    ['snippets/price--sale.liquid', 'the Price sale snippet'],
    ['layout/theme.liquid', 'the Theme layout'],
    ['README.md', 'README.md'],
    ['./other/a.txt', 'other/a.txt'],
  ])('%s reads as %s', (path, expected) => {
    expect(plainName(path)).toBe(expected);
  });
});
