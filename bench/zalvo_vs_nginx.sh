#!/usr/bin/env bash
# zalvo against nginx on this machine, in one run, on a 1 KiB file with keep-alive:
#  - zalvo with Morvit loaded, zalvo with no plugin, nginx (as many workers as server cores);
#  - server pinned to 2 cores, then to every core the client does not use (taskset), the
#    client (wrk) pinned to cores of its own;
#  - 64 and 1,024 connections; the three servers interleaved round by round;
#  - medians of the rounds: requests per second, p99 latency, errors, and the ratios to nginx.
# Then the download of a 1 GiB file (sparse), zalvo against nginx.
# Usage: bash bench/zalvo_vs_nginx.sh   (BENCH_DURATION=5s BENCH_ROUNDS=3 by default;
#        installs nginx and wrk, builds the release preset)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
cmake --preset release >/dev/null
cmake --build --preset release -j"${BENCH_BUILD_JOBS:-4}" >/dev/null
build=$PWD/build/release
duration=${BENCH_DURATION:-5s}
rounds=${BENCH_ROUNDS:-3}

cores=$(nproc)
(( cores >= 4 )) || { echo "needs at least 4 cores (2 for the server, 2 for wrk)" >&2; exit 1; }
client_cores=$(( cores >= 12 ? 4 : 2 ))
client_set="$(( cores - client_cores ))-$(( cores - 1 ))"
all_server=$(( cores - client_cores ))

work=$(mktemp -d /tmp/zalvo-bench-XXXXXX)
chmod 755 "$work"
pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for() {  # url
    for _ in $(seq 100); do
        curl -s --noproxy '*' -o /dev/null "$1" && return 0
        sleep 0.1
    done
    echo "no answer from $1" >&2
    return 1
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# One wrk run: "requests-per-second p99-in-ms errors".
measure() {  # url connections
    local out
    out=$(taskset -c "$client_set" wrk -t"$client_cores" -c"$2" -d"$duration" --latency "$1")
    awk '
        /^Requests\/sec:/ { rps = $2 }
        /^ +99%/ { v = $2; if (v ~ /us$/) p = v / 1000; else if (v ~ /ms$/) p = v + 0; else if (v ~ /s$/) p = v * 1000; }
        /Socket errors/ { gsub(/,/, ""); e += $4 + $6 + $8 + $10 }
        /Non-2xx/ { e += $5 }
        END { printf "%s %.2f %d\n", rps, p, e }' <<<"$out"
}

site=$work/site
mkdir -p "$site"
head -c 1024 /dev/urandom > "$site/small.bin"
fallocate -l 1G "$site/large.bin" 2>/dev/null || truncate -s 1G "$site/large.bin"
chmod 644 "$site"/*

make_home() {  # folder, plugin names...
    local home=$1 plugins=""
    shift
    mkdir -p "$home/plugins" "$home/first"
    for name in "$@"; do
        cp -R "$build/plugins/$name" "$home/plugins/$name"
        plugins+="<Plugin><Path>plugins/$name/$name.so</Path></Plugin>"
    done
    cat > "$home/Zalvo.xml" <<XML
<Zalvo><LogFolder>logs</LogFolder>
<Site><Name>Bench</Name><Port>0</Port><Root>$site</Root></Site>
$plugins</Zalvo>
XML
}
morvit=()
[[ -f $build/plugins/Morvit/Morvit.so ]] && morvit=(Morvit)
make_home "$work/zalvo-morvit" "${morvit[@]}"
make_home "$work/zalvo-none"

start_zalvo() {  # home cpus -> url on stdout
    local home=$1
    taskset -c "$2" "$build/bin/zalvo" --home "$home" > "$home/out" 2> "$home/err" &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q '^Bench: ' "$home/out" && break
        sleep 0.1
    done
    sed -n 's/^Bench: //p' "$home/out"
}
start_nginx() {  # workers cpus -> url on stdout
    local port dir=$work/nginx-$1
    port=$(free_port)
    mkdir -p "$dir/tmp"
    cat > "$dir/nginx.conf" <<CONF
worker_processes $1;
worker_rlimit_nofile 8192;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
    access_log $dir/access.log;
    sendfile on;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    types { application/octet-stream bin; }
    server { listen 127.0.0.1:$port; root $site; }
}
CONF
    taskset -c "$2" nginx -p "$dir" -c "$dir/nginx.conf" > "$dir/out.log" 2>&1 &
    pids+=($!)
    echo "http://127.0.0.1:$port/"
}

ulimit -n "$(ulimit -Hn)"
echo "machine: $cores cores; wrk on cores $client_set (-t$client_cores); $rounds rounds of $duration each, interleaved"
printf '%-6s %-5s %-14s %12s %9s %7s %9s %9s\n' cores conns server req/s p99-ms errors "x nginx" "p99 x"
for server_cores in 2 "$all_server"; do
    cpus="0-$(( server_cores - 1 ))"
    zm=$(start_zalvo "$work/zalvo-morvit" "$cpus")
    zn=$(start_zalvo "$work/zalvo-none" "$cpus")
    ng=$(start_nginx "$server_cores" "$cpus")
    for url in "$zm" "$zn" "$ng"; do wait_for "${url}small.bin"; done
    for conns in 64 1024; do
        declare -A rps=() p99=() errs=()
        for _ in $(seq "$rounds"); do
            for name in morvit none nginx; do
                case $name in morvit) url=$zm ;; none) url=$zn ;; nginx) url=$ng ;; esac
                read -r r p e < <(measure "${url}small.bin" "$conns")
                rps[$name]+="$r "
                p99[$name]+="$p "
                errs[$name]+="$e "
            done
        done
        n_rps=$(tr ' ' '\n' <<<"${rps[nginx]}" | grep . | median)
        n_p99=$(tr ' ' '\n' <<<"${p99[nginx]}" | grep . | median)
        for name in morvit none nginx; do
            r=$(tr ' ' '\n' <<<"${rps[$name]}" | grep . | median)
            p=$(tr ' ' '\n' <<<"${p99[$name]}" | grep . | median)
            e=$(tr ' ' '\n' <<<"${errs[$name]}" | grep . | awk '{ s += $1 } END { print s }')
            label="zalvo+Morvit"
            [[ $name == none ]] && label="zalvo"
            [[ $name == nginx ]] && label="nginx"
            printf '%-6s %-5s %-14s %12.0f %9.2f %7d %9s %9s\n' "$server_cores" "$conns" "$label" \
                "$r" "$p" "$e" "$(ratio "$r" "$n_rps")" "$(ratio "$p" "$n_p99")"
        done
        unset rps p99 errs
    done
    stop_all
done

echo "1 GiB file, one download (best of three), server on $all_server cores"
cpus="0-$(( all_server - 1 ))"
zn=$(start_zalvo "$work/zalvo-none" "$cpus")
ng=$(start_nginx "$all_server" "$cpus")
wait_for "${zn}small.bin"
wait_for "${ng}small.bin"
download() {
    local best=0 speed
    for _ in 1 2 3; do
        speed=$(taskset -c "$client_set" curl -s --noproxy '*' -o /dev/null -w '%{speed_download}' "$1")
        speed=${speed%.*}
        (( speed > best )) && best=$speed
    done
    echo "$best"
}
zl=$(download "${zn}large.bin")
nl=$(download "${ng}large.bin")
printf '  zalvo %6.0f MiB/s   nginx %6.0f MiB/s   ratio %s\n' "$(( zl / 1048576 ))" "$(( nl / 1048576 ))" "$(ratio "$zl" "$nl")"
