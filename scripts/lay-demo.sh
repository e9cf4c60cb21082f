#!/usr/bin/env bash
# Lays out a runnable demo home from demo/ and a build tree.
# Usage: scripts/lay-demo.sh BUILD_DIR HOME [BASE_PORT]
#   BASE_PORT (default 8000) is the first site's port, the next site's is one more, and so
#   on; 0 gives every site a free port (tests).
# Pages and settings already in HOME are kept, so what the user changed survives; plugin
# libraries are always the built ones; Zalvo.xml is written anew.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 2 || $# -gt 3 ]]; then
    echo "usage: $0 BUILD_DIR HOME [BASE_PORT]" >&2
    exit 2
fi
build=$1 home=$2 base=${3:-8000}
if ! [[ $base =~ ^[0-9]+$ ]] || (( base > 65535 )); then
    echo "lay-demo: the port must be a number from 0 to 65535, not \"$base\"" >&2
    exit 2
fi
[[ -d $build/bin ]] || { echo "lay-demo: $build is not a build tree (no bin/)" >&2; exit 1; }
build=$(cd "$build" && pwd)

mkdir -p "$home/plugins"
# Plugins find the shared libraries through ../../lib, as in the build tree.
ln -sfn "$build/lib" "$home/lib"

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
# Lays out every file of a folder where it is missing; files already there are kept.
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
    [[ -d $folder ]] || continue
    name=$(basename "$folder")
    [[ -f "$folder/$name.so" ]] || continue
    mkdir -p "$home/plugins/$name"
    place "$folder/$name.so" "$home/plugins/$name/$name.so"
    if [[ -d demo/plugins/$name ]]; then
        place_missing "demo/plugins/$name" "$home/plugins/$name"
    fi
    place_missing "$folder" "$home/plugins/$name"
done

# Zalvo.xml from demo/Zalvo.xml: the sites' ports counted from the base port (demo/ numbers
# them from 8000), plugins that are not built left out.
awk -v base="$base" -v home="$home" '
    /<Plugin>/ { inPlugin = 1; block = ""; path = "" }
    inPlugin {
        block = block $0 "\n"
        if (match($0, /<Path>[^<]*<\/Path>/)) { path = substr($0, RSTART + 6, RLENGTH - 13) }
        if (/<\/Plugin>/) {
            inPlugin = 0
            if (system("test -f \"" home "/" path "\"") == 0) { printf "%s", block }
            else { print "lay-demo: " path " is not built; left out" > "/dev/stderr" }
        }
        next
    }
    match($0, /<Port>[0-9]+<\/Port>/) {
        port = substr($0, RSTART + 6, RLENGTH - 13) + 0
        port = (base == 0) ? 0 : base + port - 8000
        sub(/<Port>[0-9]+<\/Port>/, "<Port>" port "</Port>")
    }
    { print }
' demo/Zalvo.xml > "$home/.Zalvo.xml.new"
mv -f "$home/.Zalvo.xml.new" "$home/Zalvo.xml"
