#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Usage: scripts/install-deps.sh [--bench] [--fuzz] [--package]
#   --bench adds what the benchmarks use, --fuzz the compiler of the fuzz targets,
#   --package what cpack needs to make the .deb, and lintian to check it.
# apt's output goes to build/install-deps.log; the terminal gets one line, or the log's end
# when the install fails.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev libmicrohttpd-dev libzip-dev libcurl4-openssl-dev libcrypt-dev libarchive-dev
          nettle-dev
          fonts-dejavu-core fonts-dejavu-extra openssl curl chromium clang-format unzip scdoc)
# The layering check of the test command reads the build's dependency log with python3.
packages+=(python3)
# The browser test runs on node and npm; a machine that has them from elsewhere keeps them.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
fi
for option in "$@"; do
    case "$option" in
        --bench) packages+=(libpugixml-dev nginx wrk python3 strace) ;;
        --fuzz) packages+=(clang libclang-rt-14-dev) ;;
        --package) packages+=(dpkg-dev file lintian) ;;
        *) echo "usage: $0 [--bench] [--fuzz] [--package]" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

mkdir -p build
log=$PWD/build/install-deps.log
echo "installing ${#missing[@]} Debian packages (${missing[*]}); details in $log"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
if ! { "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; } \
        >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "install-deps: apt-get failed; the whole output is in $log" >&2
    exit 1
fi
