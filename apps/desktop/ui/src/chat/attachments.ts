// Files the merchant attaches to a request: which are taken, how pictures are
// made small enough, what goes to the agent and what the transcript keeps.
// The browser's decoding and JPEG encoding sit behind `Pictures`, so the rules
// here are the same for the page and its tests.
import type { Attachment } from '../bridge/commands';
import type { UserAttachment } from './items';

export const MAX_FILES = 6;
export const TOO_MANY = 'Attach at most 6 files per message.';
const MB = 1_048_576;
const MAX_IMAGE = 40 * MB;
const MAX_GIF = 5 * MB;
const MAX_SENT = 5 * MB;
const MAX_TEXT = 200_000;
/** The largest preview the agent accepts. */
export const MAX_PREVIEW = 1_572_864;
const PREVIEW_SIDE = 1568;
const REENCODE_SIDES = [2560, 2048, 1600];
const QUALITY = 0.85;
/** Lower qualities, then smaller sides, for a preview still too large at 0.85. */
const PREVIEW_LADDER: [number, number][] = [
  [PREVIEW_SIDE, 0.7],
  [PREVIEW_SIDE, 0.55],
  [PREVIEW_SIDE, 0.4],
  [1280, 0.4],
  [1024, 0.4],
  [800, 0.4],
];
const THUMB_SIDE = 160;
const THUMB_QUALITY = 0.7;

export const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
export const TEXT_EXTENSIONS = [
  'liquid', 'json', 'css', 'scss', 'js', 'ts', 'txt', 'md', 'csv', 'svg', 'html', 'htm', 'xml', 'yml', 'yaml',
];
/** The file chooser's accept list. */
export const ACCEPT = [...IMAGE_TYPES, ...TEXT_EXTENSIONS.map((e) => `.${e}`)].join(',');

export interface PendingAttachment {
  key: string;
  name: string;
  kind: 'image' | 'text';
  mime: string;
  data: string;
  preview?: string;
  thumb?: string;
  size: number;
}

let counter = 0;
export function attachmentKey(now: number = Date.now()): string {
  return `${now}-${counter++}`;
}

/** A decoded picture; the page's holds an ImageBitmap. */
export interface Picture {
  width: number;
  height: number;
}

export interface Pictures<P extends Picture = Picture> {
  /** The file's bytes as base64 (without a data-URL head); rejects with "read failed". */
  read(file: Blob): Promise<string>;
  /** Rejects with "not an image". */
  decode(file: Blob): Promise<P>;
  /** JPEG base64 of the picture at most `side` pixels on its longer side, painted on white. */
  jpeg(picture: P, side: number, quality: number): Promise<string>;
  text(file: Blob): Promise<string>;
}

export interface FileLike extends Blob {
  readonly name: string;
}

const extension = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};
const bytesOf = (base64: string) => base64.length * 0.75;

export function jpgName(name: string): string {
  return /\.[A-Za-z0-9]+$/.test(name) ? name.replace(/\.[A-Za-z0-9]+$/, '.jpg') : `${name}.jpg`;
}

export function isTextFile(name: string, type: string): boolean {
  return TEXT_EXTENSIONS.includes(extension(name)) || type.startsWith('text/');
}

function fileName(file: Blob & { name?: string }, image: boolean): string {
  return file.name || (image ? 'pasted-image.png' : 'attachment.txt');
}

/** A preview the agent will take (at most 1.5 MiB): at 0.85, then less until it fits. */
async function makePreview<P extends Picture>(pictures: Pictures<P>, picture: P): Promise<string> {
  let preview = await pictures.jpeg(picture, PREVIEW_SIDE, QUALITY);
  for (const [side, q] of PREVIEW_LADDER) {
    if (bytesOf(preview) <= MAX_PREVIEW) break;
    preview = await pictures.jpeg(picture, side, q);
  }
  return preview;
}

/** Makes one file ready to send; rejects with the sentence the merchant sees. */
export async function prepareFile<P extends Picture>(
  file: Blob & { name?: string },
  pictures: Pictures<P>,
  now: number = Date.now(),
): Promise<PendingAttachment> {
  const type = file.type;
  if (IMAGE_TYPES.includes(type)) {
    const name = fileName(file, true);
    if (file.size > MAX_IMAGE) throw new Error(`${name} is larger than 40 MB.`);
    const gif = type === 'image/gif';
    if (gif && file.size > MAX_GIF) throw new Error(`${name}: GIFs can be at most 5 MB.`);
    const picture = await pictures.decode(file);
    const longSide = Math.max(picture.width, picture.height);
    const thumb = `data:image/jpeg;base64,${await pictures.jpeg(picture, THUMB_SIDE, THUMB_QUALITY)}`;
    if (file.size > MAX_SENT) {
      let smaller: string | null = null;
      for (const side of REENCODE_SIDES) {
        const candidate = await pictures.jpeg(picture, side, QUALITY);
        if (bytesOf(candidate) <= MAX_SENT) {
          smaller = candidate;
          break;
        }
      }
      if (smaller === null) throw new Error(`${name} is too large to attach. Try a smaller screenshot.`);
      const out: PendingAttachment = {
        key: attachmentKey(now),
        name: jpgName(name),
        kind: 'image',
        mime: 'image/jpeg',
        data: smaller,
        thumb,
        size: Math.round(bytesOf(smaller)),
      };
      if (longSide > PREVIEW_SIDE) out.preview = await makePreview(pictures, picture);
      return out;
    }
    const data = await pictures.read(file);
    const out: PendingAttachment = { key: attachmentKey(now), name, kind: 'image', mime: type, data, thumb, size: file.size };
    if (!gif && (longSide > PREVIEW_SIDE || file.size > MB)) out.preview = await makePreview(pictures, picture);
    return out;
  }
  const name = fileName(file, false);
  if (isTextFile(name, type)) {
    if (file.size > MAX_TEXT) throw new Error(`${name} is larger than 200 KB.`);
    const text = await pictures.text(file);
    return { key: attachmentKey(now), name, kind: 'text', mime: 'text/plain', data: text, size: file.size };
  }
  throw new Error(`${name}: only images (PNG, JPEG, GIF, WebP) and text files can be attached.`);
}

export type AddNote = (text: string) => void;

/**
 * Adds files in order, one at a time, to what is pending: at most six in all,
 * a warning note for each file that could not be taken.
 */
export async function addFiles<P extends Picture>(
  files: readonly (Blob & { name?: string })[],
  pendingCount: () => number,
  add: (a: PendingAttachment) => void,
  warn: AddNote,
  pictures: Pictures<P>,
): Promise<void> {
  const room = Math.max(0, MAX_FILES - pendingCount());
  if (files.length > room) warn(TOO_MANY);
  for (const file of files.slice(0, room)) {
    try {
      const prepared = await prepareFile(file, pictures);
      if (pendingCount() < MAX_FILES) add(prepared);
    } catch (e) {
      warn(e instanceof Error ? e.message : String(e));
    }
  }
}

/** What the agent receives of an attachment. */
export function forAgent(a: PendingAttachment): Attachment {
  return { name: a.name, kind: a.kind, mime: a.mime, data: a.data, preview: a.preview ?? null };
}

/** What the transcript keeps of an attachment. */
export function forTranscript(a: PendingAttachment): UserAttachment {
  const out: UserAttachment = { key: a.key, name: a.name, kind: a.kind };
  if (a.kind === 'image') {
    if (a.thumb) out.thumb = a.thumb;
    out.full = a.preview ? `data:image/jpeg;base64,${a.preview}` : `data:${a.mime};base64,${a.data}`;
  }
  return out;
}
