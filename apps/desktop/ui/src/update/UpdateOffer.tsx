// The update offer: one state kept by the root, shown as the store list's
// docked bar or, everywhere else, as a floating card.
import { useCallback, useEffect, useState } from 'react';
import { channel, updates, type UpdateProgress } from '../bridge/commands';
import { errorText } from '../bridge/protocol';
import { Icon } from '../icons';
import { CHECK_INTERVAL_MS, barWidth, installing, noOffer, progressText, withCheck, type OfferState } from './offer';

export interface UpdateControls {
  state: OfferState;
  install: () => void;
  later: () => void;
  again: () => void;
}

/** Checks while `active` (at once, then every six hours) and runs installs. */
export function useUpdateOffer(active: boolean): UpdateControls {
  const [state, setState] = useState<OfferState>(noOffer);
  useEffect(() => {
    if (!active) return;
    let live = true;
    const check = () =>
      updates.check().then(
        (offer) => live && setState((s) => withCheck(s, offer)),
        (e: unknown) => console.warn('update_check failed', e),
      );
    void check();
    const timer = window.setInterval(check, CHECK_INTERVAL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [active]);

  const install = useCallback(() => {
    setState((s) => ({ ...s, error: null, progress: { type: 'started', total: null } }));
    updates
      .install(channel<UpdateProgress>((progress) => setState((s) => ({ ...s, progress }))))
      .catch((e: unknown) => setState((s) => ({ ...s, error: errorText(e), progress: null })));
  }, []);
  const later = useCallback(() => setState((s) => ({ ...s, later: true })), []);
  const again = useCallback(() => setState((s) => ({ ...s, later: false })), []);
  return { state, install, later, again };
}

/** The store list's bar at its foot. */
export function UpdateBar({ controls }: { controls: UpdateControls }) {
  const { state, install } = controls;
  if (!state.offer) return null;
  const running = installing(state);
  return (
    <div className="update-bar" data-testid="update-bar">
      <Icon name="download" size={18} className="update-icon" />
      <div className="update-bar-text">
        <strong>Quillmark {state.offer.version} is ready.</strong>{' '}
        <span className="text-secondary">
          {state.progress
            ? progressText(state.progress)
            : state.error !== null
              ? `The update didn't install: ${state.error}`
              : 'It restarts in a few seconds. Your stores and chats stay as they are.'}
        </span>
      </div>
      {!running && (
        <button type="button" className="btn btn-primary btn-small" onClick={install}>
          {state.error !== null ? 'Try again' : 'Update now'}
        </button>
      )}
    </div>
  );
}

/** The floating card of every screen but the store list. */
export function UpdateCard({ controls }: { controls: UpdateControls }) {
  const { state, install, later, again } = controls;
  if (!state.offer) return null;
  const { offer, progress, error } = state;
  if (state.later && !progress) {
    return (
      <button type="button" className="btn btn-secondary btn-small update-pill" onClick={again}>
        <Icon name="download" size={14} />
        Update to {offer.version}
      </button>
    );
  }
  return (
    <div className="update-card" role="dialog" aria-label="Update Quillmark" data-testid="update-card">
      <div className="update-card-head">
        <Icon name="download" size={18} className="update-icon" />
        <div>
          <strong>Quillmark {offer.version} is ready</strong>
          <div className="text-secondary">You have {offer.currentVersion}.</div>
        </div>
      </div>
      {offer.notes && <p className="update-notes">{offer.notes}</p>}
      {progress ? (
        <div className="update-progress">
          <div className="update-track">
            <div className="update-fill" style={{ width: `${barWidth(progress)}%` }} />
          </div>
          <span className="text-secondary">{progressText(progress)}</span>
        </div>
      ) : (
        <>
          {error !== null && <p className="update-error">The update didn't install: {error}</p>}
          <p className="update-note text-secondary">
            Quillmark restarts to finish. Your stores and chats stay as they are; the preview starts again on its own.
          </p>
          <div className="update-actions">
            <button type="button" className="btn btn-ghost btn-small" onClick={later}>
              Later
            </button>
            <button type="button" className="btn btn-primary btn-small" onClick={install}>
              {error !== null ? 'Try again' : 'Update now'}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
