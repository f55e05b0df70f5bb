#!/usr/bin/env bash
# Fails when a source folder includes a folder of its own layer or above (peers stay apart).
# The ranks below are the layering; ARCHITECTURE.md explains each folder.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=(
  [platform]=0 [common]=1 [settings]=2 [shell]=3 [core]=4 [packages]=4
  [protocol]=5 [channel]=5 [scheme]=6 [adapter]=7 [web_extension]=7 [program]=8 [launcher]=8
)

status=0
for dir in src/* launcher; do
  [ -d "$dir" ] || continue
  folder=$(basename "$dir")
  own=${rank[$folder]:-}
  if [ -z "$own" ]; then
    echo "check-layers: $dir has no rank" >&2; status=1; continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"$text")
    [ "$target" = "$folder" ] && continue
    other=${rank[$target]:-}
    [ -z "$other" ] && continue
    if [ "$other" -ge "$own" ]; then
      echo "check-layers: $file:$line: $folder (layer $own) includes $target (layer $other)" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$dir" || true)
done
[ $status -eq 0 ] && echo "check-layers: every folder includes only lower layers"
exit $status
