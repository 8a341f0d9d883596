#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test tier:
# unit, tools, bench (each benchmark that reads a theme, once on every fixture
# theme), fuzz (ctest), gtk (ctest under Xvfb and a session bus),
# ui (Vitest) and e2e (Playwright in Debian's Chromium, against the test host
# and against the development server's design twin).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

bash scripts/setup.sh
bash scripts/install-shopify-cli.sh
bash scripts/build.sh

cd "$ROOT/build"
status=0
ctest -L 'unit|tools|bench' --output-on-failure -j "$JOBS" --timeout 600 || status=1
if ctest -N -L gtk | grep -q 'Total Tests: [1-9]'; then
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24" \
    ctest -L gtk --output-on-failure --timeout 300 || status=1
fi
if [ -f "$ROOT/build-fuzz/CTestTestfile.cmake" ]; then
  # Each target runs for its fixed time on any machine: side by side the
  # tier takes a fraction of the time it takes in a row.
  (cd "$ROOT/build-fuzz" && ctest -L fuzz --output-on-failure -j "$JOBS" --timeout 300) || status=1
fi
if [ -f "$ROOT/apps/desktop/ui/package.json" ]; then
  (cd "$ROOT/apps/desktop/ui" && npx vitest run) || status=1
  if [ -f "$ROOT/apps/desktop/ui/playwright.config.ts" ]; then
    (cd "$ROOT/apps/desktop/ui" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npx playwright test) || status=1
    (cd "$ROOT/apps/desktop/ui" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npx playwright test --project=twin) || status=1
  fi
fi
exit $status
