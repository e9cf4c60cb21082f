#!/usr/bin/env bash
# Hostile use of the small files the server keeps in memory (bench/kept_files_hostile.py): a
# file changed on disk in every way while clients hammer it must never be answered as it was;
# thousands of distinct small files must not grow the server past the kept set's bounds or
# leave descriptors open.
# Usage: bash bench/kept_files_hostile.sh   (builds the release preset; BENCH_FILES=4000
#        BENCH_ROUNDS=20)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_release_build

bench_workdir kept-files-hostile
chmod 755 "$work"
site=$work/site
mkdir -p "$site" "$work/outside"
home=$work/home
bench_home "$home" "$site"
bench_start_zalvo "$home"
python3 bench/kept_files_hostile.py "$port" "$pid" "$site" "$work/outside" \
    --files "${BENCH_FILES:-4000}" --rounds "${BENCH_ROUNDS:-20}"
