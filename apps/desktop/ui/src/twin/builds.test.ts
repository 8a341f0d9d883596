// The program's build holds no twin; the design build does. Both are made
// here from the page's own configuration, and the build the program compiles
// in (build/apps/desktop/ui-dist/, made by the program's build) is looked at
// too when it is there.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { afterAll, describe, expect, it } from 'vitest';
import { TWIN_BANNER } from './index';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const compiledIn = path.resolve(ui, '../../../build/apps/desktop/ui-dist');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmark-builds-'));
afterAll(() => fs.rmSync(scratch, { recursive: true, force: true }));

/** The files of a build folder that hold the twin's banner. */
function holdingTwin(dir: string): string[] {
  return fs
    .readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && fs.readFileSync(path.join(e.parentPath, e.name), 'latin1').includes(TWIN_BANNER))
    .map((e) => e.name);
}

async function built(mode: string): Promise<string> {
  const outDir = path.join(scratch, mode);
  await build({
    root: ui,
    configFile: path.join(ui, 'vite.config.ts'),
    mode,
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true },
  });
  return outDir;
}

describe('the design twin is only in the design build', () => {
  it('the program build leaves it out, the design build holds it', { timeout: 180_000 }, async () => {
    expect(holdingTwin(await built('production'))).toEqual([]);
    expect(holdingTwin(await built('design'))).toHaveLength(1);
  });

  it.runIf(fs.existsSync(path.join(compiledIn, 'index.html')))('the build compiled into the program holds no twin', () => {
    expect(holdingTwin(compiledIn)).toEqual([]);
  });
});
