import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { CallMessage, ShellMarker } from './protocol';
import type * as Commands from './commands';

// The argument object of every command as it reaches the shell: key names,
// members that are null and members that are left out.
const posted: CallMessage[] = [];
let c: typeof Commands;

beforeAll(async () => {
  const marker: ShellMarker = {
    transport: 'fake',
    platform: 'linux',
    post: async (m) => {
      posted.push(m);
      return { ok: true, value: null, after: 0 };
    },
    attach: () => undefined,
  };
  (globalThis as Record<string, unknown>).__QUILLMARK_SHELL__ = marker;
  c = await import('./commands');
});

beforeEach(() => {
  posted.length = 0;
});

const theme = { id: 7, name: 'Dawn', role: 'main' };
const options = { aiModel: null, aiEffort: 'high', permissions: 'supervised' } as const;

describe('argument objects', () => {
  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ['account_status', () => c.account.status(), {}],
    ['account_code_start', () => c.account.codeStart('  merchant@example.com \t'), { email: 'merchant@example.com' }],
    ['account_code_verify', () => c.account.codeVerify('chl_1', '123456'), { challengeId: 'chl_1', code: '123456' }],
    ['sign_in', () => c.account.signIn(), {}],
    ['sign_out', () => c.account.signOut(), {}],
    ['account_export', () => c.account.exportData(), {}],
    ['account_delete', () => c.account.remove(' me@example.com '), { confirm: ' me@example.com ' }],
    ['open_portal', () => c.account.openPortal(), {}],
    ['app_info', () => c.setup.appInfo(), {}],
    ['runtime_status', () => c.setup.runtimeStatus(), {}],
    ['env_check', () => c.setup.envCheck(), {}],
    ['store_normalize', () => c.setup.storeNormalize('aurora'), { input: 'aurora' }],
    ['store_check', () => c.setup.storeCheck('aurora.myshopify.com'), { store: 'aurora.myshopify.com' }],
    ['store_themes', () => c.setup.storeThemes('aurora.myshopify.com'), { store: 'aurora.myshopify.com' }],
    ['open_shopify_login', () => c.setup.openShopifyLogin('https://x.test/a'), { url: 'https://x.test/a' }],
    ['store_save_password', () => c.setup.storeSavePassword('a.myshopify.com', 'pw'), { domain: 'a.myshopify.com', password: 'pw' }],
    ['projects_list', () => c.setup.projectsList(), {}],
    ['stores_overview', () => c.setup.storesOverview(), {}],
    ['store_thumbnail_save', () => c.setup.storeThumbnailSave('p1'), { projectId: 'p1' }],
    ['project_set_store', () => c.setup.projectSetStore('p1', 'a.myshopify.com'), { projectId: 'p1', store: 'a.myshopify.com' }],
    [
      'project_create',
      () => c.setup.projectCreate({ name: 'Aurora', storeDomain: null, brief: '  Sells coffee.\n', sourceTheme: theme }),
      { request: { name: 'Aurora', storeDomain: null, brief: 'Sells coffee.', sourceTheme: theme } },
    ],
    [
      'project_create',
      () => c.setup.projectCreate({ name: 'Aurora', storeDomain: 'a.myshopify.com', brief: ' \n ', sourceTheme: null }),
      { request: { name: 'Aurora', storeDomain: 'a.myshopify.com', brief: null, sourceTheme: null } },
    ],
    [
      'project_create',
      () => c.setup.projectCreate({ name: 'Aurora', storeDomain: null, brief: null, sourceTheme: null }),
      { request: { name: 'Aurora', storeDomain: null, brief: null, sourceTheme: null } },
    ],
    ['pty_write', () => c.terminals.write(3, 'ls\r'), { id: 3, data: 'ls\r' }],
    ['pty_resize', () => c.terminals.resize(3, 80, 24), { id: 3, cols: 80, rows: 24 }],
    ['pty_kill', () => c.terminals.kill(3), { id: 3 }],
    ['storefront_password_save', () => c.terminals.storefrontPasswordSave('p1', 'pw'), { projectId: 'p1', password: 'pw' }],
    [
      'preview_open',
      () => c.preview.open('http://127.0.0.1:9292', { x: 1, y: 2, width: 3, height: 4 }),
      { url: 'http://127.0.0.1:9292', bounds: { x: 1, y: 2, width: 3, height: 4 } },
    ],
    [
      'preview_set_bounds',
      () => c.preview.setBounds({ x: 1, y: 2, width: 3, height: 4, desktopWidth: 1280 }),
      { bounds: { x: 1, y: 2, width: 3, height: 4, desktopWidth: 1280 } },
    ],
    ['preview_close', () => c.preview.close(), {}],
    ['preview_navigate', () => c.preview.navigate('/products/a'), { path: '/products/a' }],
    ['preview_history', () => c.preview.history('reload'), { action: 'reload' }],
    ['preview_open_in_browser', () => c.preview.openInBrowser(), {}],
    ['preview_inspect', () => c.preview.inspect(true, null), { on: true, labels: null }],
    ['preview_mark', () => c.preview.mark(null), { sectionId: null }],
    ['preview_pages', () => c.preview.pages(), {}],
    ['update_check', () => c.updates.check(), {}],
    ['agent_approve', () => c.agent.approve('r1', { answer: 'Blue' }), { requestId: 'r1', decision: { answer: 'Blue' } }],
    ['agent_interrupt', () => c.agent.interrupt('p1'), { projectId: 'p1' }],
    ['agent_steer', () => c.agent.steer('p1', 'smaller'), { projectId: 'p1', text: 'smaller' }],
    ['checkpoint_undo', () => c.agent.checkpointUndo('p1', 'abc'), { projectId: 'p1', sha: 'abc' }],
    [
      'ai_feedback',
      () => c.agent.feedback('p1', { reason: 'other', note: '', request: 'q', reply: 'r', model: 'everyday' }),
      { projectId: 'p1', feedback: { reason: 'other', note: '', request: 'q', reply: 'r', model: 'everyday' } },
    ],
    ['store_summary', () => c.agent.storeSummary('p1'), { projectId: 'p1' }],
    ['store_ideas', () => c.agent.storeIdeas('p1'), { projectId: 'p1' }],
    ['ai_levels', () => c.agent.levels(), {}],
    ['history_list', () => c.agent.historyList('p1'), { projectId: 'p1' }],
    ['store_notes', () => c.agent.storeNotes('p1'), { projectId: 'p1' }],
    [
      'store_notes_save',
      () => c.agent.storeNotesSave('p1', { brief: 'b', notes: [] }),
      { projectId: 'p1', notes: { brief: 'b', notes: [] } },
    ],
    ['chat_list', () => c.chats.list('p1'), { projectId: 'p1' }],
    ['chat_load', () => c.chats.load('p1', 'c1'), { projectId: 'p1', chatId: 'c1' }],
    ['chat_load', () => c.chats.load('p1', 'c1', false), { projectId: 'p1', chatId: 'c1', pictures: false }],
    ['chat_save_items', () => c.chats.saveItems('p1', 'c1', []), { projectId: 'p1', chatId: 'c1', items: [] }],
    ['chat_rename', () => c.chats.rename('p1', 'c1', 'Hero'), { projectId: 'p1', chatId: 'c1', title: 'Hero' }],
    ['chat_delete', () => c.chats.remove('p1', 'c1'), { projectId: 'p1', chatId: 'c1' }],
    ['store_data_connect', () => c.storeData.connect('a.myshopify.com'), { store: 'a.myshopify.com' }],
    ['store_data_status', () => c.storeData.status('a.myshopify.com'), { store: 'a.myshopify.com' }],
    ['deploy_preflight', () => c.deploy.preflight('p1'), { projectId: 'p1' }],
    [
      'deploy_push',
      () => c.deploy.push('p1', 'unpublished', 'Aurora', null, null),
      { projectId: 'p1', destination: 'unpublished', name: 'Aurora', confirm: null, themeId: null },
    ],
    [
      'deploy_push',
      () => c.deploy.push('p1', 'existing', 'Aurora', null, 7),
      { projectId: 'p1', destination: 'existing', name: 'Aurora', confirm: null, themeId: 7 },
    ],
    ['deploy_publish', () => c.deploy.publish('p1', 7, 'aurora'), { projectId: 'p1', themeId: 7, confirm: 'aurora' }],
    [
      'deploy_pull_editor',
      () => c.deploy.pullEditor('p1', ['templates/index.json']),
      { projectId: 'p1', paths: ['templates/index.json'] },
    ],
    ['deploy_open', () => c.deploy.open('p1', 'https://a.test'), { projectId: 'p1', url: 'https://a.test' }],
    ['deploy_history', () => c.deploy.history('p1'), { projectId: 'p1' }],
    ['theme_check', () => c.theme.check('p1'), { projectId: 'p1' }],
    ['sections_outline', () => c.theme.outline('p1'), { projectId: 'p1' }],
    ['project_open_file', () => c.theme.openFile('p1', 'sections/a.liquid'), { projectId: 'p1', path: 'sections/a.liquid' }],
    ['section_templates_list', () => c.theme.sectionTemplates('p1'), { projectId: 'p1' }],
    ['frontend_log', () => c.log.frontend('boom'), { message: 'boom' }],
  ])('%s', async (cmd, run, args) => {
    await run();
    expect(posted).toHaveLength(1);
    expect(posted[0]!.cmd).toBe(cmd);
    expect(posted[0]!.args).toStrictEqual(args);
  });

  it('passes a channel as its reference under onEvent', async () => {
    const ch = c.channel<never>(() => undefined);
    const ref = `__CHANNEL__:${ch.id}`;
    const attachment = { kind: 'image', mime: 'image/png', data: 'AA==', name: 'a.png', preview: null };
    await c.setup.runtimeInstall(ch);
    await c.setup.storeAuthSpawn('a.myshopify.com', 80, 24, ch);
    await c.terminals.spawn('p1', { kind: 'theme_dev' }, 100, 30, ch);
    await c.updates.install(ch);
    await c.agent.send('p1', 'c1', 'Warmer banner', [attachment], options, ch);
    expect(posted.map((m) => [m.cmd, m.args])).toStrictEqual([
      ['runtime_install', { onEvent: ref }],
      ['store_auth_spawn', { store: 'a.myshopify.com', cols: 80, rows: 24, onEvent: ref }],
      ['pty_spawn', { projectId: 'p1', kind: { kind: 'theme_dev' }, cols: 100, rows: 30, onEvent: ref }],
      ['update_install', { onEvent: ref }],
      [
        'agent_send',
        { projectId: 'p1', chatId: 'c1', prompt: 'Warmer banner', attachments: [attachment], options, onEvent: ref },
      ],
    ]);
  });
});
