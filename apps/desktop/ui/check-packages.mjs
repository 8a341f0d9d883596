// Whether node_modules holds what package-lock.json asks for, as `npm ci`
// put it there: npm's own record of the installed tree
// (node_modules/.package-lock.json) must name every package of the lock file
// (optional ones for other systems may be missing) at the same version and
// integrity, and nothing else.
//
//   node check-packages.mjs [folder]   (default: this script's folder)
//
// Exit 0 when they match; otherwise 1, with the reason on standard error.
// scripts/build.sh runs `npm ci` when this fails, and the program's build
// stops with a sentence naming `npm ci`.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const folder = path.resolve(process.argv[2] ?? path.dirname(fileURLToPath(import.meta.url)));

function packages(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8')).packages ?? {};
  } catch {
    return undefined;
  }
}

function check() {
  const wanted = packages(path.join(folder, 'package-lock.json'));
  if (!wanted) return 'package-lock.json cannot be read';
  if (!fs.existsSync(path.join(folder, 'node_modules'))) return 'node_modules is missing';
  const installed = packages(path.join(folder, 'node_modules', '.package-lock.json'));
  if (!installed) return 'node_modules was not put there by npm ci (node_modules/.package-lock.json cannot be read)';
  for (const [name, entry] of Object.entries(wanted)) {
    if (name === '') continue;
    const there = installed[name];
    if (!there) {
      if (entry.optional) continue;
      return `${name} is missing`;
    }
    if (there.version !== entry.version || there.integrity !== entry.integrity)
      return `${name} is ${there.version}, the lock file wants ${entry.version}`;
  }
  for (const name of Object.keys(installed))
    if (!(name in wanted)) return `${name} is installed but not in the lock file`;
  return undefined;
}

const problem = check();
if (problem) {
  process.stderr.write(`${problem}\n`);
  process.exit(1);
}
