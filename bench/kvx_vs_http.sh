#!/usr/bin/env bash
# A 256 MiB file fetched through KVX (kvx fetch, through Selvane) against the same file
# fetched by HTTP (curl) from the same zalvo, in one run:
#  - throughput: BENCH_ROUNDS rounds (default 5), KVX and HTTP interleaved; medians and the
#    ratio KVX/HTTP (goal 0.5);
#  - memory: the peak resident size of zalvo while one slow reader (BENCH_SLOW_RATE bytes a
#    second, default 32 MiB) takes the file by KVX, against the same for HTTP, each on a
#    fresh zalvo.
# zalvo runs on cores 0-3, the clients on cores 4-7 (taskset).
# Usage: bash bench/kvx_vs_http.sh     (builds the release preset)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
rounds=${BENCH_ROUNDS:-5}
slow_rate=${BENCH_SLOW_RATE:-33554432}
server_cores=0-3
client_cores=4-7
size_mib=256

work=$(mktemp -d /tmp/kvx-bench-XXXXXX)
zalvo_pid=
stop_zalvo() {
    if [[ -n $zalvo_pid ]]; then
        kill "$zalvo_pid" 2>/dev/null || true
        wait "$zalvo_pid" 2>/dev/null || true
        zalvo_pid=
    fi
}
trap 'stop_zalvo; rm -rf "$work"' EXIT

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
now() { date +%s.%N; }
mib_per_s() { awk -v s="$1" -v e="$2" -v m="$size_mib" 'BEGIN { printf "%.0f", m / (e - s) }'; }

site=$work/site
mkdir -p "$site"
head -c $((size_mib << 20)) /dev/urandom > "$site/big.bin"

home=$work/home
bench_home "$home" "$site" Selvane

# Starts a fresh zalvo; sets url and kvx (its node's HOST:PORT).
start_zalvo() {
    stop_zalvo
    KVX_PORT=0 taskset -c "$server_cores" "$build/bin/zalvo" --home "$home" \
        > "$work/zalvo.out" 2> "$work/zalvo.err" &
    zalvo_pid=$!
    url= kvx=
    for _ in $(seq 100); do
        url=$(sed -n 's/^Bench: //p' "$work/zalvo.out")
        kvx=$(sed -n 's/^kvx: listening on \([^ ]*\) as node.*/\1/p' "$work/zalvo.err")
        [[ -n $url && -n $kvx ]] && return 0
        sleep 0.1
    done
    cat "$work/zalvo.err" >&2
    exit 1
}
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$zalvo_pid/status"; }

start_zalvo
cmp <(taskset -c "$client_cores" "$build/bin/kvx" fetch "$kvx" /big.bin) "$site/big.bin" ||
    { echo "the file fetched through KVX differs" >&2; exit 1; }

kvx_rates=() http_rates=()
for round in $(seq "$rounds"); do
    start=$(now)
    taskset -c "$client_cores" "$build/bin/kvx" fetch "$kvx" /big.bin > /dev/null
    kvx_rates+=("$(mib_per_s "$start" "$(now)")")
    start=$(now)
    taskset -c "$client_cores" curl -s -o /dev/null "${url}big.bin"
    http_rates+=("$(mib_per_s "$start" "$(now)")")
    echo "round $round: KVX ${kvx_rates[-1]} MiB/s  HTTP ${http_rates[-1]} MiB/s"
done

# A reader that takes `rate` bytes a second from standard input.
slow_reader() {
    python3 -c '
import sys, time
rate, chunk = int(sys.argv[1]), 65536
start, taken = time.monotonic(), 0
while True:
    data = sys.stdin.buffer.read(chunk)
    if not data:
        break
    taken += len(data)
    ahead = taken / rate - (time.monotonic() - start)
    if ahead > 0:
        time.sleep(ahead)
' "$slow_rate"
}

start_zalvo
before_kvx=$(peak_kib)
taskset -c "$client_cores" "$build/bin/kvx" fetch "$kvx" /big.bin | slow_reader
after_kvx=$(peak_kib)
start_zalvo
before_http=$(peak_kib)
taskset -c "$client_cores" curl -s "${url}big.bin" | slow_reader
after_http=$(peak_kib)

k=$(median "${kvx_rates[@]}")
h=$(median "${http_rates[@]}")
echo "machine: $(nproc) cores; zalvo on cores $server_cores, clients on cores $client_cores; a $size_mib MiB file, medians of $rounds rounds"
printf '  through KVX (kvx fetch)   %6s MiB/s\n' "$k"
printf '  by HTTP (curl)            %6s MiB/s   KVX/HTTP = %s (goal 0.5)\n' "$h" "$(ratio "$k" "$h")"
echo "peak resident size of zalvo, a slow reader taking $((slow_rate >> 20)) MiB/s:"
printf '  KVX    %6s MiB at the start, %6s MiB after the fetch\n' \
    "$((before_kvx >> 10))" "$((after_kvx >> 10))"
printf '  HTTP   %6s MiB at the start, %6s MiB after the fetch\n' \
    "$((before_http >> 10))" "$((after_http >> 10))"
