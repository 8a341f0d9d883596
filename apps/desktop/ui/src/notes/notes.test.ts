import { describe, expect, it } from 'vitest';
import type { StoreNotes } from '../bridge/commands';
import { addPreference, builtRows, noteByline, notesDiffer, preferenceRows, removeNote, setBrief, setNoteText } from './notes';

const NOW = 1_800_000_000_000;
const saved: StoreNotes = {
  brief: 'Small-batch hot sauces.',
  notes: [
    { id: 'n1', text: 'No pop-ups', kind: 'preference', by: 'you', at: 1_799_999_000 },
    { id: 'n2', text: 'Added a sticky header', kind: 'built', by: 'agent', at: 1_799_990_000 },
    { id: 'n3', text: 'Our green is #1F4D3A', kind: 'brand', by: 'agent', at: 1_799_999_990 },
    { id: 'n4', text: 'Added testimonials', kind: 'built', by: 'agent', at: 1_799_999_500 },
  ],
};

describe('store notes editing', () => {
  it('is unchanged again when a note and the brief are edited back to the saved text', () => {
    let edited = setNoteText(saved, 0, 'No pop-ups, ever');
    edited = setBrief(edited, 'Hot sauces.');
    expect(notesDiffer(saved, edited)).toBe(true);
    edited = setBrief(setNoteText(edited, 0, 'No pop-ups'), 'Small-batch hot sauces.');
    expect(notesDiffer(saved, edited)).toBe(false);
    expect(saved.notes[0]!.text).toBe('No pop-ups');
  });

  it('adds a trimmed preference by you now, with no id; blank adds nothing', () => {
    const edited = addPreference(saved, '  Keep buttons rounded ', NOW);
    expect(edited.notes.at(-1)).toEqual({ id: '', text: 'Keep buttons rounded', kind: 'preference', by: 'you', at: 1_800_000_000 });
    expect(addPreference(saved, ' \t ', NOW)).toBe(saved);
  });

  it('tells two unsaved notes apart by their place', () => {
    let edited = addPreference(addPreference(saved, 'Same', NOW), 'Same', NOW);
    edited = setNoteText(edited, 5, 'Second');
    expect(edited.notes.slice(4).map((n) => n.text)).toEqual(['Same', 'Second']);
    edited = removeNote(edited, 4);
    expect(edited.notes.slice(4).map((n) => n.text)).toEqual(['Second']);
    expect(edited.notes).toHaveLength(5);
  });

  it('lists preferences in list order and built notes newest first', () => {
    expect(preferenceRows(saved)).toEqual([0, 2]);
    expect(builtRows(saved)).toEqual([3, 1]);
  });

  it.each([
    [0, 'You, 17 minutes ago'],
    [2, 'Quillmark AI, just now'],
  ])('byline of note %i', (i, line) => {
    expect(noteByline(saved.notes[i]!, NOW)).toBe(line);
  });
});
