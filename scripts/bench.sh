#!/usr/bin/env bash
# Builds optimised and runs every benchmark (under Xvfb: some need a display); each prints its
# own ratios against its targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh bench
# No session or accessibility bus: GLib would otherwise start one for every program a benchmark
# starts, and it would outlive the run (as the test presets do).
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent NO_AT_BRIDGE=1 GTK_A11Y=none
# The application-load benchmark needs a real web client, fetched now (not part of the sources).
ORV_BENCH_WEB_CLIENT=$(bash scripts/fetch-web-client.sh build-bench/web-client) || ORV_BENCH_WEB_CLIENT=""
export ORV_BENCH_WEB_CLIENT
find build-bench/bench -name '*_bench' -type f -executable | sort | while read -r b; do
  echo "== $b"
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$b"
done
