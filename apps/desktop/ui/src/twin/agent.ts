// Quillmark AI and the chats: every request plays one scripted turn (the reply
// streamed in pieces, a step that reads and one that edits, the final text and
// a checkpoint); chats live in memory for the page's life. Store data connects
// after 1,500 ms.
import type { TurnEvent } from '../bridge/commands';
import type { TwinContext } from './host';
import * as samples from './samples';
import { chatsOf, ensureIdle, historyOf, newSha, projectOf, type TwinState } from './state';
import type { Areas, Ops } from './types';

export const STORE_DATA_MS = 1500;

export interface ScriptStep {
  /** Milliseconds after the step before. */
  after: number;
  event: TurnEvent;
}

/** The turn the twin plays, ending with a checkpoint of commit `sha`, then the end of the turn. */
export function scriptedTurn(sha: string): ScriptStep[] {
  const { opening, reading, editing, closing, files } = samples.TURN;
  const delta = (text: string): ScriptStep => ({ after: 90, event: { type: 'text_delta', text } });
  return [
    ...opening.map(delta),
    // A streamed reply is kept only once its final text has come.
    { after: 120, event: { type: 'message', text: opening.join('') } },
    { after: 300, event: { type: 'tool_use', id: 'step-1', ...reading } },
    { after: 700, event: { type: 'tool_result', id: 'step-1', ok: true } },
    { after: 200, event: { type: 'tool_use', id: 'step-2', ...editing } },
    { after: 1100, event: { type: 'tool_result', id: 'step-2', ok: true } },
    ...closing.map(delta),
    { after: 200, event: { type: 'message', text: closing.join('') } },
    { after: 150, event: { type: 'checkpoint', sha, files } },
    { after: 0, event: { type: 'done', ok: true, text: closing.join('') } },
  ];
}

/** A new chat's title: the request's first line that is not blank, at most 60 characters. */
export function chatTitle(prompt: string): string {
  const line = prompt
    .split('\n')
    .map((l) => l.trim())
    .find((l) => l !== '');
  if (!line) return 'New chat';
  return line.length > 60 ? `${line.slice(0, 59).trimEnd()}…` : line;
}

type AgentOps = 'send' | 'approve' | 'interrupt' | 'steer' | 'feedback' | 'storeSummary' | 'storeIdeas' | 'levels';

export function agentTwin(ctx: TwinContext, state: TwinState): Ops<'agent', AgentOps> {
  const running = state.turns;
  return {
    send: async (projectId, chatId, prompt, _attachments, _options, onEvent) => {
      projectOf(state, projectId);
      ensureIdle(state, projectId);
      const chats = chatsOf(state, projectId);
      if (!chats.has(chatId)) {
        chats.set(chatId, { head: { id: chatId, title: chatTitle(prompt), updatedAt: state.now() }, items: [] });
      }
      let stopped = false;
      running.set(projectId, { stop: () => (stopped = true) });
      try {
        const sha = newSha();
        for (const { after, event } of scriptedTurn(sha)) {
          await ctx.wait(after);
          if (stopped) {
            ctx.send(onEvent, { type: 'done', ok: true, text: 'Stopped.' });
            return;
          }
          ctx.send(onEvent, event);
          if (event.type === 'checkpoint') {
            const subject = `Agent: ${chatTitle(prompt)}`;
            historyOf(state, projectId).unshift({ sha, subject, at: state.now(), files: samples.TURN.files.length, undone: false });
          }
        }
      } finally {
        running.delete(projectId);
      }
    },
    approve: () => ctx.wait(100),
    interrupt: async (projectId) => running.get(projectId)?.stop(),
    steer: async (projectId) => running.has(projectId),
    feedback: () => ctx.wait(300),
    storeSummary: async () => {
      await ctx.wait(400);
      return samples.SUMMARY;
    },
    storeIdeas: async () => {
      await ctx.wait(700);
      return samples.ideas();
    },
    levels: async () => {
      await ctx.wait(200);
      return samples.levels();
    },
  };
}

export function chatsTwin(ctx: TwinContext, state: TwinState): Areas['chats'] {
  const find = (projectId: string, chatId: string) => chatsOf(state, projectId).get(chatId);
  return {
    list: async (projectId) => {
      await ctx.wait(100);
      return [...chatsOf(state, projectId).values()].map((c) => ({ ...c.head })).sort((a, b) => b.updatedAt - a.updatedAt);
    },
    load: async (projectId, chatId) => {
      await ctx.wait(100);
      const chat = find(projectId, chatId);
      return chat ? structuredClone(chat.items) : null;
    },
    saveItems: async (projectId, chatId, items) => {
      const chat = find(projectId, chatId);
      if (!chat) return;
      chat.items = structuredClone(items).slice(-1000);
      chat.head.updatedAt = state.now();
    },
    rename: async (projectId, chatId, title) => {
      const chat = find(projectId, chatId);
      const name = title.trim().slice(0, 80);
      if (!name) throw new Error('Give the chat a name.');
      if (!chat) throw new Error("This chat doesn't exist.");
      chat.head.title = name;
    },
    remove: async (projectId, chatId) => {
      ensureIdle(state, projectId);
      chatsOf(state, projectId).delete(chatId);
    },
  };
}

export function storeDataTwin(ctx: TwinContext): Areas['storeData'] {
  return {
    connect: async () => {
      await ctx.wait(STORE_DATA_MS);
      return { connected: true, by: samples.STORE_DATA_BY };
    },
    status: async () => ({ connected: true, by: samples.STORE_DATA_BY }),
  };
}
