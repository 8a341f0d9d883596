// First: it starts the start-up's calls before the rest is evaluated.
import { bootDone } from './frame/boot';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { earlyStartupSettled } from './frame/startup';
import './fonts.css';
import './styles.css';

performance.mark('qm-evaluated');

// Files dropped on the window reach the page as ordinary drop events; the
// browser's own handling (opening the file in place of the page) is stopped.
for (const type of ['dragover', 'drop'] as const) {
  window.addEventListener(type, (ev) => ev.preventDefault());
}

// The first render waits for the start-up facts (a round trip that runs
// while the script above is evaluated), so that the first frame the page
// draws is the first screen; a blank frame before it costs as much to draw.
const STARTUP_WAIT_LIMIT_MS = 500;

const root = document.getElementById('root');
if (root) {
  bootDone.then(() => earlyStartupSettled(STARTUP_WAIT_LIMIT_MS)).then(() => {
    performance.mark('qm-render');
    createRoot(root).render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  });
}
