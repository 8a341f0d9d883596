/** A sun rising behind a shop front with an awning; animated, the sun rises. */
export function Logo({ size = 20, animated = false }: { size?: number; animated?: boolean }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      aria-hidden="true"
      className={animated ? 'logo logo-animated' : 'logo'}
    >
      <circle className="logo-sun" cx="12" cy="9" r="4" fill="var(--gold)" />
      <path d="M4 11h16l-1.5 3h-13z" fill="currentColor" />
      <rect x="5" y="14" width="14" height="7" rx="1" stroke="currentColor" strokeWidth="1.75" />
      <rect x="10.5" y="16.5" width="3" height="4.5" fill="var(--gold)" />
    </svg>
  );
}
