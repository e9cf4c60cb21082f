#!/usr/bin/env bash
# Builds the release preset and shows Brisel at work on a demo settings file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
demo=build/release/demo-settings.xml
rm -f "$demo"
brisel=build/release/bin/brisel
"$brisel" set "$demo" Port 8000
"$brisel" set "$demo" Name Main --section Site
"$brisel" set "$demo" Note 'a < b & c > d' --section Site
echo "--- $demo"; cat "$demo"; echo
echo "--- brisel dump"; "$brisel" dump "$demo"
echo "--- brisel get Note --section Site"; "$brisel" get "$demo" Note --section Site
