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
# Pages missing in the home are copied; pages already there (and changed) are kept.
cp -R -n demo/sites "$home/"

# Each built plugin in a folder of its own: the library is always the new one; data and
# settings files are only added where missing, so changes made while running survive.
for folder in "$build"/plugins/*/; do
    name=$(basename "$folder")
    [[ -f "$folder/$name.so" ]] || continue
    mkdir -p "$home/plugins/$name"
    cp -f "$folder/$name.so" "$home/plugins/$name/"
    if [[ -d demo/plugins/$name ]]; then
        cp -R -n "demo/plugins/$name/." "$home/plugins/$name/"
    fi
    cp -R -n "$folder/." "$home/plugins/$name/"
done

# Quendo in designer/ of the home, where it finds its files beside itself: the program and
# its page sources are always the new ones, PageStyles.xml is only added where missing. The
# pages are generated from PageStyles.xml as it stands, as a Save in Quendo does, and the
# package plugin's listing template is the Template.htm that Quendo writes.
if [[ -x $build/designer/Quendo ]]; then
    mkdir -p "$home/designer"
    cp -f "$build/designer/Quendo" "$build"/designer/*.src "$home/designer/"
    cp -n "$build/designer/PageStyles.xml" "$home/designer/"
    "$home/designer/Quendo" --apply || echo "run-demo: Quendo --apply reported the problems above" >&2
    if [[ -d $home/plugins/PLIX ]]; then
        ln -sfn ../../designer/Template.htm "$home/plugins/PLIX/Template.htm"
    fi
fi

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
' demo/Zalvo.xml > "$home/Zalvo.xml"

cat <<MESSAGE

Demo home: $home
Open http://127.0.0.1:$port/ in a browser, and try http://127.0.0.1:$port/old.htm
(Morvit rewrites it to new.htm). Logs: $home/logs. Ctrl+C stops the server.
Page designer: $home/designer/Quendo (with a display).

MESSAGE
status=0
"$build/bin/zalvo" --home "$home" "$@" || status=$?
if (( status == 1 )); then
    echo "run-demo: if the port is taken, choose another: ZALVO_DEMO_PORT=8080 bash scripts/run-demo.sh" >&2
fi
exit "$status"
