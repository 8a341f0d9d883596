// The preview and the terminals. A browser has no native view to lay over the
// page: the preview's operations answer as the shell's do and report each
// page "load", while `qm:preview-ready` stands for the theme development
// server being ready. The terminals print what their programs would.
import type { Channel } from '../bridge/shell';
import type { PtyEvent } from '../bridge/commands';
import type { TwinContext } from './host';
import * as samples from './samples';
import { projectOf, type TwinState } from './state';
import type { Areas } from './types';

interface Session {
  write(data: string): void;
}

/** The twin's terminal sessions, shared by the workspace's terminals and the store sign-in. */
export class Sessions {
  private next = 1;
  private readonly open = new Map<number, Session>();

  start(session: Session): number {
    const id = this.next++;
    this.open.set(id, session);
    return id;
  }

  get(id: number): Session {
    const s = this.open.get(id);
    if (!s) throw new Error(`no terminal session ${id}`);
    return s;
  }

  end(id: number): void {
    this.open.delete(id);
  }
}

const PROMPT = '\u001b[33mdesigner\u001b[0m % ';

export function terminalsTwin(ctx: TwinContext, state: TwinState, sessions: Sessions): Areas['terminals'] {
  return {
    spawn: async (projectId, kind, _cols, _rows, onEvent: Channel<PtyEvent>) => {
      const project = projectOf(state, projectId);
      await ctx.wait(150);
      if (kind.kind === 'theme_dev') {
        const id = sessions.start({ write: () => undefined });
        state.themeDev = { projectId, session: id, print: (data) => ctx.send(onEvent, { type: 'data', data }) };
        void (async () => {
          for (const line of samples.themeDevLines(project.storeDomain ?? 'your-store.myshopify.com')) {
            await ctx.wait(400);
            ctx.send(onEvent, { type: 'data', data: line });
          }
        })();
        return id;
      }
      // A shell that echoes what is typed and answers every line with a new prompt.
      const id = sessions.start({
        write: (data) => ctx.send(onEvent, { type: 'data', data: data.replace(/\r/g, `\r\n${PROMPT}`) }),
      });
      ctx.send(onEvent, { type: 'data', data: PROMPT });
      return id;
    },
    write: async (id, data) => sessions.get(id).write(data),
    resize: async (id) => void sessions.get(id),
    kill: async (id) => {
      sessions.end(id);
      if (state.themeDev?.session === id) state.themeDev = null;
    },
    storefrontPasswordSave: () => ctx.wait(400),
  };
}

export function previewTwin(ctx: TwinContext): Areas['preview'] {
  // The pages "shown", for back and forward.
  const visited: string[] = [];
  let at = -1;
  const show = (path: string) => {
    void ctx.wait(300).then(() => ctx.emit('preview:loaded', { path }));
  };
  const go = (path: string) => {
    visited.splice(at + 1, visited.length, path);
    at = visited.length - 1;
    show(path);
  };
  return {
    open: async (url) => {
      go(new URL(url).pathname);
    },
    setBounds: async () => undefined,
    close: async () => undefined,
    navigate: async (path) => {
      if (!path.startsWith('/') || path.startsWith('//')) throw new Error('Enter a path on the store, like /products/my-product');
      go(path);
    },
    history: async (action) => {
      if (at < 0) throw new Error("The preview isn't open");
      if (action === 'back' && at > 0) at -= 1;
      else if (action === 'forward' && at < visited.length - 1) at += 1;
      else if (action !== 'reload') return;
      show(visited[at]!);
    },
    openInBrowser: async () => undefined,
    inspect: async () => undefined,
    mark: async () => undefined,
    pages: async () => {
      await ctx.wait(250);
      return samples.previewPages();
    },
  };
}
