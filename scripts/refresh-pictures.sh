#!/usr/bin/env bash
# Takes anew the pictures the README shows: builds the debug preset, runs the tests (the
# window tests and the browser test write their screenshots into build/debug/screenshots)
# and copies the ones the README uses into docs/pictures/.
# Usage: bash scripts/refresh-pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
pictures=(
    control-window                   # zalvo's control window
    Tovrek-frmMain:tovrek-frmMain
    frmSettings:morvit-frmSettings
    tarrow-frmSettings
    quendo-frmMain
    browser-home browser-rewritten browser-package browser-package-page
    browser-tovrek-welcome:tovrek-welcome browser-tovrek-folder:tovrek-folder
    browser-listing-desktop:listing-desktop browser-listing-phone:listing-phone
    browser-listing-dark:listing-dark
)
mkdir -p build
if ! bash scripts/test.sh >build/refresh-pictures.log 2>&1; then
    tail -n 30 build/refresh-pictures.log >&2
    echo "refresh-pictures: the tests failed (build/refresh-pictures.log); no picture changed" >&2
    exit 1
fi
mkdir -p docs/pictures
for picture in "${pictures[@]}"; do
    from=${picture%%:*} to=${picture#*:}
    cp "build/debug/screenshots/$from.png" "docs/pictures/$to.png"
done
echo "docs/pictures: ${#pictures[@]} pictures taken anew"
