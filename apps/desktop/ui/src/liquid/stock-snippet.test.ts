// The stock photo snippet that the agent's use_image writes into a theme
// (libs/agent/tools/quillmark-stock-image.liquid), rendered by a Liquid engine
// with stand-ins for the store platform's image and asset filters.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { Liquid } from 'liquidjs';
import { describe, expect, it } from 'vitest';

const snippet = readFileSync(
  fileURLToPath(new URL('../../../../../libs/agent/tools/quillmark-stock-image.liquid', import.meta.url)),
  'utf8',
);

const engine = new Liquid({ strictFilters: true });
engine.registerFilter('asset_url', (name: string) => `//shop.example/cdn/shop/t/1/assets/${name}`);
engine.registerFilter('image_url', (image: { src: string }) => `//shop.example/cdn/files/${image.src}`);
engine.registerFilter('image_tag', (url: string) => `<img src="${url}" data-merchant>`);

function render(vars: Record<string, unknown>): string {
  return engine.parseAndRenderSync(snippet, { sizes: '100vw', ...vars });
}

const unsplash = (profile: string) =>
  `https://images.unsplash.com/photo-1?ixid=2|Ada <Lens>|${profile}|1600|1067|unsplash`;

describe('stock photo snippet', () => {
  it('renders a Pixabay value from its theme asset, without a srcset or credit', () => {
    const html = render({ stock: 'quillmark-pixabay-42.jpg|Bo|https://pixabay.com/users/bo/|1200|800|pixabay', alt: 'A sofa' });
    expect(html).toContain('<img src="//shop.example/cdn/shop/t/1/assets/quillmark-pixabay-42.jpg"');
    expect(html).toContain('width="1200" height="800" alt="A sofa" loading="lazy"');
    expect(html).not.toContain('srcset');
    expect(html).not.toContain('quillmark-photo-credit');
  });

  it('renders an https address with its widths and the Unsplash credit, everything escaped', () => {
    const html = render({ stock: unsplash('https://unsplash.com/@ada'), alt: '"><script>x</script>' });
    expect(html).toContain('src="https://images.unsplash.com/photo-1?ixid=2&amp;w=1600"');
    expect(html).toContain('&amp;w=600 600w,');
    expect(html).toContain('&gt;&lt;script&gt;x&lt;/script&gt;" loading="lazy"');
    expect(html).not.toContain('"><script>');
    expect(html).toContain(
      'Photo by <a href="https://unsplash.com/@ada" target="_blank" rel="noopener">Ada &lt;Lens&gt;</a> on ',
    );
    expect(html).toContain('href="https://unsplash.com/?utm_source=quillmark&amp;utm_medium=referral"');
  });

  it('links no profile that is not https and loads no image from any other scheme', () => {
    for (const profile of ['javascript:alert(1)', 'http://unsplash.com/@ada', 'HTTPS://x.example']) {
      const html = render({ stock: unsplash(profile) });
      expect(html).toContain('Photo by Ada &lt;Lens&gt; on <a href="https://unsplash.com/');
      expect(html).not.toContain('javascript:');
      expect(html).not.toContain('href="http://');
    }
    for (const address of ['http://images.example/a.jpg', 'javascript://x%0aalert(1)', 'data://x']) {
      const html = render({ stock: `${address}|Bo|https://x.example|10|10|pexels` });
      expect(html).not.toContain('<img');
    }
  });

  it("shows the merchant's own image first, and nothing without a value", () => {
    expect(render({ image: { src: 'own.jpg', alt: 'Own' }, stock: unsplash('https://u.example') })).toContain(
      '<img src="//shop.example/cdn/files/own.jpg" data-merchant>',
    );
    expect(render({ stock: '' }).trim()).toBe('');
  });
});
