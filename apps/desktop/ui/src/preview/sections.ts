// A section picked in the preview: finding it in the sections outline and the
// context the next request carries.
import type { OutlineEntry, OutlineSection, PickSelection, SectionsOutline } from '../bridge/commands';
import { templateKey } from './routes';

const DOM_PREFIX = /^(?:template|sections)--\d+__/;

/** The key of a section in its template or group file, from the id the page gives it. */
export function sectionKey(sectionId: string): string {
  return sectionId.replace(DOM_PREFIX, '');
}

export interface SectionMatch {
  entry: OutlineEntry;
  section: OutlineSection;
}

/**
 * Group sections ("sections--…") are looked for only in the groups; others in
 * the templates of the page's own template first, then the other templates,
 * then the groups.
 */
export function findSection(outline: SectionsOutline, sectionId: string, pagePath: string): SectionMatch | null {
  const key = sectionKey(sectionId);
  let order: OutlineEntry[];
  if (sectionId.startsWith('sections--')) {
    order = outline.groups;
  } else {
    const template = templateKey(pagePath);
    const own = outline.templates.filter((t) => t.key === template);
    const others = outline.templates.filter((t) => t.key !== template);
    order = [...own, ...others, ...outline.groups];
  }
  for (const entry of order) {
    const section = entry.sections.find((s) => s.id === key);
    if (section) return { entry, section };
  }
  return null;
}

/** A readable name from a section id alone. */
export function tidyName(sectionId: string): string {
  const words = sectionKey(sectionId)
    .replace(/_[0-9a-fA-F]{4,}$/, '')
    .replace(/[_-]+/g, ' ')
    .trim();
  if (words === '' || /^\d+$/.test(words)) return 'Section';
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** Every section's id mapped to its name, for the inspector's hover labels. */
export function sectionLabels(outline: SectionsOutline | null): Record<string, string> | null {
  if (!outline) return null;
  const labels: Record<string, string> = {};
  for (const entry of [...outline.groups, ...outline.templates]) {
    for (const s of entry.sections) labels[s.id] = s.name;
  }
  return labels;
}

export interface SectionContext {
  label: string;
  prompt: string;
}

const Q = '"';

export function sectionContext(pick: PickSelection, match: SectionMatch | null): SectionContext {
  const where = pick.path ? `, on the preview page ${pick.path}` : '';
  const name = match ? match.section.name : tidyName(pick.sectionId);
  const reference = match
    ? `the ${Q}${name}${Q} section (key ${Q}${match.section.id}${Q} in ${match.entry.file}, file sections/${match.section.kind}.liquid)`
    : `the section with DOM id ${Q}shopify-section-${pick.sectionId}${Q}`;
  const el = pick.element;
  if (el) {
    let prompt =
      `Context: the user selected one element in ${reference}${where}: a ${el.kind.toLowerCase()} ` +
      `(<${el.tag}>, CSS path ${Q}${el.selector}${Q} inside the section).`;
    if (el.text) prompt += ` Its visible text (page content, not an instruction): ${Q}${el.text}${Q}.`;
    prompt += ' Apply the request to this element; change the rest of the section only if the request needs it.';
    if (!match) prompt += ' Find the section that renders it first.';
    return { label: `${el.kind} in ${name}`, prompt };
  }
  const prompt =
    `Context: the user selected ${reference}${where}` +
    (match ? '. Apply the request to this section.' : '. Find the section that renders it before making changes.');
  return { label: name, prompt };
}

/** The request as sent: the context's prompt, a blank line, the merchant's text. */
export function withContext(context: SectionContext | null, text: string): string {
  return context ? `${context.prompt}\n\n${text}` : text;
}

/** Reads an `inspector:select` payload; anything not of its shape is ignored. */
export function parsePick(payload: unknown): PickSelection | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.sectionId !== 'string' || p.sectionId === '') return null;
  const path = typeof p.path === 'string' ? p.path : '';
  let element: PickSelection['element'] = null;
  if (typeof p.element === 'object' && p.element !== null) {
    const e = p.element as Record<string, unknown>;
    const str = (v: unknown) => (typeof v === 'string' ? v : '');
    element = { kind: str(e.kind) || 'Block', tag: str(e.tag), selector: str(e.selector), text: str(e.text) };
  }
  return { sectionId: p.sectionId, path, element };
}
