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

# The same with the bench preset (release with the benchmark programs), BENCH_BUILD_JOBS
# jobs at once (default 4).
bench_bench_build() {
    scripts/install-deps.sh --bench
    cmake --preset bench >/dev/null
    cmake --build --preset bench -j"${BENCH_BUILD_JOBS:-4}" >/dev/null
    build=$PWD/build/bench
}

# The median of the numbers given as arguments, or of one number a line on standard input.
median() {
    if (($#)); then printf '%s\n' "$@"; else cat; fi |
        sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# A / B with two decimals (0 when B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Stops the server whose process id the script keeps in $pid, if one runs.
bench_stop() {
    if [[ -n ${pid:-} ]]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        pid=
    fi
}

# A scratch folder in $work, removed at exit after the server whose process id the script
# keeps in $pid is stopped.
bench_workdir() {  # name
    work=$(mktemp -d "/tmp/$1-XXXXXX")
    pid=
    trap bench_cleanup EXIT
}

bench_cleanup() {
    bench_stop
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

# Starts the built zalvo on HOME (made by bench_home) and waits until it serves: sets $pid
# and $port (of its site "Bench"); its output goes to $work/zalvo.out and .err.
bench_start_zalvo() {  # home
    "$build/bin/zalvo" --home "$1" > "$work/zalvo.out" 2> "$work/zalvo.err" &
    pid=$!
    local url _
    for _ in $(seq 100); do
        grep -q '^Bench: ' "$work/zalvo.out" && break
        sleep 0.1
    done
    url=$(sed -n 's/^Bench: //p' "$work/zalvo.out")
    [[ -n $url ]] || { cat "$work/zalvo.err" >&2; exit 1; }
    port=${url##*:}
    port=${port%/}
}

# The context switches of a server's threads so far; the script defines server_tasks PID,
# which lists the processes that are the server.
context_switches() {  # pid
    local total=0 p f
    for p in $(server_tasks "$1"); do
        for f in /proc/"$p"/task/*/status; do
            total=$(( total + $(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }' "$f") ))
        done
    done
    echo "$total"
}

# Starts a fresh zalvo on HOME whose Selvane node listens on a free port, under the command
# given after HOME (taskset, prlimit), if any; sets $pid, $url (of site "Bench") and $kvx
# (the node's HOST:PORT).
bench_start_zalvo_with_kvx() {  # home [command...]
    local home=$1 _
    shift
    bench_stop
    KVX_PORT=0 "$@" "$build/bin/zalvo" --home "$home" > "$work/zalvo.out" 2> "$work/zalvo.err" &
    pid=$!
    url= kvx=
    for _ in $(seq 100); do
        url=$(sed -n 's/^Bench: //p' "$work/zalvo.out")
        kvx=$(sed -n 's/^kvx: listening on \([^ ]*\) as node.*/\1/p' "$work/zalvo.err")
        [[ -n $url && -n $kvx ]] && return 0
        sleep 0.1
    done
    cat "$work/zalvo.err" >&2
    exit 1
}
