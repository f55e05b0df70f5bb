#!/usr/bin/env bash
# Builds optimised and runs every benchmark; each prints its own ratios against its targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_TYPE=Release bash scripts/build.sh build-bench -DORV_BUILD_TESTS=ON
for b in build-bench/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b"
done
