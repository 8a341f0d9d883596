import { describe, expect, it } from 'vitest';
import { plainPathName } from './plainName';

describe('plain name of a theme path', () => {
  it.each([
    ['config/settings_data.json', 'the theme settings'],
    ['./config/settings_schema.json', 'the theme settings options'],
    ['config/markets.json', 'config/markets.json'],
    ['templates/index.json', 'the Home page layout'],
    ['templates/product.alternate.json', 'the Product alternate page layout'],
    ['templates/list-collections.json', 'the List collections page layout'],
    ['sections/footer-group.json', 'the Footer area'],
    ['sections/main-product.liquid', 'the Main product section'],
    ['sections/--image__banner.liquid', 'the Image banner section'],
    ['blocks/_product-details.liquid', 'the Product details block'],
    ['snippets/price.liquid', 'the Price snippet'],
    ['layout/theme.liquid', 'the Theme layout'],
    ['locales/en.default.schema.json', 'the editor labels'],
    ['locales/fr.json', 'the store text'],
    ['assets/base.css', 'base.css'],
    ['README.md', 'README.md'],
    ['./.shopifyignore', '.shopifyignore'],
    ['sections/header-group.json', 'the Header area'],
    ['locales/en.default.json', 'the store text'],
    ['./assets/x.css', 'x.css'],
    ['config/settings_schema.json', 'the theme settings options'],
    ['templates/product.gift_card.json', 'the Product gift card page layout'],
    ['blocks/_slide.liquid', 'the Slide block'],
    ['snippets/price--sale.liquid', 'the Price sale snippet'],
    ['./other/a.txt', 'other/a.txt'],
  ])('%s', (path, name) => {
    expect(plainPathName(path)).toBe(name);
  });
});
