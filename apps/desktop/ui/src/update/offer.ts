// The update offer's state and texts, shared by the docked bar and the floating card.
import type { UpdateOffer, UpdateProgress } from '../bridge/commands';

export const CHECK_INTERVAL_MS = 21_600_000;

export interface OfferState {
  offer: UpdateOffer | null;
  later: boolean;
  progress: UpdateProgress | null;
  error: string | null;
}

export const noOffer: OfferState = { offer: null, later: false, progress: null, error: null };

/** A check's result replaces the offer; another version forgets "Later". */
export function withCheck(state: OfferState, offer: UpdateOffer | null): OfferState {
  const sameVersion = state.offer !== null && offer !== null && state.offer.version === offer.version;
  return { ...state, offer, later: sameVersion ? state.later : false };
}

export function installing(state: OfferState): boolean {
  return state.progress !== null;
}

/** Whole per cent of a progress message with a total, at most 100; else null. */
export function percent(progress: UpdateProgress | null): number | null {
  if (!progress || progress.type !== 'progress' || !progress.total || progress.total <= 0) return null;
  return Math.min(100, Math.floor((progress.downloaded / progress.total) * 100));
}

export function progressText(progress: UpdateProgress): string {
  if (progress.type === 'installing') return 'Installing. Quillmark restarts in a moment…';
  const p = percent(progress);
  return p === null ? 'Downloading…' : `Downloading ${p}%`;
}

/** The width of the card's bar in per cent: full while installing, 5 while the size is unknown. */
export function barWidth(progress: UpdateProgress): number {
  if (progress.type === 'installing') return 100;
  return percent(progress) ?? 5;
}
