#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the whole suite (the window tests
# under Xvfb), then the tests that need no display again under AddressSanitizer and
# UndefinedBehaviorSanitizer. The builds are the presets of CMakePresets.json. Both stages run
# and report even when the first fails; the exit status is 0 only when both passed. The test
# presets give every test no session bus and no accessibility bus, so nothing a test starts
# outlives it (the window tests' harness gives each display a private bus of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-layers.sh

jobs=$(nproc)
release=passed
sanitize=passed

if bash scripts/build.sh release; then
  # -noreset: the server would reset (and refuse connections meanwhile) whenever its last client
  # leaves.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset release -j"$jobs" || release=failed
else
  release="failed to build"
fi

if bash scripts/build.sh sanitize; then
  ctest --preset sanitize -j"$jobs" || sanitize=failed
else
  sanitize="failed to build"
fi

echo "test.sh: release suite ${release}; sanitizer suite ${sanitize}"
[ "$release" = passed ] && [ "$sanitize" = passed ]
