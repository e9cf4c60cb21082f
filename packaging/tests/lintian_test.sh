#!/usr/bin/env bash
# Makes the .deb of a build tree, as `cpack --preset package` does, and has lintian check
# it: no error may be reported. Also checks what the package holds where Debian looks for it.
# Exits 77 (skipped) without lintian or dpkg-shlibdeps (scripts/install-deps.sh --package).
# Usage: lintian_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in lintian dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$scratch"/zalvo_*.deb)
[[ -f ${debs[0]} ]] || fail "cpack made no .deb"
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for path in ./usr/bin/zalvo ./usr/lib/zalvo/bin/zalvo ./usr/lib/zalvo/plugins/Morvit/Morvit.so \
            ./usr/share/zalvo/demo/Zalvo.xml ./usr/share/doc/zalvo/copyright \
            ./usr/share/doc/zalvo/changelog.Debian.gz ./usr/share/man/man1/zalvo.1.gz \
            ./usr/lib/systemd/user/zalvo.service; do
    grep -qxF "$path" <<<"$contents" || fail "the package holds no $path"
done
outside=$(grep -v '^\./usr/' <<<"$contents" | grep -vx '\./' || true)
[[ -z $outside ]] || fail "the package holds files outside /usr: $outside"
dpkg-deb -x "$deb" "$scratch/root"
grep -qx "ExecStart=/usr/bin/zalvo --home %h/.local/share/zalvo" \
    "$scratch/root/usr/lib/systemd/user/zalvo.service" || fail "the packaged unit does not run /usr/bin/zalvo"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libqt6core6" <<<"$depends" || fail "the dependencies were not found by dpkg-shlibdeps: $depends"

# lintian exits 1 on a tag of error level, 2 and more when it could not check the package.
# Only a tag of error level fails the test, so lintian runs the checks that can report one
# (each tag's description names its check and its severity): the others could only add
# warnings, and take a third of lintian's time. Where the descriptions are not found, every
# check runs.
lintian_options=(--fail-on error --tag-display-limit 0)
tags=/usr/share/lintian/tags
if [[ -d $tags ]]; then
    checks=$(grep -rl --include='*.tag' '^Severity: error' "$tags" |
             xargs -r sed -n 's/^Check: *//p' | sort -u | paste -sd, -)
    [[ -n $checks ]] && lintian_options+=(--check-part "$checks")
fi
status=0
lintian "${lintian_options[@]}" "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
cat "$scratch/lintian.log"
(( status != 1 )) || fail "lintian reports errors on $(basename "$deb")"
(( status == 0 )) || fail "lintian could not check $(basename "$deb") (status $status)"
echo "lintian reports no error on $(basename "$deb")"
