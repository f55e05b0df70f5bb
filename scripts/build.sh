#!/usr/bin/env bash
# Configures and builds one build tree of CMakePresets.json. Usage: build.sh [PRESET]
# (release, the default; debug; sanitize; bench). BUILD_TARGET builds that target only.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
case "$preset" in
  release) tree=build ;;
  *) tree=build-$preset ;;
esac
# A configured tree configures itself again when a CMake file changed; configuring it
# every time costs seconds for nothing.
[ -f "$tree/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
