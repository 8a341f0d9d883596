// History and store notes, kept in memory: an undo adds the commit that
// reverses a change and marks the change undone.
import type { TwinContext } from './host';
import * as samples from './samples';
import { ensureIdle, historyOf, newSha, projectOf, type TwinState } from './state';
import type { Ops } from './types';

export function notesTwin(
  ctx: TwinContext,
  state: TwinState,
): Ops<'agent', 'checkpointUndo' | 'historyList' | 'storeNotes' | 'storeNotesSave'> {
  const notesOf = (projectId: string) => {
    projectOf(state, projectId);
    let notes = state.notes.get(projectId);
    if (!notes) {
      notes = samples.notes(state.now());
      state.notes.set(projectId, notes);
    }
    return notes;
  };
  return {
    checkpointUndo: async (projectId, sha) => {
      ensureIdle(state, projectId);
      await ctx.wait(600);
      const list = historyOf(state, projectId);
      const entry = list.find((e) => e.sha === sha);
      if (!entry) throw new Error(`no change ${sha} in this theme's history`);
      if (entry.undone) throw new Error('This change was already undone.');
      entry.undone = true;
      const revert = { sha: newSha(), subject: `Revert "${entry.subject}"`, at: state.now(), files: entry.files, undone: false };
      list.unshift(revert);
    },
    historyList: async (projectId) => {
      projectOf(state, projectId);
      await ctx.wait(300);
      return historyOf(state, projectId).map((e) => ({ ...e }));
    },
    storeNotes: async (projectId) => {
      const notes = notesOf(projectId);
      await ctx.wait(300);
      return structuredClone(notes);
    },
    storeNotesSave: async (projectId, notes) => {
      notesOf(projectId);
      await ctx.wait(500);
      const now = state.now();
      const saved = {
        brief: notes.brief.trim(),
        notes: notes.notes
          .filter((n) => n.text.trim() !== '')
          .map((n, i) => ({ ...n, text: n.text.trim(), id: n.id || `n${now}-${i}`, at: n.id ? n.at : now })),
      };
      state.notes.set(projectId, saved);
      historyOf(state, projectId).unshift({ sha: newSha(), subject: 'Updated store notes', at: now, files: 1, undone: false });
      return structuredClone(saved);
    },
  };
}
