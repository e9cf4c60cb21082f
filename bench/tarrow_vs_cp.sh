#!/usr/bin/env bash
# Tarrow's archive run against cp, in one run: three logs of 256 MiB each (Event.log,
# PageViews.log, AccessLog.csv) copied into a dated folder by one Tarrow run (tarrow_run, the
# module's RunCycle) and by one `cp` of the same three files, the two interleaved, each pinned
# to the same core; the caches are synced before every copy and the destinations removed.
# Prints every time, the medians, both throughputs and Tarrow's speed as a share of cp's.
# Usage: bash bench/tarrow_vs_cp.sh     (builds the bench preset)
#   BENCH_RUNS=7 (runs of each side), BENCH_CORE=2, BENCH_DIR=a folder on the disk to measure
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target tarrow_run >/dev/null
runner=$PWD/build/bench/bench/tarrow_run
runs=${BENCH_RUNS:-7}
core=${BENCH_CORE:-2}
size_mib=256

work=$(mktemp -d "${BENCH_DIR:-$PWD/build/bench}/tarrow-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
logs=$work/logs
mkdir -p "$logs"
# Log-like text, different in each file.
for name in Event.log PageViews.log AccessLog.csv; do
    { yes "2026-12-07 10:00:00	127.0.0.1	Main	\\docs\\$name	a line of the log" || true; } |
        head -c $((size_mib * 1024 * 1024)) >"$logs/$name"
done
sync

now_ns() { date +%s%N; }
tarrow_times=() cp_times=()
for ((i = 1; i <= runs; i++)); do
    rm -rf "$logs/Logs" "$work/cp"
    mkdir -p "$work/cp"
    sync
    start=$(now_ns)
    taskset -c "$core" "$runner" "$logs"
    tarrow_times+=($(($(now_ns) - start)))
    sync
    start=$(now_ns)
    taskset -c "$core" cp "$logs/Event.log" "$logs/PageViews.log" "$logs/AccessLog.csv" "$work/cp/"
    cp_times+=($(($(now_ns) - start)))
    for name in Event.log PageViews.log AccessLog.csv; do
        cmp -s "$logs/$name" "$logs/Logs/$(date +%Y-%m-%d)/$name" ||
            { echo "tarrow_run: $name was not copied whole" >&2; exit 1; }
    done
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }
echo "three logs of $size_mib MiB, $runs runs of each side, core $core, in $work"
echo "tarrow ms: $(for t in "${tarrow_times[@]}"; do printf '%s ' "$(ms "$t")"; done)"
echo "cp     ms: $(for t in "${cp_times[@]}"; do printf '%s ' "$(ms "$t")"; done)"
tm=$(median "${tarrow_times[@]}") cm=$(median "${cp_times[@]}")
awk -v t="$tm" -v c="$cm" -v mib=$((3 * size_mib)) 'BEGIN {
    printf "median: tarrow %.1f ms (%.0f MiB/s), cp %.1f ms (%.0f MiB/s)\n",
           t / 1e6, mib / (t / 1e9), c / 1e6, mib / (c / 1e9)
    printf "tarrow speed / cp speed: %.2f (goal >= 0.9)\n", c / t
}'
