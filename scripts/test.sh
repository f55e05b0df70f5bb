#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the code checks (clang-format and
# clang-tidy, scripts/check-code.sh), the whole suite (the window tests under Xvfb), then the
# tests that need no display again under AddressSanitizer and UndefinedBehaviorSanitizer. The
# builds are the presets of CMakePresets.json.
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
