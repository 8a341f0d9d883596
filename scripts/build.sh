#!/usr/bin/env bash
# Configures and builds the program, its tests and benchmarks into build/
# (and the libFuzzer targets into build-fuzz/ when clang-16 is there).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
if [ -f "$ROOT/apps/desktop/ui/package.json" ]; then
  # npm ci again whenever the lock file changed since the packages were put in.
  (cd "$ROOT/apps/desktop/ui" &&
    { cmp -s package-lock.json node_modules/.quillmark-lock ||
      { PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund && cp package-lock.json node_modules/.quillmark-lock; }; } &&
    npm run build)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
if command -v clang++-16 >/dev/null 2>&1 && ls libs/*/fuzz/*.cpp >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DQM_BUILD_FUZZ=ON -DQM_BUILD_SHELL=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_TESTS=ON >/dev/null
  cmake --build build-fuzz -j "$JOBS" --target fuzz_all
fi
