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
if ! [[ $port =~ ^[0-9]+$ ]] || (( port > 65535 )); then
    echo "ZALVO_DEMO_PORT must be a port number, not \"$port\"" >&2
    exit 1
fi

mkdir -p "$home/plugins"
# Plugins find the shared libraries through ../../lib, as in the build tree.
ln -sfn ../lib "$home/lib"

# A server may be running on this home (a second demo on another port): a file it has open
# or mapped must never be rewritten in place. Each file is written under a new name and
# renamed over the old one; a file that is already the same is left alone.
place() {
    local source=$1 target=$2
    [[ -e $target ]] && cmp -s "$source" "$target" && return 0
    local temporary
    temporary="$(dirname "$target")/.$(basename "$target").new.$$"
    cp -p "$source" "$temporary" && mv -f "$temporary" "$target"
}
# Lays out every file of a folder where it is missing; files already there are kept, so
# what the user changed while the demo ran survives.
place_missing() {
    local from=$1 to=$2 file
    while IFS= read -r -d '' file; do
        mkdir -p "$to/$(dirname "$file")"
        [[ -e $to/$file ]] || place "$from/$file" "$to/$file"
    done < <(cd "$from" && find . -type f -print0)
}

place_missing demo/sites "$home/sites"

# Each built plugin in a folder of its own: the library is always the new one; data and
# settings files are only added where missing.
for folder in "$build"/plugins/*/; do
    name=$(basename "$folder")
    [[ -f "$folder/$name.so" ]] || continue
    mkdir -p "$home/plugins/$name"
    place "$folder/$name.so" "$home/plugins/$name/$name.so"
    if [[ -d demo/plugins/$name ]]; then
        place_missing "demo/plugins/$name" "$home/plugins/$name"
    fi
    place_missing "$folder" "$home/plugins/$name"
done

# Zalvo.xml is written anew from demo/Zalvo.xml on each run, with the chosen port; plugins
# that are not built (yet) are left out.
awk -v port="$port" -v home="$home" '
    /<Plugin>/ { inPlugin = 1; block = ""; path = "" }
    inPlugin {
        block = block $0 "\n"
        if (match($0, /<Path>[^<]*<\/Path>/)) { path = substr($0, RSTART + 6, RLENGTH - 13) }
        if (/<\/Plugin>/) {
            inPlugin = 0
            if (system("test -f \"" home "/" path "\"") == 0) { printf "%s", block }
            else { print "run-demo: " path " is not built; left out" > "/dev/stderr" }
        }
        next
    }
    { sub(/<Port>8000<\/Port>/, "<Port>" port "</Port>"); print }
' demo/Zalvo.xml > "$home/.Zalvo.xml.new"
mv -f "$home/.Zalvo.xml.new" "$home/Zalvo.xml"

# Qt wants a private runtime folder; a session without one (ssh, containers) gets its own.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    export XDG_RUNTIME_DIR=$PWD/$build/xdg-runtime
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

cat <<MESSAGE

Demo home: $home
Open http://127.0.0.1:$port/ in a browser, and try http://127.0.0.1:$port/old.htm
(Morvit rewrites it to new.htm). Logs: $home/logs. Ctrl+C stops the server.

MESSAGE
status=0
"$build/bin/zalvo" --home "$home" "$@" || status=$?
if (( status == 1 )); then
    echo "run-demo: if the port is taken, choose another: ZALVO_DEMO_PORT=8080 bash scripts/run-demo.sh" >&2
fi
exit "$status"
