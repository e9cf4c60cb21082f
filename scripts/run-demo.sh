#!/usr/bin/env bash
# Builds the release preset, lays out a runnable demo home and runs zalvo on it in the
# foreground until Ctrl+C. Arguments are passed on to zalvo (--gui).
#   ZALVO_DEMO_PORT=8100 KVX_PORT=8180 bash scripts/run-demo.sh    # when ports 8000, 8001, 8080 are taken
# Each set of ports has a home of its own, with its own logs and settings files, so that a
# demo on other ports runs beside the first one: build/release/demo-home for the ports
# 8000, 8001 and 8080, build/release/demo-home-8100-8180 for the line above
# (scripts/demo-ports.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

build=build/release
# This set of ports and its home.
source scripts/demo-ports.sh "$build"
export KVX_PORT=$kvx_port
scripts/lay-home.sh "$build" "$home" "$port"

# One short block for a newcomer; zalvo then prints each site's address as it listens.
plugin() { [[ -f $home/plugins/$1/$1.so ]]; }
{
    echo
    echo "Zalvo demo, serving until Ctrl+C. Home: $home"
    echo "  Main    http://127.0.0.1:$port/   try /old.htm (Morvit rewrites it to /new.htm)$(plugin PLIX && echo " and /sample.plix/ (a package)")"
    if plugin Tovrek; then
        echo "  Files   http://127.0.0.1:$((port + 1))/   a shared folder behind a login: user demo, password demo-files"
    fi
    if plugin Selvane; then
        echo "  KVX     ${KVX_BIND:-127.0.0.1}:$kvx_port   try: $build/bin/kvx call 127.0.0.1:$kvx_port SITELIST"
        echo "                         $build/bin/kvx fetch 127.0.0.1:$kvx_port /notes.txt"
    fi
    echo "  Logs    $home/logs$(plugin Tarrow && echo "; Tarrow archives them in logs/Logs/")"
    echo "  Windows ${again}bash scripts/run-demo.sh --gui (control window, each plugin's Options...)"
    [[ -x $home/designer/Quendo ]] && echo "          $home/designer/Quendo (page designer; Save restyles the package listing)"
    echo "  Another port: $next bash scripts/run-demo.sh (a home of its own)"
    echo
}
status=0
"$build/bin/zalvo" --home "$home" "$@" || status=$?
if (( status == 1 )); then
    echo "run-demo: if a port is taken, choose others: $next bash scripts/run-demo.sh" >&2
fi
exit "$status"
