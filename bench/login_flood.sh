#!/usr/bin/env bash
# Wrong logins from 2,000 loopback addresses (5 each) against a folder that Tovrek keeps behind
# its login (a salted hash), while a user whose login was verified before keeps asking for a
# file there and another client asks for a file of an open site (bench/login_flood.py does the
# clients and prints p50/p99 of both, quiet and under the flood), with the server's default
# budget for password checks. Goal: the cached user's p99 under the flood stays below 100 ms.
# The flood is cut after BENCH_DURATION seconds: at the budget's pace of checks the whole
# flood (10,000 checks) takes a few minutes.
# Usage: bash bench/login_flood.sh      (builds the release preset)
#   BENCH_ADDRESSES=2000 BENCH_CONNECTIONS=256 BENCH_DURATION=60
#   BENCH_SERVER_CPUS=6-9 BENCH_CLIENT_CPUS=10-13 BENCH_PROBER_CPUS=14
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
addresses=${BENCH_ADDRESSES:-2000}
connections=${BENCH_CONNECTIONS:-256}
duration=${BENCH_DURATION:-60}
server_cpus=${BENCH_SERVER_CPUS:-6-9}
client_cpus=${BENCH_CLIENT_CPUS:-10-13}
prober_cpus=${BENCH_PROBER_CPUS:-14}
[[ -f $build/plugins/Tovrek/Tovrek.so ]] || { echo "Tovrek is not built" >&2; exit 1; }

bench_workdir login-flood

stage() {  # name extra-settings
    local home=$work/$1
    mkdir -p "$home/plugins" "$home/shared-root" "$work/files"
    head -c 1024 /dev/urandom > "$work/files/small.bin"
    ln -sfn "$build/lib" "$home/lib"
    cp -R "$build/plugins/Tovrek" "$home/plugins/Tovrek"
    rm -f "$home/plugins/Tovrek/Tovrek.xml"
    # A clear password here is hashed by Tovrek with the library's default method.
    cat > "$home/plugins/Tovrek/Tovrek.xml" <<XML
<Root><Common><VFCount>1</VFCount><SiteNo>1</SiteNo><User>bench</User><Pass>bench-pass</Pass>
</Common><VF1><Name>Docs</Name><Path>$work/files</Path><Formatted>Docs</Formatted></VF1></Root>
XML
    cat > "$home/Zalvo.xml" <<XML
<Zalvo><LogFolder>logs</LogFolder>$2
<Site><Name>Open</Name><Port>0</Port><Root>$work/files</Root></Site>
<Site><Name>Shared</Name><Port>0</Port><Root>shared-root</Root></Site>
<Plugin><Path>plugins/Tovrek/Tovrek.so</Path></Plugin></Zalvo>
XML
    QT_QPA_PLATFORM=offscreen taskset -c "$server_cpus" "$build/bin/zalvo" --home "$home" \
        > "$home/zalvo.out" 2> "$home/zalvo.err" &
    pid=$!
    for _ in $(seq 100); do
        grep -q '^Shared: ' "$home/zalvo.out" && break
        sleep 0.1
    done
    local open shared
    open=$(sed -n 's/^Open: //p' "$home/zalvo.out")small.bin
    shared=$(sed -n 's/^Shared: //p' "$home/zalvo.out")Docs/small.bin
    [[ $open == http* && $shared == http* ]] || { cat "$home/zalvo.err" >&2; exit 1; }
    echo "== $1: server on cores $server_cpus, attackers on $client_cpus, probers on $prober_cpus"
    taskset -c "$client_cpus" python3 bench/login_flood.py "$shared" "$open" bench:bench-pass \
        --addresses "$addresses" --connections "$connections" --duration "$duration" \
        --prober-cpus "$prober_cpus"
    echo "  server: $(ps -o rss= -p "$pid" | awk '{ printf "%.0f MiB resident", $1 / 1024 }')"
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    grep -c 'faster than their passwords' "$home/logs/Event.log" |
        sed 's/^/  event lines about refused logins: /' || true
}

stage budget ""
