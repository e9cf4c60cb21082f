#!/usr/bin/env bash
# Installs what is missing, builds the debug preset (sanitizers, warnings as errors),
# runs every test, then checks the formatting of every tracked source and the layering rules.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The browser test's packages, exactly as the lock file pins them; the registry is trusted
# through the system's certificates (which hold a site's own authorities, where it has any).
npm_options=(--no-audit --no-fund --loglevel=error)
[[ -f /etc/ssl/certs/ca-certificates.crt ]] && npm_options+=(--cafile=/etc/ssl/certs/ca-certificates.crt)
npm ci --prefix tests/browser "${npm_options[@]}" >/dev/null
cmake --preset debug
cmake --build --preset debug
# Qt wants a private runtime folder, also while the tests are listed; machines without a
# login session (CI, containers) have none.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    export XDG_RUNTIME_DIR=$PWD/build/debug/xdg-runtime
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi
status=0
ctest --preset debug -j "$(nproc)" "$@" || status=$?
scripts/check-format.sh || status=1
# The layering rules, on the headers every object was really compiled against.
python3 scripts/check-layers.py build/debug || status=1
# No plugin library keeps mutable state outside its objects.
python3 scripts/check-plugin-state.py build/debug || status=1
exit "$status"
