import { describe, expect, it } from 'vitest';
import { addFiles, forAgent, forTranscript, MAX_PREVIEW, prepareFile, type Picture, type Pictures } from './attachments';

const MB = 1_048_576;

/** A file of a given size and type; its bytes are never read here. */
function file(name: string, type: string, size: number, dims?: { width: number; height: number }) {
  return { name, type, size, dims } as unknown as Blob & { name: string };
}

interface FakePicture extends Picture {
  bytes: number;
}

/** Pictures whose JPEG size follows the pixels and the quality, as an encoder's roughly does. */
function pictures(bytesPerPixel = 1.2): Pictures<FakePicture> & { encodes: string[] } {
  const encodes: string[] = [];
  return {
    encodes,
    read: async (f) => 'A'.repeat(Math.ceil(((f as { size: number }).size * 4) / 3)),
    decode: async (f) => {
      const d = (f as unknown as { dims?: { width: number; height: number } }).dims;
      if (!d) throw new Error('not an image');
      return { ...d, bytes: (f as { size: number }).size };
    },
    jpeg: async (p, side, quality) => {
      const scale = Math.min(1, side / Math.max(p.width, p.height));
      const pixels = p.width * scale * p.height * scale;
      encodes.push(`${side}@${quality}`);
      return 'B'.repeat(Math.ceil((pixels * bytesPerPixel * quality * 4) / 3));
    },
    text: async () => 'text',
  };
}

describe('preparing one file', () => {
  it('re-encodes a 6 MB PNG of 3000 × 2000 as JPEG named .jpg, with a preview', async () => {
    const p = pictures();
    const a = await prepareFile(file('hero.shot.PNG', 'image/png', 6 * MB, { width: 3000, height: 2000 }), p);
    expect(a).toMatchObject({ name: 'hero.shot.jpg', kind: 'image', mime: 'image/jpeg' });
    expect(a.data.length * 0.75).toBeLessThanOrEqual(5 * MB);
    expect(a.preview).toBeDefined();
    expect(a.thumb).toMatch(/^data:image\/jpeg;base64,B+$/);
    expect(p.encodes).toContain('2560@0.85');
    expect(p.encodes).toContain('1568@0.85');
  });

  it('keeps a 1.5 MB JPEG of 1000 × 800 as it is, with a preview because of its size', async () => {
    const a = await prepareFile(file('a.jpeg', 'image/jpeg', 1.5 * MB, { width: 1000, height: 800 }), pictures());
    expect(a).toMatchObject({ name: 'a.jpeg', mime: 'image/jpeg', size: 1.5 * MB });
    expect(a.data).toMatch(/^A+$/);
    expect(a.preview).toMatch(/^B+$/);
  });

  it('makes a preview the agent accepts by lowering its quality', async () => {
    const p = pictures(2);
    const a = await prepareFile(file('big.png', 'image/png', 4 * MB, { width: 4000, height: 4000 }), p);
    expect(a.preview!.length * 0.75).toBeLessThanOrEqual(MAX_PREVIEW);
    expect(p.encodes.filter((e) => e.startsWith('1568@')).length).toBeGreaterThan(1);
  });

  it('a small GIF gets no preview, a pasted picture a name', async () => {
    const gif = await prepareFile(file('a.gif', 'image/gif', 2 * MB, { width: 2000, height: 2000 }), pictures());
    expect(gif.preview).toBeUndefined();
    const pasted = await prepareFile(file('', 'image/png', 1000, { width: 10, height: 10 }), pictures());
    expect(pasted.name).toBe('pasted-image.png');
  });

  it.each([
    [file('a.gif', 'image/gif', 6 * MB, { width: 10, height: 10 }), 'a.gif: GIFs can be at most 5 MB.'],
    [file('huge.png', 'image/png', 40 * MB + 1, { width: 10, height: 10 }), 'huge.png is larger than 40 MB.'],
    [file('x.png', 'image/png', 100), 'not an image'],
    [file('notes.txt', 'text/plain', 200_001), 'notes.txt is larger than 200 KB.'],
    [file('doc.pdf', 'application/pdf', 10), 'doc.pdf: only images (PNG, JPEG, GIF, WebP) and text files can be attached.'],
    [file('noise.png', 'image/png', 30 * MB, { width: 8000, height: 8000 }), 'noise.png is too large to attach. Try a smaller screenshot.'],
  ])('refuses %#', async (f, message) => {
    await expect(prepareFile(f, pictures(4))).rejects.toThrow(message);
  });

  it('reads text files by extension or type, nameless ones as attachment.txt', async () => {
    expect(await prepareFile(file('header.LIQUID', '', 10), pictures())).toMatchObject({ kind: 'text', mime: 'text/plain', data: 'text' });
    expect(await prepareFile(file('', 'text/csv', 200_000), pictures())).toMatchObject({ name: 'attachment.txt' });
  });
});

describe('adding files', () => {
  it('takes six of seven files with one note, in order', async () => {
    const pending: string[] = [];
    const notes: string[] = [];
    const files = Array.from({ length: 7 }, (_, i) => file(`f${i}.txt`, 'text/plain', 10));
    await addFiles(files, () => pending.length, (a) => pending.push(a.name), (n) => notes.push(n), pictures());
    expect(notes).toEqual(['Attach at most 6 files per message.']);
    expect(pending).toEqual(['f0.txt', 'f1.txt', 'f2.txt', 'f3.txt', 'f4.txt', 'f5.txt']);
  });

  it('a file that fails adds a warning and the others go on', async () => {
    const pending: string[] = [];
    const notes: string[] = [];
    await addFiles([file('a.pdf', 'application/pdf', 1), file('b.md', '', 1)], () => pending.length, (a) => pending.push(a.name), (n) => notes.push(n), pictures());
    expect(notes).toEqual(['a.pdf: only images (PNG, JPEG, GIF, WebP) and text files can be attached.']);
    expect(pending).toEqual(['b.md']);
  });

  it('sends name, kind, mime, data and preview; the transcript keeps a full picture', async () => {
    const a = await prepareFile(file('a.jpeg', 'image/jpeg', 1.5 * MB, { width: 1000, height: 800 }), pictures());
    expect(Object.keys(forAgent(a)).sort()).toEqual(['data', 'kind', 'mime', 'name', 'preview']);
    expect(forTranscript(a).full).toBe(`data:image/jpeg;base64,${a.preview}`);
    const small = await prepareFile(file('s.webp', 'image/webp', 1000, { width: 10, height: 10 }), pictures());
    expect(forAgent(small).preview).toBeNull();
    expect(forTranscript(small).full).toMatch(/^data:image\/webp;base64,/);
    const text = await prepareFile(file('t.md', '', 1), pictures());
    expect(forTranscript(text)).toEqual({ key: text.key, name: 't.md', kind: 'text' });
  });
});
