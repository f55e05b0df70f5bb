#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the code checks (clang-format and
# clang-tidy, scripts/check-code.sh), the whole suite (the window tests under Xvfb), then the
# whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer (the window tests with
# the web extension instrumented too). The builds are the presets of CMakePresets.json. Every
# stage runs and reports even when an earlier one fails; the exit status is 0 only when all
# passed. The test presets give every test no session bus and no accessibility bus, so nothing a
# test starts outlives it (the window tests' harness gives each display a private bus of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-layers.sh

jobs=$(nproc)
release=passed
checks=passed
sanitize=passed

if bash scripts/build.sh release; then
  bash scripts/check-code.sh build || checks=failed
  # -noreset: the server would reset (and refuse connections meanwhile) whenever its last client
  # leaves.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset release -j"$jobs" || release=failed
else
  release="failed to build"
  checks="not run"
fi

if bash scripts/build.sh sanitize; then
  ctest --preset sanitize -j"$jobs" || sanitize=failed
  # The window tests under the sanitizers too: WebKit's processes are not instrumented, so they
  # load the instrumented extension only with the sanitizer's runtime preloaded (they inherit it).
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" env LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
    ctest --preset sanitize-gui -j"$jobs" || sanitize=failed
else
  sanitize="failed to build"
fi

echo "test.sh: code checks ${checks}; release suite ${release}; sanitizer suite ${sanitize}"
[ "$release" = passed ] && [ "$checks" = passed ] && [ "$sanitize" = passed ]
