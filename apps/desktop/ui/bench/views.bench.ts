// Theme health with a large report and History with its longest list: from the
// click that shows them to the painted rows, measured in the page. The
// answers of theme_check and history_list are given by the test so that only
// the interface is timed. Prints figures; never fails on them.
import { spawnSync } from 'node:child_process';
import type { Page } from '@playwright/test';
import { App, replaceAnswers } from '../e2e/support/app';
import { test } from '../e2e/support/platform';

const RUNS = 7;

function offense(severity: string, known: boolean, i: number) {
  const line = 10 + (i % 300);
  return {
    path: `sections/section-${i % 40}.liquid`,
    check: severity === 'error' ? 'LiquidHTMLSyntaxError' : 'UnusedAssign',
    severity,
    line,
    endLine: line + 2,
    message: `Problem ${i}: attempting to close HtmlElement 'div' before it was opened`,
    snippet: Array.from({ length: 7 }, (_, k) => ({
      line: line - 2 + k,
      text: `    <div class="block block--${k}">{{ section.settings.heading_${k} | escape }}</div>`,
      hit: k >= 2 && k <= 4,
    })),
    known,
  };
}

const REPORT = {
  offenses: [
    ...Array.from({ length: 200 }, (_, i) => offense('error', false, i)),
    ...Array.from({ length: 50 }, (_, i) => offense('error', true, i)),
    ...Array.from({ length: 400 }, (_, i) => offense('warning', false, i)),
  ],
  errors: 200,
  knownErrors: 50,
  warnings: 400,
  suggestions: 0,
  filesChecked: 180,
};

const SUBJECTS = ['Agent: Make the header sticky', 'Changes made outside Quillmark', 'Revert "Agent: Add reviews"', 'Updated store notes'];
const NOW = Math.floor(Date.now() / 1000);
const HISTORY = Array.from({ length: 200 }, (_, i) => ({
  sha: i.toString(16).padStart(40, '0'),
  subject: SUBJECTS[i % SUBJECTS.length],
  at: NOW - i * 3 * 3600,
  files: 1 + (i % 5),
  undone: i % 7 === 3,
}));

/** Clicks `button` in the page and waits, frame by frame, until `selector` matches `count` elements; then one more frame. */
async function clickToPaint(page: Page, button: string, selector: string, count: number): Promise<number> {
  return page.evaluate(
    ([button, selector, count]) =>
      new Promise<number>((resolve) => {
        const el = [...document.querySelectorAll('button')].find(
          (b) => b.getAttribute('aria-label') === button || b.textContent?.trim() === button,
        )!;
        const t0 = performance.now();
        el.click();
        const look = () => {
          if (document.querySelectorAll(selector).length >= count) requestAnimationFrame(() => resolve(performance.now() - t0));
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    [button, selector, count] as const,
  );
}

const summary = (name: string, times: number[]) => {
  times.sort((a, b) => a - b);
  return `${name}: median ${Math.round(times[Math.floor(times.length / 2)]!)} ms, best ${Math.round(times[0]!)} ms (aim under 100 ms)`;
};

test('theme health with 650 problems and History with 200 entries', async ({ page, platform }) => {
  await platform.reset();
  const app = await App.start(platform, { seeded: true });
  try {
    const p = app.addProject('bench');
    spawnSync('git', ['init', '-q'], { cwd: p.path });
    await replaceAnswers(page, {
      theme_check: { ok: true, value: REPORT },
      history_list: { ok: true, value: HISTORY },
    });
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(app.origin);
    await page.getByRole('button', { name: 'Open bench', exact: true }).click();
    await page.getByRole('button', { name: '200 theme problems' }).waitFor();

    const health: number[] = [];
    const look: number[] = [];
    const history: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      health.push(await clickToPaint(page, 'Theme health', '[data-group="fix"] li', 200));
      look.push(await clickToPaint(page, 'Worth a look (200)', '[data-group="look"] li', 200));
      history.push(await clickToPaint(page, 'History', '.hs-entry', 200));
    }
    console.log(summary('theme health, report to painted rows (200 errors, 50 known, 400 warnings, 7 snippet rows each)', health));
    console.log(summary('theme health, opening "Worth a look" (200 rows)', look));
    console.log(summary('History, 200 entries from the click to the painted list', history));
  } finally {
    await app.stop();
  }
});
