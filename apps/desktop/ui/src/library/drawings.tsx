// Miniature drawings of the library's sections, in the interface's line style:
// thin strokes in the muted text colour, raised fills, the accent for what the
// section is about. An id without a drawing gets the empty frame.
import type { ReactNode } from 'react';

const W = 160;
const H = 96;

const line = { stroke: 'var(--text-muted)', strokeWidth: 1.5, fill: 'none', strokeLinecap: 'round' } as const;
const box = { fill: 'var(--raised)', stroke: 'var(--border-strong)', strokeWidth: 1 } as const;
const photo = { fill: 'var(--hover)', stroke: 'var(--border-strong)', strokeWidth: 1 } as const;
const accent = { fill: 'var(--gold)' } as const;
const accentLine = { stroke: 'var(--gold)', strokeWidth: 1.5, fill: 'none', strokeLinecap: 'round' } as const;

/** Text lines as short strokes. */
const text = (x: number, y: number, widths: number[], gap = 6) =>
  widths.map((w, i) => <path key={`${x}-${y}-${i}`} d={`M${x} ${y + i * gap}h${w}`} {...line} />);

const stars = (x: number, y: number) =>
  [0, 1, 2, 3, 4].map((i) => <circle key={i} cx={x + i * 5} cy={y} r={1.6} {...accent} />);

/** A mountain and sun inside a photo box. */
const picture = (x: number, y: number, w: number, h: number, key?: string) => (
  <g key={key}>
    <rect x={x} y={y} width={w} height={h} rx={3} {...photo} />
    <path d={`M${x + 3} ${y + h - 3}l${w * 0.3} ${-h * 0.4}l${w * 0.2} ${h * 0.2}l${w * 0.15} ${-h * 0.15}l${w * 0.3 - 6} ${h * 0.35}`} {...line} />
    <circle cx={x + w * 0.75} cy={y + h * 0.3} r={Math.min(w, h) * 0.08} {...line} />
  </g>
);

const DRAWINGS: Record<string, ReactNode> = {
  testimonials: [16, 60, 104].map((x) => (
    <g key={x}>
      <rect x={x} y={22} width={40} height={52} rx={4} {...box} />
      {stars(x + 8, 32)}
      {text(x + 7, 44, [26, 22, 18])}
    </g>
  )),
  'testimonial-spotlight': (
    <>
      {picture(18, 18, 52, 60)}
      <text x={80} y={42} fontSize={26} fill="var(--gold)" fontFamily="var(--font-serif)">
        “
      </text>
      {text(80, 48, [58, 52, 40])}
      {text(80, 70, [24])}
    </>
  ),
  'logo-list': (
    <>
      {text(56, 24, [48])}
      {[14, 50, 86, 122].map((x) => (
        <g key={x}>
          <rect x={x} y={42} width={26} height={16} rx={3} {...box} />
          <path d={`M${x + 6} 50h14`} {...line} />
        </g>
      ))}
    </>
  ),
  'stats-row': [20, 66, 112].map((x) => (
    <g key={x}>
      <path d={`M${x} 40h28`} stroke="var(--gold)" strokeWidth={6} strokeLinecap="round" />
      {text(x, 56, [28, 18])}
    </g>
  )),
  'comparison-table': (
    <>
      <rect x={16} y={14} width={128} height={68} rx={4} {...box} />
      <path d="M16 30h128M16 47h128M16 64h128M70 14v68M108 14v68" {...line} />
      {[38, 55, 72].map((y) => (
        <g key={y}>
          <path d={`M22 ${y}h34`} {...line} />
          <path d={`M84 ${y}l3 3l6 -6`} {...accentLine} />
          <path d={`M123 ${y - 3}l6 6M129 ${y - 3}l-6 6`} {...line} />
        </g>
      ))}
    </>
  ),
  'usp-icons': [22, 64, 106].map((x) => (
    <g key={x}>
      <circle cx={x + 16} cy={36} r={10} {...accentLine} />
      {text(x + 2, 58, [28, 20])}
    </g>
  )),
  'promo-banner': (
    <>
      <rect x={14} y={20} width={132} height={56} rx={5} fill="var(--gold-soft)" stroke="var(--gold)" strokeWidth={1} />
      <path d="M28 38h60" stroke="var(--gold)" strokeWidth={5} strokeLinecap="round" />
      {text(28, 52, [44])}
      <rect x={100} y={44} width={34} height={16} rx={3} fill="none" stroke="var(--gold)" strokeDasharray="3 2" />
    </>
  ),
  'newsletter-split': (
    <>
      {picture(14, 16, 64, 64)}
      {text(88, 28, [50, 40])}
      <rect x={88} y={48} width={58} height={12} rx={3} {...box} />
      <rect x={88} y={64} width={30} height={10} rx={3} {...accent} />
    </>
  ),
  steps: [20, 66, 112].map((x, i) => (
    <g key={x}>
      <circle cx={x + 14} cy={32} r={9} {...accentLine} />
      <text x={x + 14} y={35.5} textAnchor="middle" fontSize={10} fill="var(--gold)" fontFamily="var(--font-sans)">
        {i + 1}
      </text>
      {text(x, 52, [28, 22])}
    </g>
  )),
  'image-feature-list': (
    <>
      {picture(14, 16, 64, 64)}
      {[28, 44, 60].map((y) => (
        <g key={y}>
          <path d={`M88 ${y}l3 3l6 -6`} {...accentLine} />
          <path d={`M104 ${y}h38`} {...line} />
        </g>
      ))}
    </>
  ),
  timeline: (
    <>
      <path d="M80 12v74" {...line} />
      {[24, 48, 72].map((y, i) => (
        <g key={y}>
          <circle cx={80} cy={y} r={4} {...accent} />
          {i % 2 === 0 ? text(36, y - 3, [34, 26]) : text(92, y - 3, [34, 26])}
        </g>
      ))}
    </>
  ),
  'before-after': (
    <>
      {picture(20, 14, 120, 68)}
      <rect x={80} y={14} width={60} height={68} fill="var(--panel)" opacity={0.55} />
      <path d="M80 14v68" stroke="var(--gold)" strokeWidth={2} />
      <circle cx={80} cy={48} r={8} fill="var(--panel)" stroke="var(--gold)" strokeWidth={1.5} />
      <path d="M77 45l-3 3l3 3M83 45l3 3l-3 3" {...accentLine} />
    </>
  ),
  'video-text': (
    <>
      <rect x={14} y={18} width={78} height={56} rx={4} {...photo} />
      <circle cx={53} cy={46} r={11} fill="none" stroke="var(--gold)" strokeWidth={1.5} />
      <path d="M50 40v12l10 -6z" {...accent} />
      {text(102, 34, [42, 36, 30])}
      <rect x={102} y={58} width={30} height={10} rx={3} {...box} />
    </>
  ),
  'lookbook-grid': (
    <>
      {picture(14, 12, 60, 72, 'big')}
      {[
        [80, 12],
        [114, 12],
        [80, 50],
        [114, 50],
      ].map(([x, y]) => picture(x!, y!, 30, 34, `${x}-${y}`))}
    </>
  ),
  'shop-the-look': (
    <>
      {picture(14, 12, 80, 72)}
      {[
        [40, 36, 1],
        [66, 60, 2],
      ].map(([x, y, n]) => (
        <g key={n}>
          <circle cx={x} cy={y} r={6} {...accent} />
          <text x={x} y={y! + 3} textAnchor="middle" fontSize={8} fill="var(--on-accent)" fontFamily="var(--font-sans)">
            {n}
          </text>
        </g>
      ))}
      {[18, 52].map((y) => (
        <g key={y}>
          <rect x={102} y={y} width={16} height={16} rx={2} {...photo} />
          {text(122, y + 5, [22, 14])}
        </g>
      ))}
    </>
  ),
  'product-spotlight': (
    <>
      {picture(14, 12, 72, 72)}
      {text(96, 22, [46])}
      <path d="M96 34h22" stroke="var(--gold)" strokeWidth={3} strokeLinecap="round" />
      {text(96, 46, [40, 34])}
      <rect x={96} y={64} width={48} height={14} rx={3} {...accent} />
    </>
  ),
};

/** The drawing of a library section, or an empty frame for an id the page doesn't know. */
export function SectionDrawing({ id }: { id: string }) {
  return (
    <svg className="lib-drawing" viewBox={`0 0 ${W} ${H}`} aria-hidden="true" data-drawing={id in DRAWINGS ? id : 'none'}>
      <rect x={0.5} y={0.5} width={W - 1} height={H - 1} rx={6} fill="var(--inset)" stroke="var(--border)" />
      {DRAWINGS[id]}
    </svg>
  );
}

export const DRAWN_IDS = Object.keys(DRAWINGS);
