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
