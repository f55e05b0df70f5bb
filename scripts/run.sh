#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program on the bundled example application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
program=build/program/Marovane
if [ ! -x "$program" ]; then
  echo "Built the libraries, tests and tools; the main program is not part of this build yet."
  exit 0
fi
exec "$program" "$@"
