#!/usr/bin/env bash
# Builds the release preset, lays out a runnable demo home in build/release/demo-home and
# runs zalvo on it in the foreground until Ctrl+C. Arguments are passed on to zalvo (--gui).
#   ZALVO_DEMO_PORT=8100 KVX_PORT=8180 bash scripts/run-demo.sh    # when ports 8000, 8001, 8080 are taken
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

build=build/release
home=$build/demo-home
port=${ZALVO_DEMO_PORT:-8000}
if ! [[ $port =~ ^[0-9]+$ ]] || (( port < 1 || port > 65535 )); then
    echo "ZALVO_DEMO_PORT must be a port number, not \"$port\"" >&2
    exit 1
fi

scripts/lay-home.sh "$build" "$home" "$port"

# Qt wants a private runtime folder; a session without one (ssh, containers) gets its own.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    export XDG_RUNTIME_DIR=$PWD/$build/xdg-runtime
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

# One short block for a newcomer; zalvo then prints each site's address as it listens.
kvx_port=${KVX_PORT:-8080}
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
    echo "  Windows bash scripts/run-demo.sh --gui (control window, each plugin's Options...)"
    [[ -x $home/designer/Quendo ]] && echo "          $home/designer/Quendo (page designer; Save restyles the package listing)"
    echo "  Another port: ZALVO_DEMO_PORT=8100 KVX_PORT=8180 bash scripts/run-demo.sh"
    echo
}
status=0
"$build/bin/zalvo" --home "$home" "$@" || status=$?
if (( status == 1 )); then
    echo "run-demo: if a port is taken, choose others: ZALVO_DEMO_PORT=8100 KVX_PORT=8180 bash scripts/run-demo.sh" >&2
fi
exit "$status"
