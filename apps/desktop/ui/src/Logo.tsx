import { useId } from 'react';

/**
 * A sun rising behind a shop front with an awning: the sun and the door in
 * the gold accent, the rest in the text colour. Animated, the sun rises from
 * behind the awning.
 */
export function Logo({ size = 20, animated = false }: { size?: number; animated?: boolean }) {
  // The sky above the awning: the sun never shows through the shop.
  const sky = useId();
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      aria-hidden="true"
      className={animated ? 'logo logo-animated' : 'logo'}
    >
      <clipPath id={sky}>
        <rect x="0" y="0" width="24" height="10.5" />
      </clipPath>
      <g clipPath={`url(#${sky})`}>
        <circle className="logo-sun" cx="12" cy="8.5" r="4.5" fill="var(--gold)" />
      </g>
      <path d="M3.5 10h17v2.6a2.125 2.125 0 0 1-4.25 0 2.125 2.125 0 0 1-4.25 0 2.125 2.125 0 0 1-4.25 0 2.125 2.125 0 0 1-4.25 0z" fill="currentColor" />
      <path d="M5.5 14.5v6M18.5 14.5v6M3 20.5h18" stroke="currentColor" strokeWidth="1.75" strokeLinecap="round" />
      <rect x="10" y="15.75" width="4" height="4.75" rx="0.6" fill="var(--gold)" />
    </svg>
  );
}
