#!/usr/bin/env bash
# zalvo against nginx on this machine, in one run, on a 1 KiB file with keep-alive:
#  - zalvo with Morvit loaded (a table of 100 entries, none of which matches the file), zalvo
#    with no plugin, and nginx both with sendfile off and on (as many workers as server
#    cores, with an access log as zalvo keeps one); each zalvo is compared with the faster
#    nginx of the two for that case, and the script says which one that was;
#  - servers pinned to the machine's top cores, wrk to the cores below them (lower cores are
#    where builds run): BENCH_SERVER_CPUS, BENCH_CLIENT_CPUS;
#  - 64 and 1,024 connections; the contenders interleaved round by round; medians of the
#    rounds: requests per second, p99 latency, errors, ratios to the best nginx;
#  - per request: the server's context switches (from /proc, in a measured round) and its
#    system calls (a separate short run under strace -c -f, whose own speed does not count).
# Then, unless BENCH_DOWNLOADS=0, downloads of a 1 GiB file, zalvo and nginx interleaved:
# medians of the speed and of the server's CPU time for one download.
# Usage: bash bench/zalvo_vs_nginx.sh   (BENCH_DURATION=5s BENCH_ROUNDS=5 by default;
#        installs nginx, wrk and strace, builds the bench preset)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_bench_build
duration=${BENCH_DURATION:-5s}
rounds=${BENCH_ROUNDS:-5}
downloads=${BENCH_DOWNLOADS:-5}

cores=$(nproc)
(( cores >= 8 )) || { echo "needs at least 8 cores (2 for the servers, 4 for wrk)" >&2; exit 1; }
server_cpus=${BENCH_SERVER_CPUS:-$(( cores - 2 ))-$(( cores - 1 ))}
client_cpus=${BENCH_CLIENT_CPUS:-$(( cores - 6 ))-$(( cores - 3 ))}
count_cpus() { taskset -c "$1" nproc; }
server_count=$(count_cpus "$server_cpus")
client_count=$(count_cpus "$client_cpus")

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
med() { tr ' ' '\n' <<<"$1" | grep . | median; }

# The threads whose work counts: zalvo's process, or nginx's workers.
server_tasks() {  # pid
    if [[ -d /proc/$1/task ]] && [[ $(readlink "/proc/$1/exe") == *zalvo ]]; then
        echo "$1"
    else
        pgrep -P "$1"
    fi
}
# One wrk run: "requests-per-second p99-in-ms errors requests context-switches-per-request".
measure() {  # url connections pid [duration]
    local out before after
    before=$(context_switches "$3")
    out=$(taskset -c "$client_cpus" wrk -t"$client_count" -c"$2" -d"${4:-$duration}" --latency "$1")
    after=$(context_switches "$3")
    awk -v cs=$(( after - before )) '
        /^Requests\/sec:/ { rps = $2 }
        / requests in / { n = $1 }
        /^ +99%/ { v = $2; if (v ~ /us$/) p = v / 1000; else if (v ~ /ms$/) p = v + 0; else if (v ~ /s$/) p = v * 1000; }
        /Socket errors/ { gsub(/,/, ""); e += $4 + $6 + $8 + $10 }
        /Non-2xx/ { e += $5 }
        END { printf "%s %.2f %d %d %.3f\n", rps, p, e, n, (n > 0 ? cs / n : 0) }' <<<"$out"
}
# System calls per request: a short wrk run with strace counting every thread of the server.
syscalls_per_request() {  # url pid
    local args=() p out n
    for p in $(server_tasks "$2"); do args+=(-p "$p"); done
    strace -f -c -o "$work/strace.txt" "${args[@]}" 2>/dev/null &
    local tracer=$!
    sleep 1
    out=$(taskset -c "$client_cpus" wrk -t"$client_count" -c64 -d2s "$1")
    kill -INT "$tracer"
    wait "$tracer" 2>/dev/null || true
    n=$(awk '/ requests in / { print $1 }' <<<"$out")
    awk -v n="$n" '$NF == "total" { c = ($4 ~ /^[0-9]+$/ ? $4 : $3) } END { printf "%.2f", (n > 0 ? c / n : 0) }' \
        "$work/strace.txt"
}

site=$work/site
mkdir -p "$site"
head -c 1024 /dev/urandom > "$site/small.bin"
chmod 644 "$site"/*

make_home() {  # folder, plugin names...
    local home=$1 plugins=""
    shift
    mkdir -p "$home/plugins"
    for name in "$@"; do
        cp -R "$build/plugins/$name" "$home/plugins/$name"
        plugins+="<Plugin><Path>plugins/$name/$name.so</Path></Plugin>"
    done
    cat > "$home/Zalvo.xml" <<XML
<Zalvo><LogFolder>logs</LogFolder><MaxConnectionsPerAddress>4096</MaxConnectionsPerAddress>
<Site><Name>Bench</Name><Port>0</Port><Root>$site</Root></Site>
$plugins</Zalvo>
XML
}
[[ -f $build/plugins/Morvit/Morvit.so ]] || { echo "Morvit is not built" >&2; exit 1; }
make_home "$work/zalvo-morvit" Morvit
{
    echo "<Morvit>"
    for k in $(seq -w 1 100); do
        echo "<Entry><From>\\docs\\page0$k.htm</From><To>\\new\\page0$k.htm</To></Entry>"
    done
    echo "</Morvit>"
} > "$work/zalvo-morvit/plugins/Morvit/Morvit.xml"
make_home "$work/zalvo-none"

# Each sets $url and $pid (so they run in this shell, never in a subshell that would lose
# them).
start_zalvo() {  # home
    local home=$1
    : > "$home/out"
    taskset -c "$server_cpus" "$build/bin/zalvo" --home "$home" > "$home/out" 2> "$home/err" &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do
        grep -q '^Bench: ' "$home/out" && break
        sleep 0.1
    done
    url=$(sed -n 's/^Bench: //p' "$home/out")
}
start_nginx() {  # sendfile on|off
    local port dir=$work/nginx-$1
    port=$(free_port)
    mkdir -p "$dir/tmp"
    cat > "$dir/nginx.conf" <<CONF
worker_processes $server_count;
worker_rlimit_nofile 8192;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
    access_log $dir/access.log;
    sendfile $1;
    keepalive_requests 1000000;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    types { application/octet-stream bin; }
    server { listen 127.0.0.1:$port; root $site; }
}
CONF
    taskset -c "$server_cpus" nginx -p "$dir" -c "$dir/nginx.conf" > "$dir/out.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    url="http://127.0.0.1:$port/"
}

ulimit -n "$(ulimit -Hn)"
echo "machine: $cores cores, shared with other work; servers on cores $server_cpus, wrk on" \
     "$client_cpus (-t$client_count); $rounds rounds of $duration each, interleaved; medians"
names=(morvit none nginx-off nginx-on)
declare -A url_of pid_of label_of
label_of=([morvit]="zalvo+Morvit" [none]="zalvo" [nginx-off]="nginx sendfile off" [nginx-on]="nginx sendfile on")
start_zalvo "$work/zalvo-morvit"; url_of[morvit]=$url; pid_of[morvit]=$pid
start_zalvo "$work/zalvo-none"; url_of[none]=$url; pid_of[none]=$pid
start_nginx off; url_of[nginx-off]=$url; pid_of[nginx-off]=$pid
start_nginx on; url_of[nginx-on]=$url; pid_of[nginx-on]=$pid
for name in "${names[@]}"; do wait_for "${url_of[$name]}small.bin"; done
# Morvit really runs: its table holds 100 entries, and the file is served as it is.
[[ $(grep -c '<Entry>' "$work/zalvo-morvit/plugins/Morvit/Morvit.xml") == 100 ]]

declare -A calls
for name in "${names[@]}"; do
    calls[$name]=$(syscalls_per_request "${url_of[$name]}small.bin" "${pid_of[$name]}")
done

printf '%-5s %-19s %10s %8s %7s %8s %8s %8s %8s\n' conns server req/s p99-ms errors "x nginx" "p99 x" "sysc/req" "cs/req"
for conns in 64 1024; do
    declare -A rps=() p99=() errs=() cs=()
    for _ in $(seq "$rounds"); do
        for name in "${names[@]}"; do
            read -r r p e n c < <(measure "${url_of[$name]}small.bin" "$conns" "${pid_of[$name]}")
            rps[$name]+="$r "
            p99[$name]+="$p "
            errs[$name]+="$e "
            cs[$name]+="$c "
        done
    done
    best=nginx-off
    (( $(awk -v a="$(med "${rps[nginx-on]}")" -v b="$(med "${rps[nginx-off]}")" 'BEGIN { print (a > b) }') )) && best=nginx-on
    n_rps=$(med "${rps[$best]}")
    n_p99=$(med "${p99[$best]}")
    for name in "${names[@]}"; do
        r=$(med "${rps[$name]}")
        p=$(med "${p99[$name]}")
        e=$(tr ' ' '\n' <<<"${errs[$name]}" | grep . | awk '{ s += $1 } END { print s }')
        printf '%-5s %-19s %10.0f %8.2f %7d %8s %8s %8s %8s\n' "$conns" "${label_of[$name]}" \
            "$r" "$p" "$e" "$(ratio "$r" "$n_rps")" "$(ratio "$p" "$n_p99")" "${calls[$name]}" \
            "$(med "${cs[$name]}")"
    done
    echo "      (ratios to ${label_of[$best]}, the faster nginx at $conns connections;" \
         "system calls per request at 64 connections)"
    unset rps p99 errs cs
done
stop_all

(( downloads > 0 )) || exit 0
# Real bytes: pages of zeros (a sparse or preallocated file) are cheaper to send than data.
head -c 1G /dev/urandom > "$site/large.bin"
chmod 644 "$site/large.bin"
echo "1 GiB file: $downloads downloads from each, interleaved, server on cores $server_cpus"
start_zalvo "$work/zalvo-none"; zn=$url; zalvo_pid=$pid
start_nginx on; ng=$url; nginx_pid=$pid
wait_for "${zn}small.bin"
wait_for "${ng}small.bin"
# CPU time (ms) of a server so far: zalvo's threads, or nginx's master and workers.
cpu_ms() {  # pid
    local total=0 p
    for p in "$1" $(pgrep -P "$1"); do
        total=$(( total + $(awk '{ print $14 + $15 }' "/proc/$p/stat") ))
    done
    echo $(( total * 1000 / $(getconf CLK_TCK) ))
}
# One download: "MiB/s server-cpu-ms".
download() {  # url pid
    local before speed
    before=$(cpu_ms "$2")
    speed=$(taskset -c "$client_cpus" curl -s --noproxy '*' -o /dev/null -w '%{speed_download}' "$1")
    echo "$(( ${speed%.*} / 1048576 )) $(( $(cpu_ms "$2") - before ))"
}
download "${zn}large.bin" "$zalvo_pid" > /dev/null  # the file into the page cache
zs="" zc="" ns="" nc=""
for _ in $(seq "$downloads"); do
    read -r s c < <(download "${zn}large.bin" "$zalvo_pid"); zs+="$s "; zc+="$c "
    read -r s c < <(download "${ng}large.bin" "$nginx_pid"); ns+="$s "; nc+="$c "
done
printf '  zalvo %6.0f MiB/s, %4.0f ms of CPU   nginx (sendfile on) %6.0f MiB/s, %4.0f ms of CPU   ratio %s (medians)\n' \
    "$(med "$zs")" "$(med "$zc")" "$(med "$ns")" "$(med "$nc")" "$(ratio "$(med "$zs")" "$(med "$ns")")"
