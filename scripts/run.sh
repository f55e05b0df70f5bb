#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program on the bundled example application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_TARGET=program_folder bash scripts/build.sh release
mkdir -p build/program/logs
exec build/program/Marovane "$@"
