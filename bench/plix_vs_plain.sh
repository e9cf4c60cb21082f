#!/usr/bin/env bash
# A 1 KiB file served from a package of 10,000 entries against the same file served plainly,
# by one zalvo with PLIX loaded, in one run:
#  - requests per second, wrk -t2 -c32, rounds of BENCH_DURATION (default 5s), the package
#    and the plain file interleaved, BENCH_ROUNDS rounds (default 5); medians and the ratio
#    (goal 0.5);
#  - the package's listing page: requests per second and the time per listing.
# zalvo runs on cores 0-3 and wrk on cores 4-7 (taskset).
# Usage: bash bench/plix_vs_plain.sh     (installs wrk, builds the release preset)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
duration=${BENCH_DURATION:-5s}
rounds=${BENCH_ROUNDS:-5}
server_cores=0-3
client_cores=4-7

work=$(mktemp -d /tmp/plix-bench-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

rps() {  # url -> requests per second
    taskset -c "$client_cores" wrk -t2 -c32 -d"$duration" "$1" | awk '/^Requests\/sec:/ { print $2 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# The site: plain/ with 10,000 files of 1 KiB, and big.plix made of them with the plix tool.
site=$work/site
mkdir -p "$site/plain"
(
    cd "$site/plain"
    for k in $(seq -f '%05g' 1 10000); do
        head -c 1024 /dev/urandom > "f$k.txt"
    done
    "$build/bin/plix" create ../big.plix --title "10,000 files" f*.txt
)

home=$work/home
bench_home "$home" "$site" PLIX
taskset -c "$server_cores" "$build/bin/zalvo" --home "$home" > "$work/zalvo.out" 2> "$work/zalvo.err" &
pids+=($!)
for _ in $(seq 100); do
    grep -q '^Bench: ' "$work/zalvo.out" && break
    sleep 0.1
done
url=$(sed -n 's/^Bench: //p' "$work/zalvo.out")
[[ -n $url ]] || { cat "$work/zalvo.err" >&2; exit 1; }
cmp <(curl -s "${url}big.plix/f05000.txt") "$site/plain/f05000.txt" || { echo "the packaged file differs" >&2; exit 1; }

packaged=() plain=() listing=()
for round in $(seq "$rounds"); do
    packaged+=("$(rps "${url}big.plix/f05000.txt")")
    plain+=("$(rps "${url}plain/f05000.txt")")
    listing+=("$(rps "${url}big.plix/")")
    echo "round $round: packaged ${packaged[-1]}  plain ${plain[-1]}  listing ${listing[-1]} req/s"
done
p=$(median "${packaged[@]}")
f=$(median "${plain[@]}")
l=$(median "${listing[@]}")
echo "machine: $(nproc) cores; zalvo on cores $server_cores, wrk -t2 -c32 -d$duration on cores $client_cores; medians of $rounds rounds"
printf '  1 KiB file from the package   %10s req/s\n' "$p"
printf '  1 KiB file served plainly     %10s req/s   packaged/plain = %s (goal 0.5)\n' "$f" "$(ratio "$p" "$f")"
printf '  listing of 10,000 entries     %10s req/s   %s ms a listing (%s bytes)\n' "$l" \
    "$(awk -v r="$l" 'BEGIN { printf "%.2f", (r > 0 ? 1000 / r : 0) }')" \
    "$(curl -s "${url}big.plix/" | wc -c)"
