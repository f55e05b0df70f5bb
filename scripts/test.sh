#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the whole suite (the window tests
# under Xvfb), then the tests that need no display again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-layers.sh

jobs=$(nproc)
bash scripts/build.sh build
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24" \
   ctest --output-on-failure --timeout 300 -j"$jobs")

BUILD_TYPE=Debug bash scripts/build.sh build-sanitize -DORV_SANITIZE=ON -DORV_BUILD_BENCHMARKS=OFF
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure --timeout 600 -j"$jobs" -LE gui)
