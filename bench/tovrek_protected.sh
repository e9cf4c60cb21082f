#!/usr/bin/env bash
# A file inside a folder that Tovrek shares behind its login, against the same file on an open
# site of the same server, in one run: wrk -t4 -c64 on a 1 KiB file, the server and the load
# pinned to separate cores, the two sides interleaved over several rounds; the medians of
# requests per second, their ratio, and the median of the rounds' own ratios, which a change
# of load on the machine between rounds moves less (goal: protected / open >= 0.9).
# Usage: bash bench/tovrek_protected.sh      (installs wrk, builds the release preset)
#   BENCH_ROUNDS=5 BENCH_DURATION=5s BENCH_SERVER_CPUS=0-3 BENCH_CLIENT_CPUS=4-7
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
rounds=${BENCH_ROUNDS:-5}
duration=${BENCH_DURATION:-5s}
server_cpus=${BENCH_SERVER_CPUS:-0-3}
client_cpus=${BENCH_CLIENT_CPUS:-4-7}
[[ -f $build/plugins/Tovrek/Tovrek.so ]] || { echo "Tovrek is not built" >&2; exit 1; }

work=$(mktemp -d /tmp/tovrek-bench-XXXXXX)
pid=
cleanup() {
    if [[ -n $pid ]]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# One home, two sites: Open serves the folder as its root; Tovrek protects Shared and maps
# the same folder into it as "Docs".
home=$work/home
mkdir -p "$home/plugins" "$home/shared-root" "$work/files"
head -c 1024 /dev/urandom > "$work/files/small.bin"
ln -s "$build/lib" "$home/lib"
cp -R "$build/plugins/Tovrek" "$home/plugins/Tovrek"
rm -f "$home/plugins/Tovrek/Tovrek.xml"
cat > "$home/plugins/Tovrek/Tovrek.xml" <<XML
<Root><Common><VFCount>1</VFCount><SiteNo>1</SiteNo><User>bench</User><Pass>bench-pass</Pass>
</Common><VF1><Name>Docs</Name><Path>$work/files</Path><Formatted>Docs</Formatted></VF1></Root>
XML
cat > "$home/Zalvo.xml" <<XML
<Zalvo><LogFolder>logs</LogFolder>
<Site><Name>Open</Name><Port>0</Port><Root>$work/files</Root></Site>
<Site><Name>Shared</Name><Port>0</Port><Root>shared-root</Root></Site>
<Plugin><Path>plugins/Tovrek/Tovrek.so</Path></Plugin></Zalvo>
XML
QT_QPA_PLATFORM=offscreen taskset -c "$server_cpus" "$build/bin/zalvo" --home "$home" \
    > "$work/zalvo.out" 2> "$work/zalvo.err" &
pid=$!
for _ in $(seq 100); do
    grep -q '^Shared: ' "$work/zalvo.out" && break
    sleep 0.1
done
open=$(sed -n 's/^Open: //p' "$work/zalvo.out")small.bin
shared=$(sed -n 's/^Shared: //p' "$work/zalvo.out")Docs/small.bin
[[ $open == http* && $shared == http* ]] || { cat "$work/zalvo.err" >&2; exit 1; }
login="Authorization: Basic $(printf 'bench:bench-pass' | base64)"

# Both answer the same bytes, and the shared one only with the login.
[[ $(curl -s -o /dev/null -w '%{http_code}' "$shared") == 401 ]] || { echo "$shared is not protected" >&2; exit 1; }
cmp -s <(curl -s "$open") "$work/files/small.bin" || { echo "$open gives other bytes" >&2; exit 1; }
cmp -s <(curl -s -H "$login" "$shared") "$work/files/small.bin" || { echo "$shared gives other bytes" >&2; exit 1; }

rps() {  # url [header] -> requests per second
    local args=(-t4 -c64 -d"$duration")
    [[ -n ${2:-} ]] && args+=(-H "$2")
    taskset -c "$client_cpus" wrk "${args[@]}" "$1" | awk '/^Requests\/sec:/ { print $2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "1 KiB file, wrk -t4 -c64 -d$duration, $rounds rounds; server on cores $server_cpus, wrk on $client_cpus"
opens=() protecteds=() ratios=()
for round in $(seq "$rounds"); do
    # Alternate which side goes first, so that neither always runs on a warmer machine.
    if (( round % 2 )); then
        o=$(rps "$open"); p=$(rps "$shared" "$login")
    else
        p=$(rps "$shared" "$login"); o=$(rps "$open")
    fi
    opens+=("$o") protecteds+=("$p") ratios+=("$(ratio "$p" "$o")")
    printf '  round %d: open %10s req/s   protected %10s req/s   %s\n' "$round" "$o" "$p" \
        "${ratios[-1]}"
done
mo=$(median "${opens[@]}")
mp=$(median "${protecteds[@]}")
printf '  median: open %10s req/s   protected %10s req/s   protected/open = %s\n' \
    "$mo" "$mp" "$(ratio "$mp" "$mo")"
printf '  median of the rounds: protected/open = %s (goal 0.9)\n' "$(median "${ratios[@]}")"

kill -TERM "$pid"
wait "$pid" || true
pid=
# Every protected request was counted as a hit of the shared folder.
grep -o '<Hits>[0-9]*</Hits>' "$home/plugins/Tovrek/Tovrek.xml" | sed 's/<[^>]*>//g; s/^/  hits counted: /'
