#!/usr/bin/env bash
# Installs a build tree into a scratch prefix, lays out a home from the installed example
# with the installed zalvo-home, and runs the installed zalvo on it once: pages served,
# the rewrite plugin answering, every library resolved inside the prefix, a clean stop.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
server=
cleanup() {
    [[ -n $server ]] && kill "$server" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/prefix home=$scratch/home
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
for file in bin/zalvo bin/zalvo-home bin/brisel lib/libbrisel.so lib/libzalvo-runtime.so \
            plugins/Morvit/Morvit.so share/zalvo/demo/Zalvo.xml lib/systemd/user/zalvo.service; do
    [[ -e $prefix/$file ]] || fail "$file is not installed"
done
grep -q "ExecStart=$prefix/bin/zalvo --home %h/.local/share/zalvo" "$prefix/lib/systemd/user/zalvo.service" ||
    fail "the user unit does not run the installed zalvo"

# Every library of the installed programs comes from the prefix or the system, never the
# build tree.
if ldd "$prefix/bin/zalvo" "$prefix/plugins/Morvit/Morvit.so" | grep -F "$(cd "$build" && pwd)/"; then
    fail "an installed file loads a library of the build tree"
fi

"$prefix/bin/zalvo-home" --keep-config "$prefix" "$home" 0
[[ -f $home/Zalvo.xml && -f $home/plugins/Morvit/Morvit.so ]] || fail "zalvo-home laid out no home"

"$prefix/bin/zalvo" --home "$home" >"$scratch/out" 2>"$scratch/err" &
server=$!
url=
for _ in $(seq 100); do
    url=$(sed -n 's/^Main: \(http:\/\/.*\/\)$/\1/p' "$scratch/out")
    [[ -n $url ]] && break
    kill -0 "$server" 2>/dev/null || { cat "$scratch/err"; fail "installed zalvo exited at start"; }
    sleep 0.1
done
[[ -n $url ]] || fail "installed zalvo printed no site within 10 s"

curl -sf "${url}index.htm" | cmp - "$home/sites/main/index.htm" ||
    fail "index.htm is not served byte for byte"
curl -sf "${url}old.htm" | cmp - "$prefix/share/zalvo/demo/sites/main/new.htm" ||
    fail "old.htm is not rewritten to new.htm"

kill -TERM "$server"
for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && fail "installed zalvo did not stop within 10 s of SIGTERM"
status=0
wait "$server" || status=$?
server=
(( status == 0 )) || { cat "$scratch/err"; fail "installed zalvo exited with status $status"; }
grep -q "Modified URL" "$home/logs/Event.log" || fail "the rewrite is not in the installed home's Event.log"
echo "installed zalvo served the example home and stopped cleanly"
