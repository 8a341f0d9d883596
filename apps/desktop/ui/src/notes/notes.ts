// Store notes as the notes view edits them: the saved copy and the edited copy,
// rows addressed by their place in the list (a note added here has no id yet).
import type { Note, StoreNotes } from '../bridge/commands';
import { ageWords } from '../health/age';

export const BRIEF_MAX = 2000;
export const NOTE_MAX = 240;

/** Whether the edited notes differ from the saved ones (compared as JSON). */
export function notesDiffer(saved: StoreNotes, edited: StoreNotes): boolean {
  return JSON.stringify(saved) !== JSON.stringify(edited);
}

export function setBrief(notes: StoreNotes, brief: string): StoreNotes {
  return { ...notes, brief };
}

export function setNoteText(notes: StoreNotes, index: number, text: string): StoreNotes {
  return { ...notes, notes: notes.notes.map((n, i) => (i === index ? { ...n, text } : n)) };
}

export function removeNote(notes: StoreNotes, index: number): StoreNotes {
  return { ...notes, notes: notes.notes.filter((_, i) => i !== index) };
}

/** Appends the merchant's preference (trimmed); blank text adds nothing. */
export function addPreference(notes: StoreNotes, text: string, nowMs: number): StoreNotes {
  const trimmed = text.trim();
  if (trimmed === '') return notes;
  const note: Note = { id: '', text: trimmed, kind: 'preference', by: 'you', at: Math.floor(nowMs / 1000) };
  return { ...notes, notes: [...notes.notes, note] };
}

/** Places of the preferences and brand facts, in list order. */
export function preferenceRows(notes: StoreNotes): number[] {
  return notes.notes.flatMap((n, i) => (n.kind === 'built' ? [] : [i]));
}

/** Places of what was built, newest first (the reverse of list order). */
export function builtRows(notes: StoreNotes): number[] {
  return notes.notes.flatMap((n, i) => (n.kind === 'built' ? [i] : [])).reverse();
}

/** Who wrote a note and when: "You, 5 minutes ago", "Quillmark AI, just now". */
export function noteByline(note: Note, nowMs: number): string {
  return `${note.by === 'you' ? 'You' : 'Quillmark AI'}, ${ageWords(note.at, nowMs)}`;
}
