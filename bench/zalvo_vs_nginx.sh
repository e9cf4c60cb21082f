#!/usr/bin/env bash
# zalvo against nginx on this machine, in one run:
#  - a 1 KiB file, wrk -t4 -c64 -d10s: zalvo with every built plugin loaded, nginx with
#    worker_processes auto and with 1; requests per second and the ratios;
#  - a 1 GiB file (sparse, in a temporary folder, deleted afterwards): download throughput of
#    one client, zalvo against nginx (auto).
# Usage: bash bench/zalvo_vs_nginx.sh     (installs nginx and wrk, builds the release preset)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
build=$PWD/build/release
duration=${BENCH_DURATION:-10s}

work=$(mktemp -d /tmp/zalvo-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for() {  # url
    for _ in $(seq 100); do
        curl -s -o /dev/null "$1" && return 0
        sleep 0.1
    done
    echo "no answer from $1" >&2
    return 1
}
rps() {  # url -> requests per second
    wrk -t4 -c64 -d"$duration" "$1" | awk '/^Requests\/sec:/ { print $2 }'
}
download() {  # url -> bytes per second, the best of five downloads (single runs vary much)
    local best=0 speed
    for _ in 1 2 3 4 5; do
        speed=$(curl -s -o /dev/null -w '%{speed_download}' "$1")
        speed=${speed%.*}
        (( speed > best )) && best=$speed
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.0f MiB/s", b / 1048576 }'; }

site=$work/site
mkdir -p "$site"
head -c 1024 /dev/urandom > "$site/small.bin"
fallocate -l 1G "$site/large.bin" 2>/dev/null || truncate -s 1G "$site/large.bin"
chmod 644 "$site"/*

# zalvo: a home with every built plugin in a folder of its own. Site 1 is left to plugins
# that take the first site for themselves (a login, say); the files are on site 2.
home=$work/zalvo
mkdir -p "$home/plugins" "$home/first"
ln -s "$build/lib" "$home/lib"
plugins=""
names=()
for folder in "$build"/plugins/*/; do
    name=$(basename "$folder")
    [[ -f "$folder/$name.so" ]] || continue
    cp -R "$folder" "$home/plugins/$name"
    plugins+="<Plugin><Path>plugins/$name/$name.so</Path></Plugin>"
    names+=("$name")
done
cat > "$home/Zalvo.xml" <<XML
<Zalvo><LogFolder>logs</LogFolder>
<Site><Name>First</Name><Port>0</Port><Root>first</Root></Site>
<Site><Name>Bench</Name><Port>0</Port><Root>$site</Root></Site>
$plugins</Zalvo>
XML
"$build/bin/zalvo" --home "$home" > "$work/zalvo.out" 2> "$work/zalvo.err" &
pids+=($!)
for _ in $(seq 100); do
    grep -q '^Bench: ' "$work/zalvo.out" && break
    sleep 0.1
done
zalvo=$(sed -n 's/^Bench: //p' "$work/zalvo.out")
[[ -n $zalvo ]] || { cat "$work/zalvo.err" >&2; exit 1; }
wait_for "${zalvo}small.bin"

start_nginx() {  # workers; sets nginx_url
    local port dir=$work/nginx-$1
    port=$(free_port)
    mkdir -p "$dir/tmp"
    cat > "$dir/nginx.conf" <<CONF
worker_processes $1;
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
    nginx -p "$dir" -c "$dir/nginx.conf" > "$dir/out.log" 2>&1 &
    pids+=($!)
    nginx_url="http://127.0.0.1:$port/"
    wait_for "${nginx_url}small.bin"
}
start_nginx auto
nginx_auto=$nginx_url
start_nginx 1
nginx_one=$nginx_url

echo "machine: $(nproc) cores; zalvo plugins loaded: ${names[*]:-none}"
echo "1 KiB file, wrk -t4 -c64 -d$duration"
z=$(rps "${zalvo}small.bin")
a=$(rps "${nginx_auto}small.bin")
o=$(rps "${nginx_one}small.bin")
printf '  zalvo           %10s req/s\n' "$z"
printf '  nginx auto      %10s req/s   zalvo/nginx auto = %s (goal 0.5)\n' "$a" "$(ratio "$z" "$a")"
printf '  nginx 1 worker  %10s req/s   zalvo/nginx 1    = %s\n' "$o" "$(ratio "$z" "$o")"

echo "1 GiB file, one download"
zl=$(download "${zalvo}large.bin")
al=$(download "${nginx_auto}large.bin")
printf '  zalvo           %10s\n' "$(mib "$zl")"
printf '  nginx auto      %10s   zalvo/nginx = %s (goal 0.9)\n' "$(mib "$al")" "$(ratio "$zl" "$al")"
