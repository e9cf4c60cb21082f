#!/usr/bin/env bash
# Lays out a runnable zalvo home folder: the example home (demo/ of the sources, or
# PREFIX/share/zalvo/demo of an installed tree) and each plugin of a build or installed tree.
# Usage: lay-home.sh [--keep-config] TREE HOME [BASE_PORT]
#   TREE       a build tree or an installed tree, PREFIX/lib/zalvo (bin/, lib/, plugins/)
#   BASE_PORT  the first site's port (default 8000), the next site's one more, and so on;
#              0 gives every site a free port (tests)
#   --keep-config  keep an existing Zalvo.xml (a service's home); else it is written anew
# Plugin libraries are always the tree's. Example files (pages, settings) are added where
# missing, so what the user changed survives; when the example itself has changed since the
# home was laid out, its files are laid out afresh. "@HOME@" in an example settings file
# becomes the home's absolute path.
set -euo pipefail
usage() { echo "usage: $(basename "$0") [--keep-config] TREE HOME [BASE_PORT]" >&2; exit 2; }
if [[ ${1:-} == --help ]]; then
    cat <<EOF
Usage: $(basename "$0") [--keep-config] TREE HOME [BASE_PORT]
Lays out a zalvo home folder HOME from the example home and the plugins of TREE.

  TREE           a build tree or an installed tree (/usr/lib/zalvo)
  BASE_PORT      the first site's port (default 8000); 0 gives every site a free port
  --keep-config  keep an existing Zalvo.xml (a service's home)
  --help         show this text
EOF
    exit 0
fi
keep_config=0
if [[ ${1:-} == --keep-config ]]; then keep_config=1; shift; fi
[[ $# -ge 2 && $# -le 3 ]] || usage
tree=$1 home=$2 base=${3:-8000}
if ! [[ $base =~ ^[0-9]+$ ]] || (( base > 65535 )); then
    echo "$(basename "$0"): the port must be a number from 0 to 65535, not \"$base\"" >&2
    exit 2
fi
[[ -d $tree/bin && -d $tree/plugins ]] || {
    echo "$(basename "$0"): $tree is neither a build tree nor an installed tree (no bin/, plugins/)" >&2
    exit 1
}
tree=$(cd "$tree" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# The example: an installed tree (PREFIX/lib/zalvo) has it whole in PREFIX/share/zalvo/demo;
# a build tree has the plugins' demo files in demo/plugins and the site files it makes (a
# package) in demo/sites, the rest is demo/ of the sources.
example_sites=
if [[ $tree == */lib/zalvo && -d $tree/../../share/zalvo/demo ]]; then
    example=$(cd "$tree/../../share/zalvo/demo" && pwd) example_plugins=$example/plugins
elif [[ -d $here/../demo ]]; then
    example=$(cd "$here/../demo" && pwd) example_plugins=$tree/demo/plugins
    if [[ -d $tree/demo/sites ]]; then example_sites=$tree/demo/sites; fi
else
    echo "$(basename "$0"): no example home beside $tree" >&2
    exit 1
fi
mkdir -p "$home/plugins"
home=$(cd "$home" && pwd)

# A server may be running on this home (a second demo on another port): a file it has open
# or mapped must never be rewritten in place. Each file is written under a new name and
# renamed over the old one; a file that is already the same is left alone.
place() {
    local source=$1 target=$2 temporary
    temporary="$(dirname "$target")/.$(basename "$target").new.$$"
    if [[ $source == *.xml ]]; then
        sed "s|@HOME@|$home|g" "$source" >"$temporary"
        # Settings may hold a password hash: a new one is the owner's alone, a replaced one
        # keeps the mode its owner gave it.
        if [[ -e $target ]]; then chmod --reference="$target" "$temporary"; else chmod 600 "$temporary"; fi
    else
        cp -p "$source" "$temporary"
    fi
    if [[ -e $target ]] && cmp -s "$temporary" "$target"; then
        rm -f "$temporary"
    else
        mv -f "$temporary" "$target"
    fi
}
# Lays out every file of a folder (but libraries and files named like the optional third
# argument): where missing, or every one when `afresh` is set.
place_all() {
    local from=$1 to=$2 skip=${3:-} file
    while IFS= read -r -d '' file; do
        [[ -n $skip && $(basename "$file") == $skip ]] && continue
        mkdir -p "$to/$(dirname "$file")"
        if (( afresh )) || [[ ! -e $to/$file ]]; then place "$from/$file" "$to/$file"; fi
    done < <(cd "$from" && find . -type f ! -name '*.so' -print0)
}

# The example's fingerprint: its files and the plugins' data files, by content. Settings
# files in a tree's plugin folders are what a run there wrote, not data: the example's own
# settings files are the ones laid out.
stamp=$( { cd "$example" && find . -type f -print0 | sort -z | xargs -0 sha256sum
           if [[ -d $example_plugins ]]; then
               cd "$example_plugins" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum
           fi
           if [[ -n $example_sites ]]; then
               cd "$example_sites" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum
           fi
           cd "$tree/plugins" && find . -type f ! -name '*.so' ! -name '*.xml' -print0 | sort -z |
               xargs -0 -r sha256sum; } |
         sha256sum | cut -d' ' -f1)
afresh=0
[[ -f $home/.example-stamp && $(cat "$home/.example-stamp") == "$stamp" ]] || afresh=1
[[ -f $home/.example-stamp ]] || afresh=0   # a new home: everything is missing anyway

# Plugins find the shared libraries through ../../lib, as in the tree.
ln -sfn "$tree/lib" "$home/lib"
place_all "$example/sites" "$home/sites"
if [[ -n $example_sites ]]; then place_all "$example_sites" "$home/sites"; fi
for folder in "$tree"/plugins/*/; do
    [[ -d $folder ]] || continue
    name=$(basename "$folder")
    [[ -f $folder/$name.so ]] || continue
    mkdir -p "$home/plugins/$name"
    place "$folder/$name.so" "$home/plugins/$name/$name.so"
    if [[ -d $example_plugins/$name ]]; then place_all "$example_plugins/$name" "$home/plugins/$name"; fi
    place_all "$folder" "$home/plugins/$name" '*.xml'
done
for folder in "$example"/*/; do
    name=$(basename "$folder")
    [[ $name == sites || $name == plugins ]] || place_all "$folder" "$home/$name"
done

# Quendo in designer/, where it finds its files beside itself: the program and its page
# sources are always the tree's, PageStyles.xml is added where missing. The pages are
# generated from PageStyles.xml as it stands, as a Save in Quendo does, and the package
# plugin's listing template is the Template.htm that Quendo writes.
if [[ -x $tree/designer/Quendo ]]; then
    mkdir -p "$home/designer"
    for file in "$tree/designer/Quendo" "$tree"/designer/*.src; do
        place "$file" "$home/designer/$(basename "$file")"
    done
    [[ -e $home/designer/PageStyles.xml ]] ||
        place "$tree/designer/PageStyles.xml" "$home/designer/PageStyles.xml"
    "$home/designer/Quendo" --apply || echo "lay-home: Quendo --apply reported the problems above" >&2
    if [[ -d $home/plugins/PLIX ]]; then
        ln -sfn ../../designer/Template.htm "$home/plugins/PLIX/Template.htm"
    fi
fi

# Zalvo.xml from the example: ports counted from the base port (the example numbers them
# from 8000), plugins that are not in the tree left out.
if (( ! keep_config )) || [[ ! -f $home/Zalvo.xml ]]; then
    awk -v base="$base" -v home="$home" '
        /<Plugin>/ { inPlugin = 1; block = ""; path = "" }
        inPlugin {
            block = block $0 "\n"
            if (match($0, /<Path>[^<]*<\/Path>/)) { path = substr($0, RSTART + 6, RLENGTH - 13) }
            if (/<\/Plugin>/) {
                inPlugin = 0
                if (system("test -f \"" home "/" path "\"") == 0) { printf "%s", block }
                else { print "lay-home: " path " is not built; left out" > "/dev/stderr" }
            }
            next
        }
        match($0, /<Port>[0-9]+<\/Port>/) {
            port = substr($0, RSTART + 6, RLENGTH - 13) + 0
            port = (base == 0) ? 0 : base + port - 8000
            sub(/<Port>[0-9]+<\/Port>/, "<Port>" port "</Port>")
        }
        { print }
    ' "$example/Zalvo.xml" >"$home/.Zalvo.xml.new"
    mv -f "$home/.Zalvo.xml.new" "$home/Zalvo.xml"
fi
echo "$stamp" >"$home/.example-stamp"
