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
// In an ordinary browser (the development server, or a build made with
// `--mode design`) the page answers itself with the design twin's sample data.
// The mode is fixed when the page is built: the program's build holds no twin.
if (import.meta.env.MODE === 'development' || import.meta.env.MODE === 'design') {
  if (!bridge.available) {
    const { installTwin } = await import('./twin');
    installTwin(bridge, window);
  }
}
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
