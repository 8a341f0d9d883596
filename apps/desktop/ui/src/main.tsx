// First: it starts the start-up's calls before the rest is evaluated.
import { bootDone, firstFacesLoaded } from './frame/boot';
import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { earlyStartupSettled, settledWithin } from './frame/startup';
import './fonts.css';
import './styles.css';

performance.mark('qm-evaluated');

// Files dropped on the window reach the page as ordinary drop events; the
// browser's own handling (opening the file in place of the page) is stopped.
for (const type of ['dragover', 'drop'] as const) {
  window.addEventListener(type, (ev) => ev.preventDefault());
}

// The first render waits for the start-up facts (a round trip that runs
// while the script above is evaluated) and for the first screen's faces
// (asked for by index.html before this script arrived), each for a bounded
// time, and is done at once rather than in a later task: the first frame the
// page draws is then the first screen, laid out once and with its own faces.
// A blank frame before it would cost as much to draw, and a layout with stand-in
// faces more than that.
const STARTUP_WAIT_LIMIT_MS = 500;

const root = document.getElementById('root');
if (root) {
  bootDone
    .then(() =>
      Promise.all([
        earlyStartupSettled(STARTUP_WAIT_LIMIT_MS),
        settledWithin({ settled: firstFacesLoaded }, STARTUP_WAIT_LIMIT_MS),
      ]),
    )
    .then(() => {
      performance.mark('qm-render');
      const reactRoot = createRoot(root);
      flushSync(() =>
        reactRoot.render(
          <StrictMode>
            <App />
          </StrictMode>,
        ),
      );
      performance.mark('qm-rendered');
    });
}
