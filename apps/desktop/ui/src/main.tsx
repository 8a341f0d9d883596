import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { bridge, forwardErrors } from './bridge/shell';
import { askStartupEarly } from './frame/startup';
import './fonts.css';
import './styles.css';

// Errors are forwarded before anything renders, so start-up failures reach
// the shell's log too.
forwardErrors(bridge, window);
// The start-up facts and the faces of every screen's text (Geist Sans) are
// on their way while React builds the first frame, not once it is drawn.
askStartupEarly();
for (const weight of [400, 500, 600]) {
  document.fonts.load(`${weight} 1em "Geist Sans"`).catch(() => undefined);
}

// Files dropped on the window reach the page as ordinary drop events; the
// browser's own handling (opening the file in place of the page) is stopped.
for (const type of ['dragover', 'drop'] as const) {
  window.addEventListener(type, (ev) => ev.preventDefault());
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
