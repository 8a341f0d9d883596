import './notes.css';
import '../health/view.css';
import { useEffect, useState, type ReactNode } from 'react';
import { agent, type StoreNotes } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { useNow } from '../health/useNow';
import { ViewError } from '../health/ViewError';
import { Icon } from '../icons';
import {
  addPreference,
  BRIEF_MAX,
  builtRows,
  NOTE_MAX,
  noteByline,
  notesDiffer,
  preferenceRows,
  removeNote,
  setBrief,
  setNoteText,
} from './notes';

type Load = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'loaded' };

/** What Quillmark AI remembers about the store, for the merchant to correct and save. */
export function NotesView({ projectId }: { projectId: string }) {
  const now = useNow();
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [saved, setSaved] = useState<StoreNotes>({ brief: '', notes: [] });
  const [edited, setEdited] = useState<StoreNotes>(saved);
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [adding, setAdding] = useState('');

  useEffect(() => {
    let live = true;
    agent.storeNotes(projectId).then(
      (notes) => {
        if (!live) return;
        setSaved(notes);
        setEdited(notes);
        setLoad({ state: 'loaded' });
      },
      (e: unknown) => live && setLoad({ state: 'failed', error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [projectId]);

  const edit = (change: (n: StoreNotes) => StoreNotes) => {
    setEdited(change);
    setJustSaved(false);
  };

  const add = () => {
    if (adding.trim() === '') return;
    edit((n) => addPreference(n, adding, Date.now()));
    setAdding('');
  };

  const save = () => {
    setSaving(true);
    setSaveError(null);
    agent.storeNotesSave(projectId, edited).then(
      (answer) => {
        setSaved(answer);
        setEdited(answer);
        setSaving(false);
        setJustSaved(true);
      },
      (e: unknown) => {
        setSaveError(errorText(e));
        setSaving(false);
      },
    );
  };

  const row = (index: number, place: number): ReactNode => {
    const note = edited.notes[index]!;
    const label = note.kind === 'built' ? 'Built so far' : 'Preference';
    return (
      <li key={index} className="nt-row" data-kind={note.kind}>
        <div className="nt-row-main">
          <input
            className="nt-field"
            aria-label={`${label} ${place + 1}`}
            value={note.text}
            maxLength={NOTE_MAX}
            onChange={(e) => edit((n) => setNoteText(n, index, e.target.value))}
          />
          <p className="nt-byline">
            {note.kind === 'brand' && <span className="nt-tag">Brand</span>}
            {noteByline(note, now)}
          </p>
        </div>
        <button
          type="button"
          className="icon-btn nt-remove"
          aria-label={`Remove “${note.text}”`}
          title="Remove"
          onClick={() => edit((n) => removeNote(n, index))}
        >
          <Icon name="trash" size={14} />
        </button>
      </li>
    );
  };

  const prefs = preferenceRows(edited);
  const built = builtRows(edited);
  const dirty = notesDiffer(saved, edited);

  return (
    <div className="view-scroll" data-testid="notes-view">
      <div className="view-column">
        {load.state === 'loading' && <p className="muted">Loading…</p>}
        {load.state === 'failed' && <ViewError text={load.error} />}
        {load.state === 'loaded' && (
          <>
            <header className="view-header">
              <div>
                <h1 className="type-h2 view-title">Store notes</h1>
                <p className="muted">
                  What Quillmark AI remembers about your store between chats. It reads these before every request, so
                  change anything that's wrong or out of date.
                </p>
              </div>
              <button type="button" className="btn btn-small btn-primary" disabled={!dirty || saving} onClick={save}>
                {saving ? 'Saving…' : justSaved ? 'Saved' : 'Save changes'}
              </button>
            </header>
            {saveError !== null && <ViewError text={saveError} />}
            <section className="nt-section">
              <label className="view-label" htmlFor="nt-brief">
                About your store
              </label>
              <textarea
                id="nt-brief"
                rows={4}
                maxLength={BRIEF_MAX}
                value={edited.brief}
                placeholder="What you sell, who buys it, and how your brand sounds. For example: Small-batch hot sauces from Austin. Bold, funny, never corporate."
                onChange={(e) => edit((n) => setBrief(n, e.target.value))}
              />
            </section>
            <section className="nt-section" aria-labelledby="nt-prefs">
              <h2 className="view-label" id="nt-prefs">
                Your preferences
              </h2>
              {prefs.length === 0 ? (
                <p className="muted nt-empty">
                  Nothing yet. When you tell Quillmark AI something it should always keep in mind (“no pop-ups”, “our
                  green is #1F4D3A”), it's saved here.
                </p>
              ) : (
                <ul className="view-rows">{prefs.map(row)}</ul>
              )}
              <form
                className="nt-add"
                onSubmit={(e) => {
                  e.preventDefault();
                  add();
                }}
              >
                <input
                  aria-label="Add a preference"
                  placeholder="Add a preference, e.g. Keep buttons rounded"
                  value={adding}
                  maxLength={NOTE_MAX}
                  onChange={(e) => setAdding(e.target.value)}
                />
                <button type="submit" className="btn btn-small btn-secondary" disabled={adding.trim() === ''}>
                  <Icon name="plus" size={14} /> Add
                </button>
              </form>
            </section>
            {built.length > 0 && (
              <section className="nt-section" aria-labelledby="nt-built">
                <h2 className="view-label" id="nt-built">
                  Built so far
                </h2>
                <ul className="view-rows">{built.map(row)}</ul>
              </section>
            )}
          </>
        )}
      </div>
    </div>
  );
}
