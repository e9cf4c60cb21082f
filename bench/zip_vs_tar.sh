#!/usr/bin/env bash
# A folder downloaded as one zip against tar, in one run: a 1 GiB folder (16 files of 48 MiB,
# 256 of 1 MiB and 2048 of 4 KiB in nested folders, random bytes) streamed by zalvo's ?zip
# to curl writing to /dev/null, against `tar -cf - DIR | cat >/dev/null` (through a pipe:
# GNU tar that writes straight to /dev/null skips reading the files), interleaved round by
# round, server and clients on separate cores, the files in the page cache for both. Prints
# each time, the medians, zalvo's speed as a share of tar's, and the most memory zalvo held
# above its idle size while it streamed (VmRSS sampled every 20 ms, and VmHWM).
# Then the zip64 check: a sparse file of 4.5 GiB and a small file after it, streamed and read
# back by Python's zipfile (the small file lies past 4 GiB).
# Usage: bash bench/zip_vs_tar.sh     (builds the release preset)
#   BENCH_RUNS=5, BENCH_SERVER_CORE=14, BENCH_CLIENT_CORE=13, BENCH_DIR=a folder to work in
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
runs=${BENCH_RUNS:-5}
server_core=${BENCH_SERVER_CORE:-14}
client_core=${BENCH_CLIENT_CORE:-13}

work=$(mktemp -d "${BENCH_DIR:-$PWD/build}/zip-bench-XXXXXX")
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
data=$work/site/data
mkdir -p "$data/big" "$data/mid" "$data/small"
for i in $(seq 1 16); do head -c $((48 * 1024 * 1024)) /dev/urandom >"$data/big/b$i.bin"; done
for i in $(seq 1 256); do head -c $((1024 * 1024)) /dev/urandom >"$data/mid/m$i.bin"; done
for d in $(seq 1 32); do
    mkdir -p "$data/small/s$d"
    for i in $(seq 1 64); do head -c 4096 /dev/urandom >"$data/small/s$d/f$i.bin"; done
done
bytes=$(du -sb "$data" | cut -f1)

bench_home "$work/home" "$work/site"
taskset -c "$server_core" "$build/bin/zalvo" --home "$work/home" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
for _ in $(seq 1 100); do grep -q '^Bench: ' "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^Bench: //p' "$work/out.txt")
[[ -n $url ]] || { cat "$work/err.txt"; exit 1; }

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
# Warm the page cache for both.
tar -cf - -C "$work/site" data | cat >/dev/null
curl -sf "${url}data/?zip" -o /dev/null
idle=$(rss_kib)

now_ns() { date +%s%N; }
zip_times=() tar_times=() peak=0
for ((r = 1; r <= runs; r++)); do
    start=$(now_ns)
    taskset -c "$client_core" curl -sf "${url}data/?zip" -o /dev/null &
    client=$!
    while kill -0 "$client" 2>/dev/null; do
        rss=$(rss_kib)
        ((rss > peak)) && peak=$rss
        sleep 0.02
    done
    wait "$client"
    zip_times+=($(($(now_ns) - start)))
    start=$(now_ns)
    taskset -c "$client_core" bash -c 'tar -cf - -C "$1" data | cat >/dev/null' _ "$work/site"
    tar_times+=($(($(now_ns) - start)))
    echo "round $r: zip $((zip_times[-1] / 1000000)) ms, tar $((tar_times[-1] / 1000000)) ms"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
zip_ms=$(($(median "${zip_times[@]}") / 1000000))
tar_ms=$(($(median "${tar_times[@]}") / 1000000))
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
echo "folder: $((bytes / 1048576)) MiB in $(find "$data" -type f | wc -l) files"
echo "median: zip $zip_ms ms ($((bytes * 1000 / zip_ms / 1048576)) MiB/s), tar $tar_ms ms ($((bytes * 1000 / tar_ms / 1048576)) MiB/s)"
awk -v z="$zip_ms" -v t="$tar_ms" 'BEGIN {printf "zip speed / tar speed: %.2f (goal >= 0.80)\n", t / z}'
echo "zalvo memory: idle $((idle / 1024)) MiB, most while streaming $((peak / 1024)) MiB, above idle $(((peak - idle) / 1024)) MiB (goal < 16); VmHWM $((hwm / 1024)) MiB"

# zip64: past 4 GiB of entries and offsets.
rm -rf "$data"
mkdir -p "$work/site/huge"
truncate -s 4608M "$work/site/huge/a-sparse.bin"
echo "after the large file" >"$work/site/huge/z-after.txt"
curl -sf "${url}huge/?zip" -o "$work/huge.zip"
python3 - "$work/huge.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    sizes = {i.filename: i.file_size for i in z.infolist()}
    assert sizes["a-sparse.bin"] == 4608 * 1024 * 1024, sizes
    assert z.read("z-after.txt") == b"after the large file\n"
    print("zip64: %d entries, %.1f GiB archive, the entry past 4 GiB reads back" %
          (len(sizes), sum(sizes.values()) / 2**30))
PY
