#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Usage: scripts/install-deps.sh [--bench] [--fuzz]
#   --bench adds what the benchmarks use, --fuzz the compiler of the fuzz targets.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev libmicrohttpd-dev libzip-dev libcurl4-openssl-dev fonts-dejavu-core
          openssl libcrypt-dev)
for option in "$@"; do
    case "$option" in
        --bench) packages+=(libpugixml-dev nginx wrk) ;;
        --fuzz) packages+=(clang libclang-rt-14-dev) ;;
        *) echo "usage: $0 [--bench] [--fuzz]" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
