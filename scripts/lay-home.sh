#!/usr/bin/env bash
# Lays out a runnable zalvo home folder from the example home (demo/ of the sources, or
# PREFIX/share/zalvo/demo of an installed tree) and each plugin of a build or installed tree.
# Installed and in a build tree's bin/ this is zalvo-home; --help tells how to use it.
# Plugin libraries are always the tree's. Example files (pages, settings) are added where
# missing, so what the user changed survives; when the example itself has changed since the
# home was laid out, its files are laid out afresh. In the example's settings files "@HOME@"
# becomes the home's absolute path; in its pages and notes "@PORT@", "@FILES_PORT@" and
# "@KVX_PORT@" become the ports the home is laid out for.
set -euo pipefail
# Set when the build copies this script to bin/zalvo-home; empty when it runs from the sources.
built_version='' built_example=''
program=$(basename "$0")
here=$(cd "$(dirname "$0")" && pwd)

usage() {
    cat <<USAGE
Usage: $program [--keep-config] TREE HOME [BASE_PORT]
Lays out a zalvo home folder in HOME from the example home and the plugins of TREE, so
that zalvo --home HOME serves it. Pages and settings files already in HOME are kept; when
the example has changed since HOME was laid out, its files are laid out afresh.

Arguments:
  TREE         a build tree, or the installed tree PREFIX/lib/zalvo (/usr/lib/zalvo
               for the package), with bin/ and plugins/
  HOME         the home folder to lay out (made when missing)
  BASE_PORT    the first site's port, the next site's one more, and so on (default
               8000); 0 gives every site a free port when zalvo starts

Options:
  --keep-config  keep an existing HOME/Zalvo.xml (a service's home); without it,
                 Zalvo.xml is written anew from the example
  --help         show this text
  --version      show the version

Environment:
  KVX_PORT     the port the pages name for the KVX node (default 8080); zalvo's
               own KVX_PORT chooses the port it listens on

Files:
  HOME/Zalvo.xml           the server's configuration
  HOME/plugins/NAME/       each plugin of TREE with its data and settings files
  HOME/sites/, HOME/logs/  the sites' pages; the server's logs (made by zalvo)

Exit status:
  0  the home is laid out
  1  it could not be laid out (a folder that cannot be made, no example home)
  2  wrong arguments
USAGE
}
# A usage error: one line, then status 2.
usage_error() {
    echo "$program: $1 ($program --help shows the usage)" >&2
    exit 2
}
fail() {
    echo "$program: $1" >&2
    exit 1
}
version() {
    local v=$built_version
    if [[ -z $v && -f $here/../CMakeLists.txt ]]; then
        v=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")
    fi
    echo "$program ${v:-unknown}"
}

keep_config=0
arguments=()
while (( $# > 0 )); do
    case $1 in
        --keep-config) keep_config=1 ;;
        --help | -h) usage; exit 0 ;;
        --version) version; exit 0 ;;
        --) shift; arguments+=("$@"); break ;;
        -?*) usage_error "unknown option \"$1\"" ;;
        *) arguments+=("$1") ;;
    esac
    shift
done
(( ${#arguments[@]} >= 2 )) || usage_error "TREE and HOME are needed"
(( ${#arguments[@]} <= 3 )) || usage_error "unexpected argument \"${arguments[3]}\""
tree=${arguments[0]} home=${arguments[1]} base=${arguments[2]:-8000}
if ! [[ $base =~ ^[0-9]{1,5}$ ]] || (( 10#$base > 65535 )); then
    usage_error "BASE_PORT must be a number from 0 to 65535, not \"$base\""
fi
base=$((10#$base))
kvx_port=${KVX_PORT:-8080}
if ! [[ $kvx_port =~ ^[0-9]{1,5}$ ]] || (( 10#$kvx_port > 65535 )); then
    usage_error "KVX_PORT must be a number from 0 to 65535, not \"$kvx_port\""
fi
kvx_port=$((10#$kvx_port))
[[ -d $tree/bin && -d $tree/plugins ]] ||
    fail "$tree is neither a build tree nor an installed tree (no bin/, plugins/)"

# Makes the home's folders, or fails naming what stands in the way: the nearest folder above
# them that exists, and why nothing can be made there.
make_home() {
    local folder=$home/plugins existing reason
    reason=$(mkdir -p -- "$folder" 2>&1) && return 0
    existing=$(dirname -- "$folder")
    while [[ ! -e $existing && ! -L $existing ]]; do existing=$(dirname -- "$existing"); done
    [[ -d $existing ]] || fail "cannot lay out a home in $home: $existing is a file, not a folder"
    case $reason in
        *"Permission denied") reason="no permission to make folders in $existing" ;;
        *"Read-only file system") reason="$existing is on a read-only file system" ;;
        *"No space left on device") reason="no space left on the device of $existing" ;;
        *) reason="no folder can be made in $existing (${reason##*: })" ;;
    esac
    fail "cannot lay out a home in $home: $reason"
}

tree=$(cd "$tree" && pwd)
# The example: an installed tree (PREFIX/lib/zalvo) has it whole in PREFIX/share/zalvo/demo;
# a build tree has the plugins' demo files in demo/plugins and the site files it makes (a
# package) in demo/sites, the rest is demo/ of the sources.
example_sites=
if [[ $tree == */lib/zalvo && -d $tree/../../share/zalvo/demo ]]; then
    example=$(cd "$tree/../../share/zalvo/demo" && pwd) example_plugins=$example/plugins
else
    [[ -n $built_example ]] || built_example=$here/../demo
    [[ -d $built_example ]] || fail "no example home for $tree (no share/zalvo/demo beside lib/zalvo)"
    example=$(cd "$built_example" && pwd) example_plugins=$tree/demo/plugins
    if [[ -d $tree/demo/sites ]]; then example_sites=$tree/demo/sites; fi
fi
make_home
home=$(cd "$home" && pwd)

# A server may be running on this home (a service, a demo started before): a file it has
# open or mapped must never be rewritten in place. Each file is written under a new name and
# renamed over the old one; a file that is already the same is left alone.
place() {
    local source=$1 target=$2 temporary
    temporary="${target%/*}/.${target##*/}.new.$$"
    if [[ $source == *.xml ]]; then
        sed "s|@HOME@|$home|g" "$source" >"$temporary"
        # Settings may hold a password hash: a new one is the owner's alone, a replaced one
        # keeps the mode its owner gave it.
        if [[ -e $target ]]; then chmod --reference="$target" "$temporary"; else chmod 600 "$temporary"; fi
    elif [[ $source == "$example"/sites/* && ( $source == *.htm || $source == *.txt ) ]]; then
        sed -e "s|@PORT@|$base|g" -e "s|@FILES_PORT@|$files_port|g" \
            -e "s|@KVX_PORT@|$kvx_port|g" "$source" >"$temporary"
        touch -r "$source" "$temporary"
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
        [[ -n $skip && ${file##*/} == $skip ]] && continue
        [[ -d $to/${file%/*} ]] || mkdir -p "$to/${file%/*}"
        if (( afresh )) || [[ ! -e $to/$file ]]; then place "$from/$file" "$to/$file"; fi
    done < <(cd "$from" && find . -type f ! -name '*.so' -print0)
}

# The example's fingerprint: its files and the plugins' data files, by content. Settings
# files in a tree's plugin folders are what a run there wrote, not data: the example's own
# settings files are the ones laid out. The plugins are the folders NAME with NAME.so, the
# ones laid out below (a build tree's plugins/ also holds the compiler's object files).
stamp=$( { cd "$example" && find . -type f -print0 | sort -z | xargs -0 sha256sum
           if [[ -d $example_plugins ]]; then
               cd "$example_plugins" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum
           fi
           if [[ -n $example_sites ]]; then
               cd "$example_sites" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum
           fi
           cd "$tree/plugins" && for folder in */; do
               name=${folder%/}
               if [[ -f $name/$name.so ]]; then
                   find "./$name" -type f ! -name '*.so' ! -name '*.xml' -print0
               fi
           done | sort -z | xargs -0 -r sha256sum; } |
         sha256sum | cut -d' ' -f1)
afresh=0
[[ -f $home/.example-stamp && $(cat "$home/.example-stamp") == "$stamp" ]] || afresh=1
[[ -f $home/.example-stamp ]] || afresh=0   # a new home: everything is missing anyway

# The ports the pages name: the first site's, the second's (Files), and the KVX node's.
files_port=$(( base == 0 ? 0 : base + 1 ))

# Plugins find the shared libraries through ../../lib, as in the tree.
ln -sfn "$tree/lib" "$home/lib"
place_all "$example/sites" "$home/sites"
if [[ -n $example_sites ]]; then place_all "$example_sites" "$home/sites"; fi
for folder in "$tree"/plugins/*/; do
    [[ -d $folder ]] || continue
    name=${folder%/} name=${name##*/}
    [[ -f $folder/$name.so ]] || continue
    mkdir -p "$home/plugins/$name"
    place "$folder/$name.so" "$home/plugins/$name/$name.so"
    if [[ -d $example_plugins/$name ]]; then place_all "$example_plugins/$name" "$home/plugins/$name"; fi
    place_all "$folder" "$home/plugins/$name" '*.xml'
done
for folder in "$example"/*/; do
    name=${folder%/} name=${name##*/}
    [[ $name == sites || $name == plugins ]] || place_all "$folder" "$home/$name"
done

# Quendo in designer/, where it finds its files beside itself: the program and its page
# sources are always the tree's, PageStyles.xml is added where missing. The pages are
# generated from PageStyles.xml as it stands, as a Save in Quendo does, and the package
# plugin's listing template is the Template.htm that Quendo writes.
if [[ -x $tree/designer/Quendo ]]; then
    mkdir -p "$home/designer"
    for file in "$tree/designer/Quendo" "$tree"/designer/*.src; do
        place "$file" "$home/designer/${file##*/}"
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
