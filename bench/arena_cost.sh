#!/usr/bin/env bash
# The cost of the allocator's arena cap in the bridge and media benchmarks: each benchmark runs
# under `perf stat` with each MALLOC_ARENA_MAX value in turn (the first is the program's own cap,
# the others what it is compared with), the order turned every round, pinned to the given cores.
# perf stat counts every process of the benchmark's tree; the media benchmark turns the counters
# on only while the program plays (not while its videos are made). The judged figure is the
# processor time of the tree (task-clock): the work the cap could add. Instruction and cycle
# counts would be steadier, but a virtual machine without a hardware PMU has none; they are
# used where present. Context switches, futex calls and page faults (where an arena's lock
# contention or fresh pages would show) and the benchmarks' own wall-clock figures are printed
# beside, not judged (their run-to-run noise is far above 2 %). Where perf can probe the C
# library, its waits for a taken internal lock (__lll_lock_wait_private: the allocator's arena
# locks among them) are counted too: a contended arena shows there whatever the noise (not what
# it costs: a lock's cache line passed between cores costs time without a wait). Prints for every
# figure the median per value with the spread (lowest and highest against the median) and the
# cap's cost against each other value; target for the processor time: <= 2 %.
# Usage: bash bench/arena_cost.sh [rounds (default 3)] [values (default "2 64 4")]
# Environment: CORES (default 4,5), OUT (a folder for every run's output, default a temp folder),
# BENCHES (default "bridge media"), OTHERS_ENV (NAME=VALUE words set for the runs of every value
# but the first: GLIBC_TUNABLES=glibc.malloc.tcache_count=7 compares against the C library's own
# thread cache, which the program otherwise enlarges for the processes it starts).
# Needs the bench build (cmake --preset bench && cmake --build --preset bench), perf and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
read -r -a values <<<"${2:-2 64 4}"
cores=${CORES:-4,5}
out=${OUT:-$(mktemp -d /tmp/arena-cost.XXXXXX)}
mkdir -p "$out"
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent NO_AT_BRIDGE=1 GTK_A11Y=none
events=task-clock,context-switches,page-faults,syscalls:sys_enter_futex
if ! perf stat -x, -e instructions:u true 2>&1 | grep -c "not supported" >/dev/null; then
  events=instructions:u,cycles:u,$events
fi
libc=$(ldconfig -p | awk '$1 == "libc.so.6" && /x86-64|x86_64/ { print $NF; exit }')
lockwait=probe_libc:__lll_lock_wait_private
# (Whether an event is there is asked of perf stat: `perf list | grep -q` fails under pipefail.)
has_event() { perf stat -e "$1" true >/dev/null 2>&1; }
if [ -n "$libc" ] && ! has_event "$lockwait" &&
  perf probe -q -x "$libc" --add __lll_lock_wait_private 2>/dev/null; then
  trap 'perf probe -q -d "$lockwait" 2>/dev/null || true' EXIT
fi
if has_event "$lockwait"; then events=$events,$lockwait; fi

# bench name, arena value, round: runs it under perf stat into $out/<name>-<value>-<round>.*
run() {
  local name=$1 value=$2 round=$3 control=() others=()
  if [ "$value" != "${values[0]}" ]; then read -r -a others <<<"${OTHERS_ENV:-}"; fi
  local base="$out/$name-$value-$round"
  local command=(build-bench/bench/bridge/bridge_bench)
  if [ "$name" = media ]; then
    command=(build-bench/bench/main_program/media_bench 10)
    rm -f "$base.ctl" "$base.ack"
    mkfifo "$base.ctl" "$base.ack"
    control=(-D -1 --control "fifo:$base.ctl,$base.ack")
  fi
  env "${others[@]}" MALLOC_ARENA_MAX="$value" ORV_BENCH_PERF_CONTROL="$base.ctl,$base.ack" \
    taskset -c "$cores" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    perf stat -x, -o "$base.perf" -e "$events" "${control[@]}" -- "${command[@]}" \
    >"$base.out" 2>"$base.err" || echo "$name with MALLOC_ARENA_MAX=$value failed (see $base.err)"
  rm -f "$base.ctl" "$base.ack"
}

for ((round = 1; round <= rounds; ++round)); do
  for ((i = 0; i < ${#values[@]}; ++i)); do
    value=${values[$(((i + round - 1) % ${#values[@]}))]}
    for name in ${BENCHES:-bridge media}; do
      echo "round $round: $name, MALLOC_ARENA_MAX=$value" >&2
      run "$name" "$value" "$round"
    done
  done
done


# The figures of one run, "name value" a line: its counters, then its own figures.
figures() {
  local base=$1
  awk -F, '!/^#/ && NF > 3 && $1 ~ /^[0-9.]+$/ { print $3, $1 }' "$base.perf"
  case $base in
  */bridge-*)
    awk '$1 == "sequential" { split($2, a, "="); print "sequential-median-us", a[2] }
         $1 == "push" { split($4, a, "="); print "pushed-per-s(higher)", a[2] }
         $1 == "burst" && $2 ~ /^ms=/ { split($2, a, "="); print "burst-ms", a[2] }
         $1 == "big" { split($3, a, "="); print "16MiB-answer-ms", a[2] }' "$base.out"
    ;;
  */media-*)
    awk '/^start, src to playing/ { print "store-start-ms", $7 }
         /^seek to 8 s/ { print "store-seek-ms", $9 }
         /^processor time, start to end/ { print "store-processor-s", $8 }' "$base.out"
    ;;
  esac
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
spread() {
  sort -g | awk -v m="$1" '{ v[NR] = $1 } END { if (NR && m) printf "%+.1f %% .. %+.1f %%", (v[1] / m - 1) * 100, (v[NR] / m - 1) * 100 }'
}

for file in "$out"/*.perf; do figures "${file%.perf}" >"${file%.perf}.figures"; done
echo "Cost of MALLOC_ARENA_MAX=${values[0]} against ${values[*]:1}: $rounds rounds, cores $cores, every run in $out"
for name in ${BENCHES:-bridge media}; do
  for figure in $(cat "$out/$name-"*.figures 2>/dev/null | awk '{ print $1 }' | awk '!seen[$0]++'); do
    capped=""
    for value in "${values[@]}"; do
      list=$(cat "$out/$name-$value-"*.figures | awk -v f="$figure" '$1 == f { print $2 }')
      [ -n "$list" ] || continue
      m=$(median <<<"$list")
      printf '%-6s %-26s MALLOC_ARENA_MAX=%-3s median %14.2f  (%d runs, spread %s)\n' \
        "$name" "$figure" "$value" "$m" "$(wc -l <<<"$list")" "$(spread "$m" <<<"$list")"
      if [ -z "$capped" ]; then
        capped=$m
        continue
      fi
      awk -v c="$capped" -v o="$m" -v n="$name" -v f="$figure" -v a="${values[0]}" -v b="$value" 'BEGIN {
        higher = f ~ /\(higher\)$/
        cost = (higher ? o / c - 1 : c / o - 1) * 100
        judged = f == "task-clock" || f == "instructions:u" || f == "cycles:u"
        printf "%-6s %-26s cost of %s arenas against %s: %+.2f %%", n, f, a, b, cost
        if (judged) printf " (target <= 2 %%) %s\n", cost <= 2 ? "met" : "MISSED"
        else printf " (not judged)\n"
      }'
      [ "$figure" = task-clock ] || continue
      # Paired by round (the runs of one round ran next to each other): the mean of the rounds'
      # costs with its 95 % interval, which judges the cap only where the noise allows.
      for ((round = 1; round <= rounds; ++round)); do
        c=$(awk -v f="$figure" '$1 == f { print $2 }' "$out/$name-${values[0]}-$round.figures" 2>/dev/null)
        o=$(awk -v f="$figure" '$1 == f { print $2 }' "$out/$name-$value-$round.figures" 2>/dev/null)
        [ -n "$c" ] && [ -n "$o" ] && echo "$c $o"
      done | awk -v n="$name" -v f="$figure" -v a="${values[0]}" -v b="$value" '
        $1 > 0 && $2 > 0 { d[++k] = log($1 / $2); s += d[k] }
        END {
          if (k < 2) exit
          m = s / k; for (i = 1; i <= k; ++i) q += (d[i] - m) ^ 2
          split("12.71 4.303 3.182 2.776 2.571 2.447 2.365 2.306 2.262 2.228 2.201 2.179 2.160 2.145 2.131 2.120 2.110 2.101 2.093 2.086", t, " ")
          h = (k - 1 <= 20 ? t[k - 1] : 1.96 + 2.4 / (k - 1)) * sqrt(q / (k - 1) / k)
          lo = (exp(m - h) - 1) * 100; hi = (exp(m + h) - 1) * 100
          verdict = "no verdict (the interval spans 2 %)"
          if (hi <= 2) verdict = "met"
          if (lo > 2) verdict = "MISSED"
          printf "%-6s %-26s paired cost of %s arenas against %s: %+.2f %% (95 %% interval %+.2f .. %+.2f, %d pairs) (target <= 2 %%) %s\n",
            n, f, a, b, (exp(m) - 1) * 100, lo, hi, k, verdict
        }'
    done
  done
done
