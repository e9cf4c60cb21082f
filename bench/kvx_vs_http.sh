#!/usr/bin/env bash
# A 256 MiB file fetched through KVX (kvx fetch, through Selvane) against the same file
# fetched by HTTP (curl) from the same zalvo, in one run:
#  - throughput and server CPU: BENCH_ROUNDS rounds (default 5), KVX and HTTP interleaved;
#    medians of MiB/s and of zalvo's CPU time per MiB (all its threads, from schedstat), and
#    the ratios KVX/HTTP (CPU per MiB: goal 1.2 at most);
#  - system calls of zalvo for one fetch of each (when strace is installed);
#  - memory: the peak resident size of zalvo while one slow reader (BENCH_SLOW_RATE bytes a
#    second, default 32 MiB) takes the file by KVX, against the same for HTTP, each on a
#    fresh zalvo.
# zalvo runs on two of the machine's top cores, the clients on the two above them (taskset;
# the lower cores are where builds run).
# Usage: bash bench/kvx_vs_http.sh     (builds the release preset)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
rounds=${BENCH_ROUNDS:-5}
slow_rate=${BENCH_SLOW_RATE:-33554432}
cores=$(nproc)
server_cores=$((cores - 4))-$((cores - 3))
client_cores=$((cores - 2))-$((cores - 1))
size_mib=256

bench_workdir kvx-bench

now() { date +%s.%N; }
mib_per_s() { awk -v s="$1" -v e="$2" -v m="$size_mib" 'BEGIN { printf "%.0f", m / (e - s) }'; }

site=$work/site
mkdir -p "$site"
head -c $((size_mib << 20)) /dev/urandom > "$site/big.bin"

home=$work/home
bench_home "$home" "$site" Selvane

# Starts a fresh zalvo; sets url and kvx (its node's HOST:PORT).
start_zalvo() {
    bench_start_zalvo_with_kvx "$home" taskset -c "$server_cores"
}
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"; }
# CPU time of zalvo's threads so far, in nanoseconds.
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f", s }'; }
cpu_us_per_mib() { awk -v a="$1" -v b="$2" -v m="$size_mib" 'BEGIN { printf "%.0f", (b - a) / 1000 / m }'; }

start_zalvo
cmp <(taskset -c "$client_cores" "$build/bin/kvx" fetch "$kvx" /big.bin) "$site/big.bin" ||
    { echo "the file fetched through KVX differs" >&2; exit 1; }

kvx_rates=() http_rates=() kvx_cpu=() http_cpu=()
for round in $(seq "$rounds"); do
    start=$(now) cpu=$(cpu_ns)
    taskset -c "$client_cores" "$build/bin/kvx" fetch "$kvx" /big.bin > /dev/null
    kvx_rates+=("$(mib_per_s "$start" "$(now)")")
    kvx_cpu+=("$(cpu_us_per_mib "$cpu" "$(cpu_ns)")")
    start=$(now) cpu=$(cpu_ns)
    taskset -c "$client_cores" curl -s -o /dev/null "${url}big.bin"
    http_rates+=("$(mib_per_s "$start" "$(now)")")
    http_cpu+=("$(cpu_us_per_mib "$cpu" "$(cpu_ns)")")
    echo "round $round: KVX ${kvx_rates[-1]} MiB/s, ${kvx_cpu[-1]} us CPU/MiB  HTTP ${http_rates[-1]} MiB/s, ${http_cpu[-1]} us CPU/MiB"
done

# zalvo's system calls for one fetch of each.
syscalls=()
if command -v strace > /dev/null; then
    for client in kvx http; do
        strace -f -c -o "$work/strace-$client.txt" -p "$pid" 2> /dev/null &
        strace_pid=$!
        sleep 0.5
        if [[ $client == kvx ]]; then
            taskset -c "$client_cores" "$build/bin/kvx" fetch "$kvx" /big.bin > /dev/null
        else
            taskset -c "$client_cores" curl -s -o /dev/null "${url}big.bin"
        fi
        kill -INT "$strace_pid" 2> /dev/null || true
        wait "$strace_pid" 2> /dev/null || true
        syscalls+=("$client: $(awk '$NF ~ /^(read|pread64|write|writev|sendmsg|sendto|poll|ppoll|epoll_wait|recvfrom)$/ { printf "%s %s  ", $NF, $4 }' "$work/strace-$client.txt")")
    done
fi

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
kc=$(median "${kvx_cpu[@]}")
hc=$(median "${http_cpu[@]}")
echo "machine: $(nproc) cores; zalvo on cores $server_cores, clients on cores $client_cores; a $size_mib MiB file, medians of $rounds rounds"
printf '  through KVX (kvx fetch)   %6s MiB/s\n' "$k"
printf '  by HTTP (curl)            %6s MiB/s   KVX/HTTP = %s (goal 0.5)\n' "$h" "$(ratio "$k" "$h")"
echo "zalvo's CPU time per MiB sent:"
printf '  through KVX               %6s us\n' "$kc"
printf '  by HTTP                   %6s us   KVX/HTTP = %s (goal 1.2 at most)\n' "$hc" "$(ratio "$kc" "$hc")"
for line in "${syscalls[@]}"; do
    echo "  system calls of zalvo for one fetch, $line"
done
echo "peak resident size of zalvo, a slow reader taking $((slow_rate >> 20)) MiB/s:"
printf '  KVX    %6s MiB at the start, %6s MiB after the fetch\n' \
    "$((before_kvx >> 10))" "$((after_kvx >> 10))"
printf '  HTTP   %6s MiB at the start, %6s MiB after the fetch\n' \
    "$((before_http >> 10))" "$((after_http >> 10))"
