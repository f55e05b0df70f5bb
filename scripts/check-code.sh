#!/usr/bin/env bash
# The code checks of the test command, over every C++ file of src/ and launcher/: clang-format
# (the repo's .clang-format) finds nothing to change, and clang-tidy (the checks in .clang-tidy)
# finds nothing, run in parallel. Needs a configured build for its compile commands (the release
# build unless given another build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'launcher/*.cpp' 'launcher/*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "check-code: clang-format finds nothing to change in ${#files[@]} files"

# The build's GCC-only warning options mean nothing to clang.
run-clang-tidy -quiet -p "$build" -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "$(pwd)/(src|launcher)/.*\.cpp$" > "$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u >&2
  echo "check-code: clang-tidy found the above (whole output in $build/clang-tidy.log)" >&2
  exit 1
}
echo "check-code: clang-tidy finds nothing"
