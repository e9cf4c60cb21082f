#!/usr/bin/env bash
# A file inside a folder that Tovrek shares behind its login, against nginx serving the same
# file open and behind auth_basic with the same kind of password hash (the one Tovrek keeps),
# in one run: wrk on a 1 KiB file with keep-alive, zalvo (its open site too) and nginx
# (sendfile off, its faster setting for small files, as many workers as server cores, with an
# access log) pinned to the machine's top cores and wrk to the cores below them, the
# contenders interleaved over several rounds; medians of requests per second and their ratios
# to nginx's open file (goal: Tovrek's protected file >= 0.85 x nginx's open file); then, per
# request, the server's context switches (from /proc, over a short run) and system calls (a
# separate short run under strace -c -f, whose own speed does not count).
# Usage: bash bench/tovrek_protected.sh      (installs wrk and nginx, builds the bench preset)
#   BENCH_ROUNDS=5 BENCH_DURATION=5s BENCH_SERVER_CPUS=13-14 BENCH_CLIENT_CPUS=9-12
#   BENCH_PERF=FILE also records zalvo's samples (perf record -g, from linux-perf) over a run of
#   each zalvo site, into FILE.open and FILE.protected.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_bench_build
rounds=${BENCH_ROUNDS:-5}
duration=${BENCH_DURATION:-5s}
cores=$(nproc)
(( cores >= 8 )) || { echo "needs at least 8 cores (2 for the servers, 4 for wrk)" >&2; exit 1; }
server_cpus=${BENCH_SERVER_CPUS:-$(( cores - 2 ))-$(( cores - 1 ))}
client_cpus=${BENCH_CLIENT_CPUS:-$(( cores - 6 ))-$(( cores - 3 ))}
server_count=$(taskset -c "$server_cpus" nproc)
client_count=$(taskset -c "$client_cpus" nproc)
[[ -f $build/plugins/Tovrek/Tovrek.so ]] || { echo "Tovrek is not built" >&2; exit 1; }

work=$(mktemp -d /tmp/tovrek-bench-XXXXXX)
chmod 755 "$work"
pid=
nginx_pid=
cleanup() {
    for p in $pid $nginx_pid; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The password hash Tovrek makes (the system's default kind), for both servers.
hash=$(python3 -c 'import ctypes
l = ctypes.CDLL("libcrypt.so.1")
l.crypt_gensalt.restype = ctypes.c_char_p
l.crypt_gensalt.argtypes = [ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p, ctypes.c_int]
l.crypt.restype = ctypes.c_char_p
l.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
print(l.crypt(b"bench-pass", l.crypt_gensalt(None, 0, None, 0)).decode())')

# One home, two sites: Open serves the folder as its root; Tovrek protects Shared and maps
# the same folder into it as "Docs".
home=$work/home
mkdir -p "$home/plugins" "$home/shared-root" "$work/files"
chmod 755 "$work/files"
head -c 1024 /dev/urandom > "$work/files/small.bin"
chmod 644 "$work/files/small.bin"
ln -s "$build/lib" "$home/lib"
cp -R "$build/plugins/Tovrek" "$home/plugins/Tovrek"
rm -f "$home/plugins/Tovrek/Tovrek.xml"
cat > "$home/plugins/Tovrek/Tovrek.xml" <<XML
<Root><Common><VFCount>1</VFCount><SiteNo>1</SiteNo><User>bench</User><Pass>$hash</Pass>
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

# nginx: /small.bin open, /protected/small.bin behind auth_basic with the same hash.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/tmp" "$work/nroot/protected"
cp "$work/files/small.bin" "$work/nroot/small.bin"
cp "$work/files/small.bin" "$work/nroot/protected/small.bin"
chmod -R a+rX "$work/nroot"
echo "bench:$hash" > "$work/nginx/htpasswd"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $server_count;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log $work/nginx/access.log;
    sendfile off;
    keepalive_requests 1000000;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    types { application/octet-stream bin; }
    server {
        listen 127.0.0.1:$port;
        root $work/nroot;
        location /protected/ { auth_basic "Shared"; auth_basic_user_file $work/nginx/htpasswd; }
    }
}
CONF
taskset -c "$server_cpus" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" > "$work/nginx/out.log" 2>&1 &
nginx_pid=$!
nopen="http://127.0.0.1:$port/small.bin"
nprotected="http://127.0.0.1:$port/protected/small.bin"
for _ in $(seq 100); do curl -s -o /dev/null "$nopen" && break; sleep 0.1; done

# All answer the same bytes, and the protected ones only with the login.
for u in "$shared" "$nprotected"; do
    [[ $(curl -s -o /dev/null -w '%{http_code}' "$u") == 401 ]] || { echo "$u is not protected" >&2; exit 1; }
    cmp -s <(curl -s -H "$login" "$u") "$work/files/small.bin" || { echo "$u gives other bytes" >&2; exit 1; }
done
for u in "$open" "$nopen"; do
    cmp -s <(curl -s "$u") "$work/files/small.bin" || { echo "$u gives other bytes" >&2; exit 1; }
done

rps() {  # url [header] -> requests per second
    local args=(-t"$client_count" -c64 -d"$duration")
    [[ -n ${2:-} ]] && args+=(-H "$2")
    taskset -c "$client_cpus" wrk "${args[@]}" "$1" | awk '/^Requests\/sec:/ { print $2 }'
    sleep 1  # nginx works off the password checks still queued before the next run
}

# The threads whose work counts: zalvo's process, or nginx's workers.
server_tasks() {  # pid
    if [[ $(readlink "/proc/$1/exe") == *zalvo ]]; then echo "$1"; else pgrep -P "$1"; fi
}
requests_of() { awk '/ requests in / { print $1 }'; }
per_request() {  # pid url [header] -> "context-switches system-calls" per request
    local args=(-t"$client_count" -c64 -d2s) before after n cs tracers=() p
    [[ -n ${3:-} ]] && args+=(-H "$3")
    before=$(context_switches "$1")
    n=$(taskset -c "$client_cpus" wrk "${args[@]}" "$2" | requests_of)
    after=$(context_switches "$1")
    cs=$(awk -v c=$(( after - before )) -v n="$n" 'BEGIN { printf "%.3f", (n > 0 ? c / n : 0) }')
    for p in $(server_tasks "$1"); do tracers+=(-p "$p"); done
    strace -f -c -o "$work/strace.txt" "${tracers[@]}" 2>/dev/null &
    local tracer=$!
    sleep 1
    n=$(taskset -c "$client_cpus" wrk "${args[@]}" "$2" | requests_of)
    kill -INT "$tracer"
    wait "$tracer" 2>/dev/null || true
    awk -v n="$n" -v cs="$cs" '$NF == "total" { c = ($4 ~ /^[0-9]+$/ ? $4 : $3) }
        END { printf "%s %.2f\n", cs, (n > 0 ? c / n : 0) }' "$work/strace.txt"
    sleep 1
}

echo "1 KiB file, wrk -t$client_count -c64 -d$duration, $rounds rounds interleaved; servers on" \
     "cores $server_cpus, wrk on $client_cpus (the machine is shared with other work)"
zo=() zp=() no=() np=()
for round in $(seq "$rounds"); do
    # Alternate the order, so that no contender always runs on a warmer machine.
    if (( round % 2 )); then
        zo+=("$(rps "$open")"); zp+=("$(rps "$shared" "$login")")
        no+=("$(rps "$nopen")"); np+=("$(rps "$nprotected" "$login")")
    else
        np+=("$(rps "$nprotected" "$login")"); no+=("$(rps "$nopen")")
        zp+=("$(rps "$shared" "$login")"); zo+=("$(rps "$open")")
    fi
    printf '  round %d: zalvo open %9s  Tovrek protected %9s  nginx open %9s  nginx auth_basic %9s req/s\n' \
        "$round" "${zo[-1]}" "${zp[-1]}" "${no[-1]}" "${np[-1]}"
done
mzo=$(median "${zo[@]}") mzp=$(median "${zp[@]}") mno=$(median "${no[@]}") mnp=$(median "${np[@]}")
printf '  medians: zalvo open %s (%s x nginx open)   Tovrek protected %s (%s x nginx open, goal 0.85;' \
    "$mzo" "$(ratio "$mzo" "$mno")" "$mzp" "$(ratio "$mzp" "$mno")"
printf ' %s x nginx auth_basic)\n  nginx open %s   nginx auth_basic %s\n' "$(ratio "$mzp" "$mnp")" "$mno" "$mnp"

read -r cs_zo sc_zo < <(per_request "$pid" "$open")
read -r cs_zp sc_zp < <(per_request "$pid" "$shared" "$login")
read -r cs_no sc_no < <(per_request "$nginx_pid" "$nopen")
printf '  per request (context switches, system calls): zalvo open %s, %s   Tovrek protected %s, %s' \
    "$cs_zo" "$sc_zo" "$cs_zp" "$sc_zp"
printf '   nginx open %s, %s\n' "$cs_no" "$sc_no"
if [[ -n ${BENCH_PERF:-} ]]; then
    # The same sampling rate for both, so that samples per request compare their CPU time.
    for side in open protected; do
        if [[ $side == open ]]; then url=$open header=; else url=$shared header=$login; fi
        perf record -F 2000 -g -o "$BENCH_PERF.$side" -p "$pid" -- sleep 3 2>/dev/null &
        recorder=$!
        n=$(taskset -c "$client_cpus" wrk -t"$client_count" -c64 -d3s ${header:+-H "$header"} "$url" | requests_of)
        wait "$recorder" || true
        echo "  samples of $n requests to the $side site: $BENCH_PERF.$side"
    done
fi

kill -TERM "$pid"
wait "$pid" || true
pid=
# Every protected request was counted as a hit of the shared folder.
grep -o '<Hits>[0-9]*</Hits>' "$home/plugins/Tovrek/Tovrek.xml" | sed 's/<[^>]*>//g; s/^/  hits counted: /'
