#!/usr/bin/env bash
# Idle keep-alive connections: zalvo (no plugin) and nginx each hold COUNT connections that
# have made one request for a 1 KiB file; prints the resident memory and the descriptors each
# connection costs the server, and whether a new connection is still served.
# Usage: bash bench/idle_connections.sh   (BENCH_IDLE=10000 by default; needs a descriptor
#        limit above it: the hard limit of this shell is used)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_bench_build
count=${BENCH_IDLE:-10000}
ulimit -n "$(ulimit -Hn)"
(( $(ulimit -n) > count + 200 )) || { echo "the descriptor limit $(ulimit -n) is too low for $count" >&2; exit 1; }
cores=$(nproc)
server_cores="$(( cores - 2 ))-$(( cores - 1 ))"

work=$(mktemp -d /tmp/zalvo-idle-XXXXXX)
chmod 755 "$work"
pid=""
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/site"
head -c 1024 /dev/urandom >"$work/site/file.bin"

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# zalvo
bench_home "$work/zalvo" "$work/site"
sed -i "s#<Zalvo>#<Zalvo><MaxConnections>$(( count + 100 ))</MaxConnections><MaxConnectionsPerAddress>$(( count + 100 ))</MaxConnectionsPerAddress>#" "$work/zalvo/Zalvo.xml"
taskset -c "$server_cores" "$build/bin/zalvo" --home "$work/zalvo" >"$work/zalvo.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "http://" "$work/zalvo.out" && break; sleep 0.1; done
port=$(sed -n 's#.*http://127.0.0.1:\([0-9]*\)/.*#\1#p' "$work/zalvo.out" | head -1)
echo "zalvo:  $(python3 bench/idle_client.py "$port" "$pid" "$count" /file.bin)"
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

# nginx, two workers, as it would be run for this
port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 2;
worker_rlimit_nofile $(( count + 200 ));
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections $(( count + 100 )); }
http {
    access_log off;
    keepalive_timeout 300s;
    keepalive_requests 100000;
    server { listen 127.0.0.1:$port; root $work/site; }
}
EOF
taskset -c "$server_cores" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null &
pid=$!
sleep 0.5
# The memory of all its processes: the client measures the master, so sum the workers here.
workers=$(pgrep -P "$pid" | tr '\n' ' ')
rss_of() { local t=0 p; for p in "$@"; do t=$(( t + $(awk '/VmRSS/ { print $2 }' "/proc/$p/status") )); done; echo "$t"; }
before=$(rss_of $workers)
python3 bench/idle_client.py "$port" "$pid" "$count" /file.bin >"$work/nginx.line" &
client=$!
# Measured while the client holds its connections (it waits 0.5 s after opening them).
while kill -0 "$client" 2>/dev/null && ! [[ -s $work/nginx.line ]]; do
    after=$(rss_of $workers)
    sleep 0.2
done
wait "$client"
fds=0
for w in $workers; do fds=$(( fds + $(ls "/proc/$w/fd" 2>/dev/null | wc -l) )); done
echo "nginx:  connections $count workers' rss_before_kib $before rss_held_kib $after" \
     "per_connection_kib $(awk -v a="$after" -v b="$before" -v n="$count" 'BEGIN { printf "%.2f", (a - b) / n }')" \
     "($(sed 's/.*new_request/new_request/' "$work/nginx.line"))"
