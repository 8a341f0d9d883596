// The page's picture work: files read as data URLs, decoded to bitmaps and
// painted onto canvases. No blob: URL is ever made (the page's policy admits
// only data: images).
import type { Pictures } from './attachments';

function readAs(file: Blob, how: 'url' | 'text'): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(new Error('read failed'));
    if (how === 'url') reader.readAsDataURL(file);
    else reader.readAsText(file);
  });
}

const base64Of = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(',') + 1);

export const pagePictures: Pictures<ImageBitmap> = {
  read: async (file) => base64Of(await readAs(file, 'url')),
  decode: async (file) => {
    try {
      return await createImageBitmap(file);
    } catch {
      throw new Error('not an image');
    }
  },
  jpeg: async (picture, side, quality) => {
    const scale = Math.min(1, side / Math.max(picture.width, picture.height, 1));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(picture.width * scale));
    canvas.height = Math.max(1, Math.round(picture.height * scale));
    const g = canvas.getContext('2d');
    if (!g) throw new Error('canvas unavailable');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(picture, 0, 0, canvas.width, canvas.height);
    // toBlob encodes away from the page's thread; the page stays responsive.
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
    if (!blob) throw new Error('canvas unavailable');
    return base64Of(await readAs(blob, 'url'));
  },
  text: (file) => readAs(file, 'text'),
};
