// Store notes saves cut short by SIGKILL: the test host is killed again and
// again while it saves a project's notes, at points spread over a save, and
// started again on the same data folder. After each kill the project still
// opens, the notes and the brief are those of the last save or of the save
// that was cut (never torn), the next save goes through, and afterwards no
// lock or temporary file of a writer is left in the project or its history.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { App, type Ipc } from './support/app';
import { expect, programs, test } from './support/platform';

const ROUNDS = 20;

interface Saved {
  brief: string;
  notes: { id: string; text: string; kind: string; by: string; at: number }[];
}

const git = (cwd: string, ...args: string[]) => {
  const r = spawnSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@t', ...args], { cwd, encoding: 'utf8' });
  expect(r.status, `git ${args.join(' ')}: ${r.stderr}`).toBe(0);
  return r.stdout;
};

/** The notes the merchant saves in round `n`: enough of them that writing them takes a moment. */
function edit(n: number): Saved {
  const notes = Array.from({ length: 25 }, (_, i) => ({
    id: '',
    text: `Round ${n}, note ${i}: ${'the brand voice is warm and plain, never shouting. '.repeat(4)}`.slice(0, 240),
    kind: i % 2 ? 'brand' : 'preference',
    by: 'you',
    at: 0,
  }));
  return { brief: `Round ${n}: small-batch hot sauces from Austin. ${'Fresh chillies, no shortcuts. '.repeat(40)}`, notes };
}

const texts = (s: Saved) => s.notes.map((n) => n.text.replace(/\s+/g, ' ').trim());
const briefOf = (s: Saved) => s.brief.trim();

/** The atomic writer's temporary names: ".<target>.<12 base64url characters>.tmp". */
const tempName = /^\..+\.[A-Za-z0-9_-]{12}\.tmp$/;

function filesUnder(folder: string, skip: string[] = []): string[] {
  const out: string[] = [];
  for (const e of fs.readdirSync(folder, { withFileTypes: true })) {
    if (skip.includes(e.name)) continue;
    const p = path.join(folder, e.name);
    if (e.isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

test('killed during store notes saves, the project opens and the next save works every time', async ({ platform }) => {
  test.setTimeout(ROUNDS * 2 * programs.timeout);
  const { home } = App.newHome();
  let app = await App.start(platform, { home });
  const p = app.addProject('sauce');
  fs.mkdirSync(path.join(p.path, 'layout'), { recursive: true });
  fs.writeFileSync(path.join(p.path, 'layout/theme.liquid'), '<html>{{ content_for_layout }}</html>\n');
  git(p.path, 'init', '-q');
  git(p.path, 'add', '-A');
  git(p.path, 'commit', '-qm', 'Copied “Sauce” from your store');

  const save = (ipc: Ipc, s: Saved) => ipc.call<Saved>('store_notes_save', { projectId: p.id, notes: s });
  let ipc = await app.ipc();
  let acknowledged = edit(0);
  let started = Date.now();
  await save(ipc, acknowledged);
  let took = Date.now() - started;

  try {
    for (let round = 1; round <= ROUNDS; round++) {
      // The kill lands somewhere in the save, from its start to just past its end.
      const cut = edit(round);
      const after = Math.round((took * 1.2 * (round - 1)) / (ROUNDS - 1));
      // A killed host never answers: the call is only watched, not awaited.
      let answered = false;
      void save(ipc, cut).then(
        () => (answered = true),
        () => {},
      );
      await new Promise((r) => setTimeout(r, after));
      await app.kill();
      ipc.close();
      app = await App.start(platform, { home, again: true });
      ipc = await app.ipc();
      const where = `round ${round}: killed ${after} ms into a save that took ${took} ms before`;

      // The project opens: it is listed, its history and its notes load.
      const projects = await ipc.call<{ id: string }[]>('projects_list');
      expect(projects.map((x) => x.id), where).toContain(p.id);
      await ipc.call('history_list', { projectId: p.id });
      const loaded = await ipc.call<Saved>('store_notes', { projectId: p.id });

      // Old or new, file by file, never torn.
      const file = JSON.parse(fs.readFileSync(path.join(p.path, '.quillmark/notes.json'), 'utf8')) as Saved['notes'];
      const onDisk = file.map((n) => n.text);
      // A save that was answered before the kill is never lost.
      expect(answered ? [texts(cut)] : [texts(acknowledged), texts(cut)], where).toContainEqual(onDisk);
      expect(texts(loaded), where).toEqual(onDisk);
      expect(answered ? [briefOf(cut)] : [briefOf(acknowledged), briefOf(cut)], where).toContain(loaded.brief);

      // The next save works.
      acknowledged = edit(100 + round);
      started = Date.now();
      const answer = await save(ipc, acknowledged);
      took = Date.now() - started;
      expect(answer.notes.map((n) => n.text), where).toEqual(texts(acknowledged));
      expect(answer.brief, where).toBe(briefOf(acknowledged));
      expect(git(p.path, 'log', '-1', '--format=%s'), where).toBe('Updated store notes\n');

      // Nothing of a killed writer is left: no lock in the history, no
      // temporary file in the folder or in any commit, nothing uncommitted.
      const gitDir = path.join(p.path, '.git');
      expect(filesUnder(gitDir).filter((f) => f.endsWith('.lock')), where).toEqual([]);
      expect(filesUnder(p.path, ['.git']).filter((f) => tempName.test(path.basename(f))), where).toEqual([]);
      const everCommitted = git(p.path, 'log', '--all', '--name-only', '--format=').split('\n');
      expect(everCommitted.filter((f) => tempName.test(path.basename(f))), where).toEqual([]);
      expect(git(p.path, 'status', '--porcelain'), where).toBe('');
    }
    // A kill after a commit's object is written but before the branch moves
    // leaves that commit unreachable ("dangling"): git's own crash residue,
    // pruned by its garbage collection, not damage. Anything else fsck finds is.
    expect(git(p.path, 'fsck', '--strict', '--no-dangling', '--no-progress'), 'the history is sound').toBe('');
  } finally {
    await app.stop();
  }
});
