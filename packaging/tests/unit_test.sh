#!/usr/bin/env bash
# The installed user unit as systemd reads it: it verifies, its sandbox settings take effect
# (systemd-analyze security, offline), and the installed server serving the example home
# makes only system calls of the unit's filter and sockets of its address families (traced
# with strace, where installed). Exits 77 (skipped) without systemd-analyze.
# Usage: unit_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
scratch=$(mktemp -d)
server=
cleanup() {
    if [[ -n $server ]]; then
        pkill -P "$server" 2>/dev/null
        kill "$server" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
unit=$prefix/lib/systemd/user/zalvo.service

# Documentation= names manual pages: verify looks them up where they are installed, with man
# where man is installed (the man pages test checks the pages themselves either way).
man_check=(--man=yes)
command -v man >/dev/null || man_check=(--man=no)
MANPATH=$prefix/share/man systemd-analyze verify "${man_check[@]}" --user "$unit" ||
    fail "systemd-analyze verify finds fault with the unit"

# The unit's sandbox, as systemd rates it: each chosen setting in force, and the whole no
# worse than this rating (the unit without them rated 9.6).
security=$(systemd-analyze security --offline=yes --user "$unit" 2>&1) ||
    { echo "$security"; fail "systemd-analyze security failed"; }
for setting in "NoNewPrivileges=" "UMask=" "PrivateTmp=" "SystemCallArchitectures=" \
               "SystemCallFilter=~@mount" "SystemCallFilter=~@module" \
               "SystemCallFilter=~@debug" "SystemCallFilter=~@raw-io" \
               "RestrictAddressFamilies=~AF_PACKET" "RestrictNamespaces=~user" \
               "LockPersonality=" "RestrictRealtime=" "RestrictSUIDSGID="; do
    grep -qF "✓ $setting " <<<"$security" || fail "the unit's sandbox lacks $setting"
done
exposure=$(sed -n 's/.*Overall exposure level for zalvo.service: \([0-9.]*\).*/\1/p' <<<"$security")
[[ -n $exposure ]] || fail "systemd-analyze gave no exposure level"
awk -v e="$exposure" 'BEGIN { exit !(e <= 6.4) }' || fail "the unit's exposure rose to $exposure"
for setting in MemoryMax TasksMax; do
    grep -qE "^$setting=[0-9]+[KMG]?$" "$unit" || fail "the unit sets no $setting"
done

command -v strace >/dev/null || { echo "the unit verifies and is sandboxed (strace is not installed)"; exit 0; }

# The system calls the unit's SystemCallFilter allows, its groups expanded.
filter=$(sed -n 's/^SystemCallFilter=//p' "$unit")
[[ -n $filter && $filter != "~"* ]] || fail "the unit's SystemCallFilter is no allow list: $filter"
systemd-analyze syscall-filter >"$scratch/groups" 2>/dev/null
awk -v filter="$filter" '
    /^@/ { group = $1; next }
    /^[ \t]+[^#]/ && group != "" { members[group] = members[group] " " $1 }
    END {
        n = split(filter, names, " ")
        for (i = 1; i <= n; i++) {
            if (names[i] ~ /^@/) todo[names[i]] = 1
            else print names[i]
        }
        while (length(todo) > 0) {
            for (g in todo) break
            delete todo[g]; seen[g] = 1
            n = split(members[g], list, " ")
            for (i = 1; i <= n; i++) {
                if (list[i] ~ /^@/) { if (!(list[i] in seen)) todo[list[i]] = 1 }
                else print list[i]
            }
        }
    }' "$scratch/groups" | sort -u >"$scratch/allowed"
[[ -s $scratch/allowed ]] || fail "systemd-analyze listed no system calls for $filter"

home=$scratch/home
"$prefix/bin/zalvo-home" "$prefix/lib/zalvo" "$home" 0 >/dev/null
# The output file is there before the server starts, so the first look finds it (empty).
: >"$scratch/out"
# The sanitizers' leak check at exit cannot run under ptrace.
ASAN_OPTIONS=detect_leaks=0 KVX_PORT=0 QT_QPA_PLATFORM=offscreen \
    strace -f -qq -o "$scratch/trace" "$prefix/bin/zalvo" --home "$home" >"$scratch/out" 2>"$scratch/err" &
server=$!
main=
for _ in $(seq 200); do
    main=$(sed -n 's/^Main: \(http:\/\/.*\/\)$/\1/p' "$scratch/out")
    [[ -n $main ]] && break
    kill -0 "$server" 2>/dev/null || { cat "$scratch/err"; fail "zalvo exited at start under strace"; }
    sleep 0.1
done
[[ -n $main ]] || fail "zalvo printed no site within 20 s under strace"
files=$(sed -n 's/^Files: \(http:\/\/.*\/\)$/\1/p' "$scratch/out")
# A page, a rewrite, a package listing and a file in it, a login and a folder listing.
curl -sf -o /dev/null "${main}index.htm" || fail "index.htm is not served under strace"
curl -sf -o /dev/null "${main}old.htm" || fail "old.htm is not served under strace"
curl -sf -o /dev/null "${main}sample.plix/" || fail "the package is not listed under strace"
curl -sf -o /dev/null "${main}sample.plix/notes.txt" || fail "the package file is not served under strace"
curl -s -o /dev/null "$files" || fail "Files does not answer under strace"
curl -s -o /dev/null -u demo:wrong "$files" || fail "Files does not answer a login under strace"
curl -sf -o /dev/null "${main}docs/" || fail "the folder is not listed under strace"
# strace detaches on a signal of its own: the stop goes to zalvo, strace ends with it.
traced=$(pgrep -P "$server")
[[ -n $traced ]] || fail "strace runs no zalvo"
kill -TERM "$traced"
wait "$server" || { cat "$scratch/err"; fail "zalvo did not stop cleanly under strace"; }
server=

grep -oP '^\d+\s+\K[a-z_0-9]+(?=\()' "$scratch/trace" | sort -u >"$scratch/used"
outside=$(comm -23 "$scratch/used" "$scratch/allowed")
[[ -z $outside ]] || fail "zalvo makes system calls outside the unit's filter ($filter): $outside"
families=$(grep -oP '^\d+\s+socket\(\K[A-Z_0-9]+' "$scratch/trace" | sort -u)
for family in $families; do
    grep -qE "^RestrictAddressFamilies=.*\b$family\b" "$unit" ||
        fail "zalvo opens a socket of $family, which the unit does not allow"
done
echo "the unit verifies and is sandboxed; zalvo made $(wc -l <"$scratch/used") kinds of system calls, all allowed"
