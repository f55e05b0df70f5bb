#!/usr/bin/env bash
# Configures and builds one build tree of CMakePresets.json. Usage: build.sh [PRESET]
# (release, the default; debug; sanitize; bench). BUILD_TARGET builds that target only.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
