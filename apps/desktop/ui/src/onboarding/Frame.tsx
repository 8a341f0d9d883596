import { useEffect, useRef, type ReactNode } from 'react';
import { Icon } from '../icons';
import { Logo } from '../Logo';

export const STEP_NAMES = ['Get Quillmark ready', 'Connect your store', 'Choose your theme', 'Set it up'] as const;

export function Spinner({ size = 16 }: { size?: number }) {
  return <span className="spinner" style={{ width: size, height: size }} aria-hidden="true" />;
}

/** The four steps at the left, the current one marked, the finished ones ticked. */
export function Stepper({ current }: { current: number }) {
  return (
    <nav className="stepper" aria-label="Steps">
      <div className="stepper-brand">
        <Logo size={22} />
        <span>Quillmark</span>
      </div>
      <div className="stepper-track">
        <div className="stepper-line" aria-hidden="true">
          <div className="stepper-fill" style={{ height: `${(current / 3) * 100}%` }} />
        </div>
        <ol>
          {STEP_NAMES.map((name, i) => (
            <li
              key={name}
              className={i === current ? 'current' : i < current ? 'finished' : undefined}
              aria-current={i === current ? 'step' : undefined}
            >
              <span className="stepper-number">{i < current ? '✓' : i + 1}</span>
              <span>{name}</span>
            </li>
          ))}
        </ol>
      </div>
      <p className="stepper-notice">
        <Icon name="lock" size={14} />
        <span>Your theme stays on this computer, and your Shopify login never leaves it.</span>
      </p>
    </nav>
  );
}

/**
 * One step: its title, sub-title, content and action row beside its
 * illustration. When the step becomes done, the row is marked ready and its
 * first enabled primary button takes the focus.
 */
export function StepFrame({
  step,
  title,
  subtitle,
  done,
  actions,
  illustration,
  children,
  stepper = true,
  below,
}: {
  step: number;
  title: ReactNode;
  subtitle: ReactNode;
  done: boolean;
  actions: ReactNode;
  illustration: ReactNode;
  children: ReactNode;
  stepper?: boolean;
  /** Shown under the action row. */
  below?: ReactNode;
}) {
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!done) return;
    const primary = row.current?.querySelector<HTMLButtonElement>('.btn-primary:not(:disabled)');
    primary?.focus({ preventScroll: true });
  }, [done]);
  return (
    <div className={stepper ? 'onboarding' : 'onboarding onboarding-bare'} data-testid={`step-${step}`}>
      {stepper && <Stepper current={step} />}
      <div className="step-body">
        <section className="step-main">
          <h1 className="step-title">{title}</h1>
          <p className="step-subtitle">{subtitle}</p>
          <div className="step-content">{children}</div>
          <div className="step-actions" ref={row} data-ready={done ? '' : undefined}>
            {actions}
          </div>
          {below}
        </section>
        <aside className="step-art" aria-hidden="true">
          {illustration}
        </aside>
      </div>
    </div>
  );
}
