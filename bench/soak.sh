#!/usr/bin/env bash
# Reliability run, not part of the tests: the demo home with every built plugin, under wrk
# at 256 connections for a while (SOAK_SECONDS, default 600) on a mix of static files,
# rewritten pages, packaged files and files behind the demo login; then a stop under load.
# Checks: no failed answer or socket error; the server's RSS at the end within 10 % of its
# RSS after the first minute; every log line well formed (AccessLog.csv parsed as CSV);
# SIGTERM under load ends the server with status 0 within 5 s, with every plugin's settings
# file written and readable and no half log line; SIGKILL under load, then a start on the
# same ports serves again with readable settings files.
# Usage: bash bench/soak.sh            (builds the release preset; needs wrk: --bench deps)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build
# Selvane's node on a free port, beside any demo on 8080.
export KVX_PORT=${KVX_PORT:-0}
seconds=${SOAK_SECONDS:-600}
work=$(mktemp -d /tmp/zalvo-soak-XXXXXX)
home=$work/home
server=
cleanup() {
    [[ -n $server ]] && kill -KILL "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # condition text...
    if eval "$1"; then echo "  ok: ${*:2}"; else echo "  FAILED: ${*:2}"; failures=$((failures + 1)); fi
}

scripts/lay-home.sh "$build" "$home" 0
start() {
    "$build/bin/zalvo" --home "$home" >"$work/out" 2>>"$work/err" &
    server=$!
    for _ in $(seq 200); do
        (( $(grep -c '^[^ ]*: http' "$work/out" || true) >= $(grep -c '<Site>' "$home/Zalvo.xml") )) && return 0
        sleep 0.05
    done
    echo "zalvo did not start" >&2; cat "$work/err" >&2; exit 1
}
site_url() { sed -n "s/^$1: \(http:\/\/[^ ]*\)\/$/\1/p" "$work/out"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$server/status"; }
start

# The mix: every candidate that answers 200 now (a plugin that is not built answers 404).
demo_login=$(printf 'demo:demo-files' | base64)
candidates=(
    "Main /index.htm -" "Main /new.htm -" "Main /old.htm -" "Main /style.css -"
    "Main /docs/readme.txt -" "Main /docs/latest.txt -" "Main /images/logo.svg -"
    "Main /sample.plix/ -" "Main /sample.plix/welcome.htm -" "Main /sample.plix/notes.txt -"
    "Files /Demo%20Files/welcome.txt Basic_$demo_login" "Files /Demo%20Files/notes/todo.txt Basic_$demo_login"
    "Files /Top.htm Basic_$demo_login"
)
declare -A mixes
for candidate in "${candidates[@]}"; do
    read -r site path auth <<<"$candidate"
    url=$(site_url "$site")
    [[ -n $url ]] || continue
    header=()
    [[ $auth != - ]] && header=(-H "Authorization: ${auth/_/ }")
    if [[ $(curl -s -o /dev/null -w '%{http_code}' "${header[@]}" "$url$path") == 200 ]]; then
        printf '%s\t%s\n' "$path" "${auth/_/ }" >>"$work/mix-$site"
        mixes[$site]=$url
    else
        echo "  (left out of the mix: $site $path)"
    fi
done
echo "mix:"; for site in "${!mixes[@]}"; do sed "s/^/  $site /" "$work/mix-$site" | cut -f1; done

load() {  # seconds phase -> runs wrk on every site of the mix, 256 connections in all
    local per_site=$(( 256 / ${#mixes[@]} )) pids=() site
    for site in "${!mixes[@]}"; do
        SOAK_MIX=$work/mix-$site wrk -t2 -c"$per_site" -d"$1"s --timeout 10s -s bench/soak_mix.lua \
            "${mixes[$site]}/" >"$work/wrk-$site-$2.txt" 2>&1 &
        pids+=($!)
    done
    wait "${pids[@]}" || true
}

echo "soak: $seconds s at 256 connections"
load 60 first
rss_first=$(rss_kib)
load $(( seconds > 60 ? seconds - 60 : 1 )) rest
rss_last=$(rss_kib)
for site in "${!mixes[@]}"; do
    for phase in first rest; do
        result=$work/wrk-$site-$phase.txt
        echo "  $site, $phase part: $(grep -E '^(Requests/sec|requests|failed|socket errors|p99)' "$result" | tr '\n' ' ')"
        check "grep -q '^failed 0$' '$result' && grep -q '^socket errors 0$' '$result'" \
            "no failed answer and no socket error on $site"
    done
done
echo "  RSS after the first minute ${rss_first} KiB, at the end ${rss_last} KiB"
check "(( rss_last * 10 <= rss_first * 11 ))" "RSS at the end within 10 % of RSS after the first minute"
check "python3 bench/check_logs.py '$home/logs'" "every log line well formed"

echo "stop under load: SIGTERM"
load 5 stop &
loader=$!
sleep 2
kill -TERM "$server"
stopped=0
for _ in $(seq 50); do kill -0 "$server" 2>/dev/null || { stopped=1; break; }; sleep 0.1; done
status=0
wait "$server" || status=$?
server=
wait "$loader" || true
check "(( stopped && status == 0 ))" "SIGTERM under load: status $status within 5 s"
for settings in "$home"/plugins/*/*.xml; do
    check "'$build/bin/brisel' check '$settings' >/dev/null" "$(basename "$settings") readable after the stop"
done
check "python3 bench/check_logs.py '$home/logs'" "no half log line after the stop"

echo "stop under load: SIGKILL, then a start on the same ports"
start
ports=$(grep -o ':[0-9]*/$' "$work/out" | sort)
load 5 kill &
loader=$!
sleep 2
kill -KILL "$server"; wait "$server" 2>/dev/null || true
server=
wait "$loader" || true
: >"$work/out"
# The same ports as before: Zalvo.xml gets them written in.
i=0
for port in $ports; do
    i=$((i + 1))
    port=${port#:}; port=${port%/}
    awk -v n="$i" -v p="$port" '/<Port>/ { c++; if (c == n) sub(/<Port>[0-9]+<\/Port>/, "<Port>" p "</Port>") } { print }' \
        "$home/Zalvo.xml" >"$home/Zalvo.xml.new" && mv "$home/Zalvo.xml.new" "$home/Zalvo.xml"
done
start
check "[[ \$(curl -s -o /dev/null -w '%{http_code}' '$(site_url Main)/index.htm') == 200 ]]" "serving again after SIGKILL"
for settings in "$home"/plugins/*/*.xml; do
    check "'$build/bin/brisel' check '$settings' >/dev/null" "$(basename "$settings") readable after SIGKILL"
done
kill -TERM "$server"; wait "$server" || true
server=
(( failures == 0 )) && echo "soak: all checks passed" || { echo "soak: $failures checks failed"; exit 1; }
