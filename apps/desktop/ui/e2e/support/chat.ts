// What the chat's browser tests and measurements share: a signed-in session
// the fake platform knows, a small theme in a real git repository, and saved
// chats laid down as earlier requests would have left them.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { App } from './app';
import type { FakePlatform } from './platform';

/** Signs the host in with an email code, so model requests carry a token the fake knows. */
export async function signIn(app: App, platform: FakePlatform): Promise<void> {
  const ipc = await app.ipc();
  const challengeId = await ipc.call<string>('account_code_start', { email: 'merchant@example.com' });
  await ipc.call('account_code_verify', { challengeId, code: await platform.emailedCode() });
  ipc.close();
}

function git(cwd: string, args: string[]) {
  const r = spawnSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.com', ...args], { cwd, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

/** A project with a one-section theme, committed. */
export function addTheme(app: App, name: string, store: string | null = null) {
  const p = app.addProject(name, store);
  const w = (rel: string, text: string) => {
    fs.mkdirSync(path.dirname(path.join(p.path, rel)), { recursive: true });
    fs.writeFileSync(path.join(p.path, rel), text);
  };
  w('layout/theme.liquid', '<html><body>{{ content_for_header }}{{ content_for_layout }}</body></html>\n');
  w('templates/index.json', JSON.stringify({ sections: { main: { type: 'image-banner' } }, order: ['main'] }, null, 2));
  w('sections/image-banner.liquid', '<div class="banner">Welcome</div>\n{% schema %}{"name": "Image banner"}{% endschema %}\n');
  w('config/settings_schema.json', '[]\n');
  w('locales/en.default.json', '{}\n');
  git(p.path, ['init', '-q', '-b', 'main']);
  git(p.path, ['add', '-A']);
  git(p.path, ['commit', '-q', '-m', 'Start']);
  return p;
}

/** A saved chat's head, as a request would have left it. */
export function seedChatHead(app: App, projectId: string, chatId: string, title: string, agoSeconds = 120): void {
  const dir = path.join(app.dataDir, 'chats', projectId);
  fs.mkdirSync(dir, { recursive: true });
  const at = Math.floor(Date.now() / 1000) - agoSeconds;
  fs.writeFileSync(path.join(dir, `${chatId}.json`), JSON.stringify({ id: chatId, title, createdAt: at, updatedAt: at, items: [], aiHistory: [] }));
}

/** A saved chat with these items, written through chat_save_items. */
export async function seedChat(app: App, projectId: string, chatId: string, title: string, items: unknown[]): Promise<void> {
  seedChatHead(app, projectId, chatId, title);
  const ipc = await app.ipc();
  await ipc.call('chat_save_items', { projectId, chatId, items });
  ipc.close();
}
