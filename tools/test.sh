#!/usr/bin/env bash
# Builds everything and runs every test: the unit, engine and host-level tests of the Release build,
# then the engine's tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# page tests (headless chromium against the page, index.js taken from the configured build tree).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
jobs="$(nproc)"

tools/setup/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# Save and re-open in Ardour 7 itself, headless (the host-level tests replay the same cases).
tools/ardour/reopen-check.sh "build/plugin/CopperNewt_artefacts/Release/VST3/Copper Newt.vst3"

cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARROW_DSP_ONLY=ON \
      -DMARROW_SANITIZE=ON -DMARROW_BENCH=OFF >/dev/null
cmake --build build-san -j "$jobs"
ctest --test-dir build-san --output-on-failure -j "$jobs"

(cd tests/page && npm ci --no-audit --no-fund --loglevel=error \
    && MARROW_BUILD_DIR="$repo/build" node --test --test-concurrency=4 --test-timeout=180000)
