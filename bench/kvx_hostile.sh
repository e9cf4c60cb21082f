#!/usr/bin/env bash
# Hostile KVX peers against zalvo with Selvane, each attack at the scale that once hurt, on a
# fresh zalvo (release build), each capped in memory and time by bench/kvx_hostile.py:
#  - half-sent frames: 240 connections declaring a 16 MiB frame and sending all but its last
#    byte, before and after their hello (the resident size must grow by less than 256 MiB;
#    a well-behaved peer and HTTP keep being answered);
#  - CONSOLE: 1,000 failed logins with 16 KB user names, one answer's size, then 200 calls
#    on one connection that never reads;
#  - 33,000 failing fetches from one peer, then another peer's fetch of an existing file;
#  - descriptors: zalvo under a limit of 256 descriptors, 600 HTTP and 30 KVX connections
#    held and closed, then a KVX fetch must be answered again.
# Usage: bash bench/kvx_hostile.sh [ATTACK...]   (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
attacks=("$@")
[[ ${#attacks[@]} -gt 0 ]] || attacks=(half-frames console failing-fetches descriptors)

bench_workdir kvx-hostile

site=$work/site
mkdir -p "$site"
mkdir -p "$site/docs" && echo "a small file" > "$site/docs/small.txt"
home=$work/home
bench_home "$home" "$site" Selvane Tovrek
# Tovrek protects the site with a login, so that wrong logins reach the event log.
cat > "$home/plugins/Tovrek/Tovrek.xml" <<XML
<Root><Common><VFCount>0</VFCount><SiteNo>1</SiteNo><User>bench</User><Pass>bench-pass</Pass>
</Common></Root>
XML

# Starts a fresh zalvo (under `prlimit` arguments, if any); sets url and kvx.
start_zalvo() {
    bench_start_zalvo_with_kvx "$home" "$@"
}

echo "machine: $(nproc) cores, $(awk '/MemAvailable/ { print int($2 / 1024) }' /proc/meminfo) MiB available, load $(cut -d' ' -f1-3 /proc/loadavg) (shared with other builds)"
for attack in "${attacks[@]}"; do
    echo "== $attack"
    if [[ $attack == descriptors ]]; then
        start_zalvo prlimit --nofile=256:256
    else
        start_zalvo
    fi
    extra=()
    [[ $attack == descriptors ]] && extra=(--connections 30)
    timeout 600 python3 bench/kvx_hostile.py "$attack" --kvx "$kvx" --pid "$pid" \
        --http "${url}docs/small.txt" --kvx-tool "$build/bin/kvx" --login bench:bench-pass \
        "${extra[@]}"
    if [[ $attack == descriptors ]]; then
        echo "lines about accepting in zalvo's standard error:"
        grep -E "cannot accept|accepting connections again" "$work/zalvo.err" || echo "  (none)"
    fi
    if [[ $attack == half-frames ]]; then
        echo "lines about unfinished frames: $(grep -c 'unfinished frame' "$work/zalvo.err" || true)"
        echo "refused connections logged: $(grep -c 'refused a connection' "$work/zalvo.err" || true)"
    fi
done
