// How a theme file is named to a merchant: "the theme settings", "the Footer
// area", "the Product page layout" rather than a path.

/** A file stem in words: runs of "-", "_" and "." become one space; the first letter capitalised. */
export function stemWords(stem: string): string {
  const words = stem.replace(/[-_.]+/g, ' ').trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The plain name of a path inside the theme. */
export function plainPathName(path: string): string {
  const p = path.startsWith('./') ? path.slice(2) : path;
  const slash = p.indexOf('/');
  const folder = slash < 0 ? p : p.slice(0, slash);
  const file = slash < 0 || slash === p.length - 1 ? folder : p.slice(slash + 1);
  const dot = file.lastIndexOf('.');
  const stem = dot > 0 ? file.slice(0, dot) : file;
  switch (folder) {
    case 'config':
      if (stem === 'settings_data') return 'the theme settings';
      if (stem === 'settings_schema') return 'the theme settings options';
      return p;
    case 'templates':
      return stem === 'index' ? 'the Home page layout' : `the ${stemWords(stem)} page layout`;
    case 'sections':
      if (stem.endsWith('-group')) return `the ${stemWords(stem.slice(0, -'-group'.length))} area`;
      return `the ${stemWords(stem)} section`;
    case 'blocks':
      return `the ${stemWords(stem)} block`;
    case 'snippets':
      return `the ${stemWords(stem)} snippet`;
    case 'layout':
      return `the ${stemWords(stem)} layout`;
    case 'locales':
      return stem.endsWith('.schema') ? 'the editor labels' : 'the store text';
    case 'assets':
      return file;
    default:
      return p;
  }
}
