import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { bridge, forwardErrors } from './bridge/shell';
import './fonts.css';
import './styles.css';

// Errors are forwarded before anything renders, so start-up failures reach
// the shell's log too.
forwardErrors(bridge, window);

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
