#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the code checks (clang-format and
# clang-tidy, scripts/check-code.sh), the whole suite (the window tests under Xvfb), then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (the window tests with
# the web extension instrumented too). The builds are the presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-layers.sh

jobs=$(nproc)
bash scripts/build.sh release
bash scripts/check-code.sh build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset release -j"$jobs"

bash scripts/build.sh sanitize
ctest --preset sanitize -j"$jobs"
# The window tests under the sanitizers too: WebKit's processes are not instrumented, so they load
# the instrumented extension only with the sanitizer's runtime preloaded (they inherit it).
xvfb-run -a -s "-screen 0 1280x1024x24" env LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
  ctest --preset sanitize-gui -j"$jobs"
