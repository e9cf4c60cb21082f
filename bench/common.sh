# Sourced by the benchmark scripts (from the repository folder): what they need installed
# and built.

# Installs the benchmarks' packages (wrk, nginx, ...), builds the release preset quietly
# and sets `build` to its tree.
bench_release_build() {
    scripts/install-deps.sh --bench
    cmake --preset release >/dev/null
    cmake --build --preset release >/dev/null
    build=$PWD/build/release
}

# A scratch folder in $work, removed at exit after the server whose process id the script
# keeps in $pid is stopped.
bench_workdir() {  # name
    work=$(mktemp -d "/tmp/$1-XXXXXX")
    pid=
    trap bench_cleanup EXIT
}

bench_cleanup() {
    if [[ -n ${pid:-} ]]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

# Makes a zalvo home in HOME with one site "Bench" on a free port serving ROOT, loading the
# built plugins named after it, each copied into a folder of its own.
# Usage: bench_home HOME ROOT [PLUGIN...]
bench_home() {
    local home=$1 root=$2 plugin
    shift 2
    mkdir -p "$home/plugins"
    ln -sfn "$build/lib" "$home/lib"
    {
        echo "<Zalvo><LogFolder>logs</LogFolder>"
        echo "<Site><Name>Bench</Name><Port>0</Port><Root>$root</Root></Site>"
        for plugin in "$@"; do
            cp -R "$build/plugins/$plugin" "$home/plugins/$plugin"
            echo "<Plugin><Path>plugins/$plugin/$plugin.so</Path></Plugin>"
        done
        echo "</Zalvo>"
    } >"$home/Zalvo.xml"
}
