// The first of the page's script to run, before React and the interface are
// evaluated: errors are forwarded from here on, and the start-up facts and
// the text faces are asked for while the rest of the script runs.
import { bridge, forwardErrors } from '../bridge/shell';
import { FIRST_FACES } from './faces';
import { askStartupEarly } from './startup';

// Marks on the page's clock, read by the start-up benchmark: the script has
// arrived and begun to run ("qm-boot"), it has all been evaluated
// ("qm-evaluated", main.tsx), React is asked to render ("qm-render") and has
// rendered and run the first effects ("qm-rendered"); what follows until the
// first frame shows is the browser's own style, layout and drawing.
performance.mark('qm-boot');

// Errors are forwarded before anything renders, so start-up failures reach
// the shell's log too.
forwardErrors(bridge, window);

/**
 * Resolves once the first screens' faces are loaded (or have failed). A face
 * that the first layout needs and does not have yet is stood in for by system
 * faces, found through the system's font matching for every size and weight
 * on the screen (more than the rest of the first frame costs), and the page
 * is laid out and drawn again once the face arrives. index.html has asked for
 * them already; these calls find the loads under way.
 */
export const firstFacesLoaded: Promise<void> = Promise.all(
  FIRST_FACES.map((face) => document.fonts.load(face).catch(() => undefined)),
).then(() => undefined);

// In an ordinary browser (the development server, or a build made with
// `--mode design`) the page answers itself with the design twin's sample data,
// which is put in place before anything asks the bridge. The mode is fixed
// when the page is built: the program's build holds no twin. (Not with a
// top-level await: the modules this one shares with the twin would then be
// split off the page's first script into one of their own.)
const withTwin = (import.meta.env.MODE === 'development' || import.meta.env.MODE === 'design') && !bridge.available;

/** Resolves once the page may render: at once in the program's build. */
export const bootDone: Promise<void> = withTwin
  ? import('../twin').then(({ installTwin }) => {
      installTwin(bridge, window);
      askStartupEarly();
    })
  : Promise.resolve();
if (!withTwin) askStartupEarly();
