#!/usr/bin/env bash
# Builds the release preset, lays out a runnable demo home in build/release/demo-home and
# runs zalvo on it in the foreground until Ctrl+C. Arguments are passed on to zalvo (--gui).
#   ZALVO_DEMO_PORT=8080 bash scripts/run-demo.sh    # when port 8000 is taken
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

cat <<MESSAGE

Demo home: $home
Open http://127.0.0.1:$port/ in a browser, and try http://127.0.0.1:$port/old.htm
(Morvit rewrites it to new.htm). The site Files, http://127.0.0.1:$((port + 1))/, shares a
folder through Tovrek: log in as demo, password demo-files.
Logs: $home/logs. Ctrl+C stops the server.
Page designer (with a display): $home/designer/Quendo

MESSAGE
if [[ -f $build/plugins/Selvane/Selvane.so ]]; then
    kvx_port=${KVX_PORT:-8080}
    cat <<MESSAGE
KVX node (Selvane): ${KVX_BIND:-127.0.0.1}:$kvx_port, e.g.
  $build/bin/kvx fetch 127.0.0.1:$kvx_port /notes.txt
  $build/bin/kvx call 127.0.0.1:$kvx_port CONSOLE "" 20
(KVX_PORT=8081 bash scripts/run-demo.sh when port 8080 is taken.)

MESSAGE
fi
status=0
"$build/bin/zalvo" --home "$home" "$@" || status=$?
if (( status == 1 )); then
    echo "run-demo: if the port is taken, choose another: ZALVO_DEMO_PORT=8080 bash scripts/run-demo.sh" >&2
fi
exit "$status"
