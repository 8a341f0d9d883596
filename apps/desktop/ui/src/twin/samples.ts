// Every piece of sample data the design twin answers with, in one place.
// Hand-written and small: a coffee roaster and two other stores.
import type {
  AccountStatus,
  ChangeSummary,
  HistoryEntry,
  LibraryEntry,
  Level,
  Offense,
  PickSelection,
  PreviewPage,
  Project,
  SectionsOutline,
  StoreIdea,
  StoreNotes,
  StoreSummary,
  StoreTheme,
  ThemeCheckReport,
  ToolStatus,
  UpdateOffer,
} from '../bridge/commands';

export const EMAIL = 'designer@example.com';
export const VERSION = 'dev';
const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;

export function accountStatus(signedIn: boolean): AccountStatus {
  return {
    signedIn,
    userId: signedIn ? 'user-design' : null,
    portalUrl: null,
    lastError: null,
    email: signedIn ? EMAIL : null,
  };
}

/** The stores a computer may have; `now` in Unix seconds. */
export function projects(now: number): Project[] {
  return [
    {
      id: 'aurora-coffee',
      name: 'aurora-coffee',
      path: '/home/designer/Quillmark/aurora-coffee',
      storeDomain: 'aurora-coffee.myshopify.com',
      createdAt: now - 20 * DAY,
    },
    {
      id: 'fern-and-clay',
      name: 'fern-and-clay',
      path: '/home/designer/Quillmark/fern-and-clay',
      storeDomain: 'fern-and-clay.myshopify.com',
      createdAt: now - 9 * DAY,
    },
    {
      id: 'night-owl-books',
      name: 'night-owl-books',
      path: '/home/designer/Quillmark/night-owl-books',
      storeDomain: null,
      createdAt: now - 2 * DAY,
    },
  ];
}

/** Recent changes of a store, newest first. */
export function changes(projectId: string, now: number): ChangeSummary[] {
  if (projectId === 'aurora-coffee') {
    return [
      { projectId, request: 'Make the header sticky and a little darker', at: now - 25 * MINUTE, undone: false },
      { projectId, request: 'Add customer reviews under the featured products', at: now - 3 * HOUR, undone: false },
      { projectId, request: 'Use a warmer brown for the buttons', at: now - DAY - HOUR, undone: true },
    ];
  }
  if (projectId === 'fern-and-clay') {
    return [{ projectId, request: 'Put the newsletter signup in the footer', at: now - 4 * DAY, undone: false }];
  }
  return [];
}

export function storeThemes(): StoreTheme[] {
  return [
    { id: 140001, name: 'Dawn', role: 'live' },
    { id: 140002, name: 'Dawn — spring sale', role: 'unpublished' },
    { id: 140003, name: 'Refresh (old)', role: 'unpublished' },
  ];
}

export const THEMES_ERROR = "Couldn't reach the store: the connection timed out.";

export function tools(missing: boolean): ToolStatus[] {
  return [
    {
      id: 'node',
      name: 'Node.js',
      purpose: 'Runs the Shopify CLI',
      state: missing ? 'missing' : 'ready',
      version: missing ? null : '22.12.0',
      path: missing ? null : '/usr/bin/node',
      minimum: '22.12.0',
      install: [],
    },
    {
      id: 'shopify',
      name: 'Shopify CLI',
      purpose: '@shopify/cli — theme init, dev, check, push',
      state: missing ? 'missing' : 'ready',
      version: missing ? null : '4.8.2',
      path: missing ? null : '/usr/local/bin/shopify',
      minimum: '4.0.0',
      install: ['npm install -g @shopify/cli@latest'],
    },
  ];
}

export const RUNTIME = { nodeVersion: '22.23.3', shopifyCliVersion: '4.8.2' };
export const RUNTIME_DOWNLOAD_BYTES = 49_963_763;
export const RUNTIME_DOWNLOAD_STEP = 6_000_000;
export const RUNTIME_FAILURE = "Couldn't download Node.js: the connection was reset.";

export const UPDATE: UpdateOffer = {
  version: '0.2.0',
  currentVersion: VERSION,
  notes: 'Faster previews, and the deploy dialog tells you what changed in the theme editor.',
  date: '2026-12-01',
};
export const UPDATE_BYTES = 48_000_000;
export const UPDATE_FAILURE = "The update's signature doesn't match, so it wasn't installed.";

/** The device sign-in of the store CLI in a terminal, as it prints it. */
export const SIGN_IN = {
  accounts: [EMAIL, 'Log in with a different account'],
  code: 'WDJB-MJHT',
  question: (accounts: readonly string[]) =>
    '\u001b[?25l\u001b[1m?\u001b[22m Which account would you like to use?\n' +
    accounts.map((a, i) => (i === 0 ? '\u001b[36m\u276f\u001b[39m ' : '  ') + a + '\n').join('') +
    '\u001b[2m   Press \u2191\u2193 to navigate, enter to select\u001b[22m\n',
  prompt: (code: string) =>
    'To run this command, log in to Shopify.\n' +
    `\u001b[1mUser verification code:\u001b[0m ${code}\n` +
    '\u001b[36m\u2022\u001b[0m Press any key to open the login page on your browser\n',
  opened: (code: string) =>
    `Opened link to start the auth process: https://accounts.shopify.com/activate-with-code?device_code%5Buser_code%5D=${code}\n`,
  done: '\u001b[32m\u2714\u001b[0m Logged in.\n',
};

export const NOT_SIGNED_IN = 'To run this command, log in to Shopify.';

/** What `shopify theme dev` prints until the preview is served. */
export function themeDevLines(store: string): string[] {
  return [
    `\u001b[2m$ shopify theme dev --store ${store}\u001b[22m\r\n`,
    'Syncing theme #140004 on ' + store + '\r\n',
    '\u001b[32m\u2714\u001b[0m Uploaded 142 files\r\n',
  ];
}
export const THEME_DEV_READY = (url: string) => `\r\n  Preview your theme: \u001b[36m${url}\u001b[39m\r\n\r\n`;
export const PREVIEW_URL = 'http://127.0.0.1:9292/';

export function previewPages(): PreviewPage[] {
  return [
    { template: 'index', label: 'Home', path: '/' },
    { template: 'product', label: 'Product', path: '/products/ethiopia-guji' },
    { template: 'collection', label: 'Collection', path: '/collections/single-origin' },
    { template: 'list-collections', label: 'All collections', path: '/collections' },
    { template: 'cart', label: 'Cart', path: '/cart' },
    { template: 'search', label: 'Search', path: '/search?q=a' },
    { template: 'blog', label: 'Blog', path: '/blogs/news' },
    { template: 'page.contact', label: 'Contact', path: '/pages/contact' },
    { template: '404', label: '404 page', path: '/quillmark-404-preview' },
    { template: 'password', label: 'Password page', path: '/password' },
  ];
}

export function outline(): SectionsOutline {
  return {
    templates: [
      {
        file: 'templates/index.json',
        key: 'index',
        name: 'Home page',
        sections: [
          { id: 'image_banner', kind: 'image-banner', name: 'Image banner', disabled: false, blocks: 3, generated: false },
          { id: 'featured_collection', kind: 'featured-collection', name: 'Featured collection', disabled: false, blocks: 0, generated: false },
          { id: 'qm_testimonials_a1b2', kind: 'qm-testimonials', name: 'Testimonials', disabled: false, blocks: 3, generated: true },
          { id: 'newsletter', kind: 'newsletter', name: 'Email signup', disabled: true, blocks: 2, generated: false },
        ],
      },
      {
        file: 'templates/product.json',
        key: 'product',
        name: 'Product page',
        sections: [
          { id: 'main', kind: 'main-product', name: 'Product information', disabled: false, blocks: 9, generated: false },
          { id: 'related-products', kind: 'related-products', name: 'Related products', disabled: false, blocks: 0, generated: false },
        ],
      },
    ],
    groups: [
      {
        file: 'sections/header-group.json',
        key: 'header-group',
        name: 'Header',
        sections: [
          { id: 'announcement-bar', kind: 'announcement-bar', name: 'Announcement bar', disabled: false, blocks: 1, generated: false },
          { id: 'header', kind: 'header', name: 'Header', disabled: false, blocks: 0, generated: false },
        ],
      },
      {
        file: 'sections/footer-group.json',
        key: 'footer-group',
        name: 'Footer',
        sections: [{ id: 'footer', kind: 'footer', name: 'Footer', disabled: false, blocks: 2, generated: false }],
      },
    ],
  };
}

/** What `qm:inspect` picks when its detail names nothing: the banner of the home page. */
export function pick(): PickSelection {
  return {
    sectionId: 'template--18210__image_banner',
    path: '/',
    element: { kind: 'Heading', tag: 'h2', selector: '.banner__heading', text: 'Roasted this week, at your door' },
  };
}

function snippet(first: number, lines: string[], hits: number[]): Offense['snippet'] {
  return lines.map((text, i) => ({ line: first + i, text, hit: hits.includes(first + i) }));
}

/** The theme check: three errors, two warnings and one suggestion; "imported" marks two errors known. */
export function checkReport(kind: 'sample' | 'clean' | 'imported'): ThemeCheckReport {
  if (kind === 'clean') return { offenses: [], errors: 0, knownErrors: 0, warnings: 0, suggestions: 0, filesChecked: 142 };
  const known = kind === 'imported';
  const offenses: Offense[] = [
    {
      path: 'sections/qm-testimonials.liquid',
      check: 'LiquidHTMLSyntaxError',
      severity: 'error',
      line: 14,
      endLine: 14,
      message: "Attempting to close HtmlElement 'div' before HtmlElement 'blockquote' was closed",
      snippet: snippet(12, ['<div class="testimonial">', '  <blockquote>{{ block.settings.quote }}', '</div>', '{% endfor %}'], [14]),
      known: false,
    },
    {
      path: 'snippets/price.liquid',
      check: 'UndefinedObject',
      severity: 'error',
      line: 31,
      endLine: 31,
      message: "Unknown object 'variant_price' used.",
      snippet: snippet(29, ['{%- liquid', "  assign compare = product.compare_at_price", '  if variant_price > compare', '-%}'], [31]),
      known,
    },
    {
      path: 'templates/product.json',
      check: 'ValidSchema',
      severity: 'error',
      line: 48,
      endLine: 49,
      message: "Setting 'show_share' is not defined in sections/main-product.liquid",
      snippet: snippet(46, ['      "settings": {', '        "show_vendor": true,', '        "show_share": true', '      }'], [48, 49]),
      known,
    },
    {
      path: 'sections/image-banner.liquid',
      check: 'ImgWidthAndHeight',
      severity: 'warning',
      line: 22,
      endLine: 22,
      message: 'Missing width and height attributes on the image.',
      snippet: snippet(20, ['<div class="banner__media">', '  <img src="{{ section.settings.image | image_url }}">', '</div>'], [22]),
      known: false,
    },
    {
      path: 'layout/theme.liquid',
      check: 'ParserBlockingScript',
      severity: 'warning',
      line: 19,
      endLine: 19,
      message: 'Avoid parser blocking scripts by adding `defer` or `async` on this tag',
      snippet: snippet(17, ['  {{ content_for_header }}', '', '  <script src="{{ \'global.js\' | asset_url }}"></script>'], [19]),
      known: false,
    },
    {
      path: 'locales/en.default.json',
      check: 'MatchingTranslations',
      severity: 'info',
      line: 112,
      endLine: 112,
      message: "Extra translation key 'sections.header.menu_old'",
      snippet: snippet(110, ['    "header": {', '      "menu": "Menu",', '      "menu_old": "Navigation"', '    },'], [112]),
      known: false,
    },
  ];
  return { offenses, errors: known ? 1 : 3, knownErrors: known ? 2 : 0, warnings: 2, suggestions: 1, filesChecked: 142 };
}

/** The section library: every template the page draws, all usable, Testimonials in the theme. */
export function library(): LibraryEntry[] {
  const rows: [string, string, string, string[], string][] = [
    ['testimonials', 'Testimonials', 'Social proof', ['text'], 'Customer quotes with star ratings, in cards that stack on phones.'],
    ['testimonial-spotlight', 'Featured testimonial', 'Social proof', ['photos'], 'One big customer quote beside their photo.'],
    ['logo-list', 'Logo list', 'Social proof', ['photos'], 'An "As seen in" row of press or brand logos.'],
    ['stats-row', 'Stats row', 'Social proof', ['text'], 'Big numbers that prove it: customers, reviews, years.'],
    ['comparison-table', 'Comparison table', 'Selling', ['text'], 'You versus others, row by row, with ticks and crosses.'],
    ['usp-icons', 'Icons with text', 'Selling', ['text'], 'A row of icons for free shipping, returns, secure checkout and more.'],
    ['promo-banner', 'Promo banner', 'Selling', ['text', 'interactive'], 'A bold offer with a discount code customers can copy.'],
    ['newsletter-split', 'Newsletter with image', 'Selling', ['photos'], 'Email signup beside a photo, with a line on what subscribers get.'],
    ['steps', 'How it works', 'Story', ['photos', 'text'], 'Numbered steps, side by side, from order to enjoy.'],
    ['image-feature-list', 'Image with features', 'Story', ['photos'], 'A photo with a checklist of what makes it different.'],
    ['timeline', 'Timeline', 'Story', ['text', 'photos'], 'Your milestones, year by year, down an alternating line.'],
    ['before-after', 'Before and after', 'Media', ['photos', 'interactive'], 'Two photos with a handle to drag between them.'],
    ['video-text', 'Video with text', 'Media', ['photos'], 'A Shopify, YouTube or Vimeo video beside a short pitch.'],
    ['lookbook-grid', 'Lookbook grid', 'Media', ['photos'], 'One large photo and four smaller ones, each with a caption.'],
    ['shop-the-look', 'Shop the look', 'Products', ['photos', 'products', 'interactive'], 'A photo with numbered markers and the products in it.'],
    ['product-spotlight', 'Product spotlight', 'Products', ['photos', 'products'], 'One product, big, with its price, benefits and a buy button.'],
  ];
  return rows.map(([id, title, category, tags, description]) => {
    const testimonials = id === 'testimonials';
    return {
      id,
      title,
      description,
      category,
      tags,
      keywords: testimonials ? ['customer reviews section', 'customer quotes'] : [],
      installed: testimonials,
      usable: true,
    };
  });
}

export function history(now: number): HistoryEntry[] {
  return [
    { sha: 'c41e9a2', subject: 'Agent: Make the header sticky and a little darker', at: now - 25 * MINUTE, files: 2, undone: false },
    { sha: 'b7d0f13', subject: 'Updated store notes', at: now - 2 * HOUR, files: 1, undone: false },
    { sha: '9a3c5e8', subject: 'Agent: Add customer reviews under the featured products', at: now - 3 * HOUR, files: 3, undone: false },
    { sha: '6f21b04', subject: 'Revert "Agent: Use a warmer brown for the buttons"', at: now - DAY, files: 1, undone: false },
    { sha: '58e7c19', subject: 'Agent: Use a warmer brown for the buttons', at: now - DAY - HOUR, files: 1, undone: true },
    { sha: '3b9d7a0', subject: 'Changes made outside Quillmark', at: now - 2 * DAY, files: 4, undone: false },
    { sha: '21c8e55', subject: 'Add Quillmark project settings', at: now - 20 * DAY, files: 2, undone: false },
    { sha: '0e4f6d1', subject: 'Copied “Dawn” from your store', at: now - 20 * DAY, files: 142, undone: false },
  ];
}

export function notes(now: number): StoreNotes {
  return {
    brief: 'Specialty coffee roaster from Portland. Warm, editorial, a little nostalgic. Small batches, roasted weekly.',
    notes: [
      { id: 'n1', text: 'Keep the brown (#5b3a29) for buttons and links.', kind: 'preference', by: 'you', at: now - 5 * DAY },
      { id: 'n2', text: 'Free shipping on orders over $40.', kind: 'brand', by: 'ai', at: now - 3 * DAY },
      { id: 'n3', text: 'Added a Testimonials section under the featured products.', kind: 'built', by: 'ai', at: now - 3 * HOUR },
    ],
  };
}

export function levels(): Level[] {
  return [
    { id: 'everyday', label: 'Everyday', hint: 'Quick edits, text and settings', spec: 'design/everyday' },
    { id: 'detailed', label: 'Detailed', hint: 'Careful design work and new sections', spec: 'design/detailed' },
    { id: 'expert', label: 'Expert', hint: 'Redesigns and tricky problems', spec: 'design/expert' },
  ];
}

export const SUMMARY: StoreSummary = { name: 'Aurora Coffee', sells: 'specialty coffee beans and brewing gear' };

export function ideas(): StoreIdea[] {
  return [
    {
      title: 'Show this week’s roast',
      why: 'Regulars come back for what’s fresh.',
      prompt: 'Add a section near the top of the home page that shows this week’s roast with its tasting notes.',
    },
    {
      title: 'Brewing guides',
      why: 'New customers ask how to brew.',
      prompt: 'Add a “How to brew” section with three steps and a photo for pour-over, French press and espresso.',
    },
    {
      title: 'Subscription banner',
      why: 'Subscriptions keep orders steady.',
      prompt: 'Add a banner under the header that invites customers to subscribe and save 10%.',
    },
  ];
}

/** The agent turn the twin plays for every request. */
export const TURN = {
  opening: ['I’ll ', 'look at ', 'the header ', 'first, ', 'then make ', 'the change.'],
  reading: { name: 'Read', summary: 'sections/header.liquid' },
  editing: { name: 'Edit', summary: 'sections/header.liquid' },
  closing: ['Done. ', 'The header ', 'now stays ', 'at the top ', 'as you scroll, ', 'with a slightly ', 'darker background.'],
  files: [
    { path: 'sections/header.liquid', added: 6, removed: 2 },
    { path: 'assets/base.css', added: 3, removed: 1 },
  ],
};

export const STORE_DATA_BY = EMAIL;

/** Theme-editor files changed on the live theme ("ours": the project published it last). */
export const EDITOR_CHANGES = ['templates/index.json', 'sections/header-group.json'];
export const PUSH_FAILURE = 'Theme Check found 2 errors. Fix them and try again.';
export const THEME_FILES = 142;

/** One destination's checklist, worded as the preflight words it. */
export function preflightItems(
  destination: 'unpublished' | 'share' | 'live' | 'existing',
  blocked: boolean,
  live: StoreTheme,
  editorChanges: readonly string[] | null,
): { id: string; status: 'ok' | 'warn' | 'block'; text: string }[] {
  const check = blocked
    ? { id: 'check', status: 'block' as const, text: '2 theme problems to fix first (see Theme health)' }
    : { id: 'check', status: 'ok' as const, text: 'Theme health: nothing blocks publishing' };
  let editor: { id: string; status: 'ok' | 'warn'; text: string };
  if (editorChanges === null) {
    editor =
      destination === 'live'
        ? {
            id: 'editor',
            status: 'warn',
            text: `Your live theme is “${live.name}”. Publishing replaces it for customers. It stays in your theme library, but changes made to it in the theme editor don't carry over`,
          }
        : { id: 'editor', status: 'ok', text: `Your live theme “${live.name}” stays as it is; this saves a separate theme` };
  } else if (editorChanges.length > 0) {
    const n = editorChanges.length;
    editor = {
      id: 'editor',
      status: 'warn',
      text: `${n} file${n === 1 ? '' : 's'} changed in Shopify's theme editor that Quillmark doesn't have yet (${editorChanges.slice(0, 3).join(', ')}). Sending now replaces those changes`,
    };
  } else {
    editor = { id: 'editor', status: 'ok', text: `No new theme editor changes on “${live.name}”` };
  }
  return [check, editor];
}
