// A theme path in the words a store owner uses ("the Header area", "the
// theme settings"). The chat's steps and the health view name files this way.

function words(stem: string): string {
  const w = stem.replace(/[-_.]+/g, ' ').trim();
  return w.charAt(0).toUpperCase() + w.slice(1);
}

export function plainName(path: string): string {
  const p = path.startsWith('./') ? path.slice(2) : path;
  const slash = p.indexOf('/');
  const folder = slash < 0 ? p : p.slice(0, slash);
  const file = slash < 0 || slash === p.length - 1 ? folder : p.slice(slash + 1);
  const dot = file.lastIndexOf('.');
  const stem = dot > 0 ? file.slice(0, dot) : file;
  const w = words(stem);
  switch (folder) {
    case 'config':
      if (stem === 'settings_data') return 'the theme settings';
      if (stem === 'settings_schema') return 'the theme settings options';
      return p;
    case 'templates':
      return stem === 'index' ? 'the Home page layout' : `the ${w} page layout`;
    case 'sections':
      return stem.endsWith('-group') ? `the ${words(stem.slice(0, -'-group'.length))} area` : `the ${w} section`;
    case 'blocks':
      return `the ${w} block`;
    case 'snippets':
      return `the ${w} snippet`;
    case 'layout':
      return `the ${w} layout`;
    case 'locales':
      return stem.endsWith('.schema') ? 'the editor labels' : 'the store text';
    case 'assets':
      return file;
    default:
      return p;
  }
}
