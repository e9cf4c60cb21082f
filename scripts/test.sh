#!/usr/bin/env bash
# Installs what is missing, builds the debug preset (sanitizers, warnings as errors),
# runs every test, then checks the formatting of every tracked source.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset debug
cmake --build --preset debug
status=0
ctest --preset debug -j "$(nproc)" "$@" || status=$?
scripts/check-format.sh || status=1
exit "$status"
