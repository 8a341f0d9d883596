#!/usr/bin/env bash
# Configures and builds the program, its tests and benchmarks into build/
# (and the libFuzzer targets into build-fuzz/ when clang-16 is there).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
# The interface's packages, again whenever they no longer match the lock file;
# the build itself builds the interface (apps/desktop/core.cmake).
(cd "$ROOT/apps/desktop/ui" &&
  { node check-packages.mjs 2>/dev/null || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund; })
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
# The fuzz targets need no interface: the C++ side alone.
if command -v clang++-16 >/dev/null 2>&1 && ls libs/*/fuzz/*.cpp >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DQM_PLACEHOLDER_UI=ON \
    -DQM_BUILD_FUZZ=ON -DQM_BUILD_SHELL=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_TESTS=ON >/dev/null
  cmake --build build-fuzz -j "$JOBS" --target fuzz_all
fi
