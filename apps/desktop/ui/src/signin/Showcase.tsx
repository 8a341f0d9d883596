import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { Icon } from '../icons';
import { SCENES, nextChangeAt, showcaseAt, showsSameStage, stillShowcase, typedRequest, type ShowcaseState } from './showcase';

function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

// The showcase is rendered only when its stage changes (a scene, a step, the
// saved line, a change on the store): a few times a scene. While a request is
// typed, each character is written straight into the request's text, and the
// timer wakes only when the next thing shows, so a page that waits for its
// merchant does almost no work (a render of the whole showcase at every
// character kept the script engine compiling and collecting the whole time).
function useShowcase(typed: RefObject<HTMLSpanElement | null>): ShowcaseState {
  const [still] = useState(prefersReducedMotion);
  const [shown, setShown] = useState<ShowcaseState>(() => (still ? stillShowcase() : showcaseAt(0)));
  const latest = useRef(shown);
  useEffect(() => {
    if (still) return;
    const started = Date.now();
    let timer: ReturnType<typeof setTimeout>;
    const wake = () => {
      const elapsed = Date.now() - started;
      const now = showcaseAt(elapsed);
      const stage = showsSameStage(latest.current, now);
      latest.current = now;
      if (typed.current) typed.current.textContent = typedRequest(now);
      if (!stage) setShown(now);
      timer = setTimeout(wake, Math.max(0, started + nextChangeAt(elapsed) - Date.now()));
    };
    timer = setTimeout(wake, nextChangeAt(0));
    return () => clearTimeout(timer);
  }, [still, typed]);
  // A render puts in the text typed by the latest moment, which may be newer
  // than the one rendered.
  useLayoutEffect(() => {
    if (typed.current) typed.current.textContent = typedRequest(latest.current);
  });
  return shown;
}

/** A small application window playing three requests and their changes. Decorative. */
export function Showcase() {
  const typed = useRef<HTMLSpanElement>(null);
  const { scene, state, applied } = useShowcase(typed);
  const current = SCENES[scene]!;
  const [banner, badges, sticky] = applied;

  return (
    <div className="showcase" aria-hidden="true" data-testid="showcase">
      <div className="showcase-frame">
        <div className="showcase-window">
          <div className="showcase-titlebar">
            <span className="showcase-lights">
              <i />
              <i />
              <i />
            </span>
            <span className="showcase-title">aurora-coffee</span>
          </div>
          <div className="showcase-body">
            <div className="showcase-chat">
              <div className="showcase-messages">
                {state.typed > 0 || state.typing ? (
                  <div className="showcase-request">
                    <span ref={typed} />
                    {state.typing && <span className="showcase-caret" />}
                  </div>
                ) : null}
                {current.steps.slice(0, state.steps).map((step, i) => {
                  const running = i === state.steps - 1 && !state.done;
                  return (
                    <div key={step} className={running ? 'showcase-step running' : 'showcase-step'}>
                      {running ? <span className="showcase-spinner" /> : <Icon name="check" size={12} />}
                      {step}
                    </div>
                  );
                })}
                {state.done && (
                  <div className="showcase-saved">
                    <Icon name="check" size={12} />
                    Saved
                  </div>
                )}
              </div>
              <div className="showcase-composer">Describe a change…</div>
            </div>
            <div className={state.changing ? 'showcase-store changing' : 'showcase-store'}>
              <div className={sticky ? 'showcase-scroll scrolling' : 'showcase-scroll'}>
                <div className={sticky ? 'store-header sticky' : 'store-header'}>
                  <b>Aurora</b>
                  <span>Shop</span>
                  <span>Brew guides</span>
                  <span>About</span>
                  {sticky && <em className="store-tag">stays on top</em>}
                </div>
                <div className={banner ? 'store-hero warm' : 'store-hero'}>
                  <small>{banner ? 'New this week' : 'Summer edit'}</small>
                  <strong>{banner ? 'Autumn blend is here' : 'Summer collection'}</strong>
                  <span className="store-button">Shop now</span>
                </div>
                <div className="store-product">
                  <div className="store-product-photo" />
                  <div>
                    <b>House Espresso</b>
                    <span>$18.00</span>
                    <span className="store-button">Add to cart</span>
                    {badges && (
                      <div className="store-badges">
                        <span>Free shipping</span>
                        <span>30-day returns</span>
                        <span>Secure checkout</span>
                      </div>
                    )}
                  </div>
                </div>
                <div className="store-tiles">
                  <i />
                  <i />
                  <i />
                </div>
              </div>
            </div>
          </div>
        </div>
      </div>
      <div className="showcase-dots">
        {SCENES.map((s, i) => (
          <i key={s.request} className={i === scene ? 'on' : undefined} />
        ))}
      </div>
    </div>
  );
}
