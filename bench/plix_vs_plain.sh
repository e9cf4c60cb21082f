#!/usr/bin/env bash
# A 1 KiB file served from a package of 10,000 files by zalvo with PLIX, against nginx serving
# the same file unpacked (nginx at its best for a small file: sendfile off; an access log, as
# zalvo writes one), in one run:
#  - requests per second, wrk with keep-alive, the two servers interleaved round by round,
#    BENCH_ROUNDS rounds (default 5) of BENCH_DURATION (default 5s); medians, the ratio of the
#    medians and the median of the rounds' own ratios (goal >= 0.8);
#  - system calls and context switches per request of each server, from one shorter run under
#    strace and from the threads' switch counts;
#  - zalvo's listing of the 10,000-file package: requests per second;
#  - with BENCH_PERF=FILE, a profile of zalvo serving the packaged file, into FILE (flat;
#    the samples in FILE.data, BENCH_PERF_HZ samples a second, call graphs by
#    BENCH_PERF_GRAPH=fp or dwarf), zalvo's CPU over that run in FILE.cpu and the system
#    calls of both servers by name in FILE.calls.
# Both servers run with 2 workers on the machine's top cores but the client's, wrk on the top
# cores; lower cores are where builds run (a shared machine: say so with the figures).
# Usage: bash bench/plix_vs_plain.sh     (installs nginx, wrk and strace, builds the release
#        preset)  BENCH_CONNECTIONS=64 BENCH_SERVER_CORES=2 BENCH_CLIENT_CORES=2
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
duration=${BENCH_DURATION:-5s}
rounds=${BENCH_ROUNDS:-5}
conns=${BENCH_CONNECTIONS:-64}
server_count=${BENCH_SERVER_CORES:-2}
client_count=${BENCH_CLIENT_CORES:-2}
cores=$(nproc)
(( cores >= server_count + client_count )) || { echo "needs $(( server_count + client_count )) cores" >&2; exit 1; }
client_cores="$(( cores - client_count ))-$(( cores - 1 ))"
server_cores="$(( cores - client_count - server_count ))-$(( cores - client_count - 1 ))"

work=$(mktemp -d /tmp/plix-bench-XXXXXX)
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

# One wrk run: "requests-per-second requests errors".
measure() {  # url [duration]
    taskset -c "$client_cores" wrk -t"$client_count" -c"$conns" -d"${2:-$duration}" "$1" | awk '
        /^Requests\/sec:/ { rps = $2 }
        / requests in / { n = $1 }
        /Socket errors/ { gsub(/,/, ""); e += $4 + $6 + $8 + $10 }
        /Non-2xx/ { e += $5 }
        END { printf "%s %d %d\n", rps, n, e }'
}
# Context switches of a process's threads so far.
switches() {  # pid
    cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }'
}
# Context switches per request over one run, without a tracer: "switches".
switches_per_request() {  # url pids
    local before=0 after=0 n p
    for p in $2; do before=$(( before + $(switches "$p") )); done
    read -r _ n _ < <(measure "$1" 3s)
    for p in $2; do after=$(( after + $(switches "$p") )); done
    awk -v n="$n" -v s="$(( after - before ))" 'BEGIN { printf "%.2f\n", (n > 0 ? s / n : 0) }'
}
# System calls per request over one shorter run under strace (which slows the server, not
# what it calls): "calls".
calls_per_request() {  # url pids
    local out=$work/strace.$RANDOM n p args=()
    for p in $2; do args+=(-p "$p"); done
    strace -f -c -o "$out" "${args[@]}" 2>/dev/null &
    local tracer=$!
    sleep 1
    read -r _ n _ < <(measure "$1" 3s)
    kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
    if [[ -n ${BENCH_PERF:-} ]]; then  # the calls by name, with the profile
        { echo "$1: $n requests"; cat "$out"; } >> "$BENCH_PERF.calls"
    fi
    # The total line: "100.00 seconds usecs/call calls [errors] total".
    awk -v n="$n" '/ total$/ { c = $4 }
        END { printf "%.2f\n", (n > 0 ? c / n : 0) }' "$out"
}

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
chmod -R a+rX "$site"

home=$work/home
bench_home "$home" "$site" PLIX
taskset -c "$server_cores" "$build/bin/zalvo" --home "$home" > "$work/zalvo.out" 2> "$work/zalvo.err" &
zalvo_pid=$!
pids+=($zalvo_pid)
for _ in $(seq 100); do
    grep -q '^Bench: ' "$work/zalvo.out" && break
    sleep 0.1
done
zalvo=$(sed -n 's/^Bench: //p' "$work/zalvo.out")
[[ -n $zalvo ]] || { cat "$work/zalvo.err" >&2; exit 1; }

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/tmp"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $server_count;
worker_rlimit_nofile 8192;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log $work/nginx/access.log;
    sendfile off;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    types { text/plain txt; }
    server { listen 127.0.0.1:$port; root $site; }
}
CONF
taskset -c "$server_cores" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" > "$work/nginx/out.log" 2>&1 &
nginx_pid=$!
pids+=($nginx_pid)
nginx=http://127.0.0.1:$port/
for _ in $(seq 100); do
    curl -s --noproxy '*' -o /dev/null "${nginx}plain/f05000.txt" && break
    sleep 0.1
done

packaged_url=${zalvo}big.plix/f05000.txt
plain_url=${nginx}plain/f05000.txt
cmp <(curl -s --noproxy '*' "$packaged_url") "$site/plain/f05000.txt" || { echo "the packaged file differs" >&2; exit 1; }
cmp <(curl -s --noproxy '*' "$plain_url") "$site/plain/f05000.txt" || { echo "nginx's file differs" >&2; exit 1; }

packaged="" plain="" own="" errors=0
for round in $(seq "$rounds"); do
    read -r z _ ze < <(measure "$packaged_url")
    read -r n _ ne < <(measure "$plain_url")
    packaged+="$z " plain+="$n " own+="$(ratio "$z" "$n") "
    errors=$(( errors + ze + ne ))
    echo "round $round: zalvo packaged $z  nginx unpacked $n req/s  ($(ratio "$z" "$n"))"
done
read -r listing _ _ < <(measure "${zalvo}big.plix/" 3s)
workers=$(pgrep -P "$nginx_pid" | tr '\n' ' ')
zs=$(switches_per_request "$packaged_url" "$zalvo_pid")
ns=$(switches_per_request "$plain_url" "$nginx_pid $workers")
zc=$(calls_per_request "$packaged_url" "$zalvo_pid")
nc=$(calls_per_request "$plain_url" "$workers")

# BENCH_PERF=FILE: where zalvo's time goes for the packaged file, from samples of one more
# run (perf report, flat, into FILE).
if [[ -n ${BENCH_PERF:-} ]]; then
    perf record -F ${BENCH_PERF_HZ:-2000} --call-graph ${BENCH_PERF_GRAPH:-fp} -o "$work/perf.data" -p "$zalvo_pid" -- sleep 4 > /dev/null 2>&1 &
    recorder=$!
    sleep 0.5
    ticks() { awk '{ print $14 + $15 }' /proc/"$zalvo_pid"/stat; }
    t0=$(ticks)
    measure "$packaged_url" 3s > /dev/null
    t1=$(ticks)
    wait "$recorder" || true
    echo "zalvo's CPU over the profiled run: $(( (t1 - t0) * 100 / $(getconf CLK_TCK) / 3 ))% of one core" \
        > "$BENCH_PERF.cpu"
    perf report -i "$work/perf.data" --no-children --stdio --sort symbol 2> /dev/null |
        grep -v '^$' > "$BENCH_PERF" || true
    cp "$work/perf.data" "$BENCH_PERF.data"  # for perf report -i, with callers
fi

p=$(tr ' ' '\n' <<<"$packaged" | grep . | median)
f=$(tr ' ' '\n' <<<"$plain" | grep . | median)
o=$(tr ' ' '\n' <<<"$own" | grep . | median)
echo "machine: $cores cores, shared (others may be building on the lower cores); servers on cores $server_cores ($server_count workers or pool threads), wrk -t$client_count -c$conns -d$duration on cores $client_cores; medians of $rounds interleaved rounds; $errors errors"
printf '  zalvo, 1 KiB file from a 10,000-file package %10.0f req/s   %5s calls, %5s switches a request\n' "$p" "$zc" "$zs"
printf '  nginx, the same file unpacked (sendfile off)  %10.0f req/s   %5s calls, %5s switches a request\n' "$f" "$nc" "$ns"
printf '  packaged / unpacked = %s (median of the rounds'"'"' ratios %s; goal >= 0.8)\n' "$(ratio "$p" "$f")" "$o"
printf '  zalvo, listing of the 10,000 files            %10.0f req/s   (%s bytes)\n' "$listing" \
    "$(curl -s --noproxy '*' "${zalvo}big.plix/" | wc -c)"
