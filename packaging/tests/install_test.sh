#!/usr/bin/env bash
# Installs a build tree into a scratch prefix and runs it as the user unit would: the unit's
# ExecStartPre lays out the home from the installed example, its ExecStart serves it (pages,
# the rewrite plugin, every library resolved inside the prefix), its ExecReload makes the
# server read a changed Zalvo.xml while it keeps serving, and its KillSignal stops it cleanly.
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

prefix=$scratch/prefix user=$scratch/user
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
for file in lib/zalvo/bin/zalvo lib/zalvo/bin/zalvo-home lib/zalvo/lib/libbrisel.so \
            lib/zalvo/lib/libzalvo-runtime.so lib/zalvo/plugins/Morvit/Morvit.so \
            lib/zalvo/designer/Quendo share/zalvo/demo/Zalvo.xml lib/systemd/user/zalvo.service \
            share/doc/zalvo/copyright share/doc/zalvo/changelog.Debian.gz; do
    [[ -e $prefix/$file ]] || fail "$file is not installed"
done
for command in zalvo zalvo-home brisel kvx plix Quendo; do
    [[ -f $prefix/share/man/man1/$command.1.gz ]] || fail "the manual page of $command is not installed"
done
# The commands are relative links into the tree, so they hold wherever the prefix lies.
for command in zalvo zalvo-home brisel kvx plix; do
    link=$prefix/bin/$command
    [[ -L $link && $(readlink "$link") != /* && -x $link ]] ||
        fail "bin/$command is not a relative link to an installed program"
done

# Every library of the installed programs comes from the prefix or the system, never the
# build tree.
if ldd "$prefix/bin/zalvo" "$prefix/lib/zalvo/plugins/Morvit/Morvit.so" | grep -F "$(cd "$build" && pwd)/"; then
    fail "an installed file loads a library of the build tree"
fi

# The unit's commands as the user's service manager runs them: %h is the user's home,
# $MAINPID the server's process.
unit=$prefix/lib/systemd/user/zalvo.service
setting() {
    local value
    value=$(sed -n "s/^$1=//p" "$unit")
    [[ -n $value ]] || fail "the user unit has no $1"
    echo "$value"
}
command_of() {
    local text=${1//%h/$user}
    read -ra words <<<"${text//\$MAINPID/${2:-}}"
}
start_pre=$(setting ExecStartPre) start=$(setting ExecStart) reload=$(setting ExecReload)
[[ $start == "$prefix/bin/zalvo --home %h/.local/share/zalvo" ]] ||
    fail "the user unit does not run the installed zalvo: $start"
[[ $(setting KillSignal) == SIGTERM ]] || fail "the user unit does not stop zalvo with SIGTERM"
home=$user/.local/share/zalvo

# The unit's first start would take the example's ports (8000 and on): the home is laid out
# with free ports first, which the unit's ExecStartPre keeps (--keep-config) while it adds
# what is missing.
"$prefix/bin/zalvo-home" "$prefix/lib/zalvo" "$home" 0
rm -rf "$home/sites/main" "$home/plugins"
command_of "$start_pre"
"${words[@]}"
[[ -f $home/sites/main/index.htm && -f $home/plugins/Morvit/Morvit.so ]] ||
    fail "the unit's ExecStartPre did not lay out the home"
grep -q "<Port>0</Port>" "$home/Zalvo.xml" || fail "the unit's ExecStartPre did not keep Zalvo.xml"

# Served as the unit serves it: its environment and umask, its output in the journal (which
# the service manager tells the server through JOURNAL_STREAM), and a free port for the
# peer node.
command_of "$start"
# The output file is there before the server starts, so the first look finds it (empty).
: >"$scratch/out"
(
    umask 0077
    export QT_QPA_PLATFORM=offscreen KVX_PORT=0 JOURNAL_STREAM=0:0
    exec "${words[@]}"
) >"$scratch/out" 2>"$scratch/err" &
server=$!
# In the journal the start is one line naming each site and its address.
site_url() { sed -n "1s/^zalvo [0-9.]* started: .*\b$1 \(http:\/\/[^ ,]*\/\).*$/\1/p" "$scratch/out"; }
main= files=
for _ in $(seq 100); do
    main=$(site_url Main) files=$(site_url Files)
    [[ -n $main && -n $files ]] && break
    kill -0 "$server" 2>/dev/null || { cat "$scratch/err"; fail "installed zalvo exited at start"; }
    sleep 0.1
done
[[ -n $main && -n $files ]] ||
    { cat "$scratch/out"; fail "installed zalvo printed no start line with Main and Files within 10 s"; }

# The example's pages name the ports of the home: index.htm as it was laid out.
curl -sf "${main}index.htm" | cmp - "$home/sites/main/index.htm" ||
    fail "index.htm is not served byte for byte"
curl -sf "${main}old.htm" | cmp - "$prefix/share/zalvo/demo/sites/main/new.htm" ||
    fail "old.htm is not rewritten to new.htm"
# Files is behind a login: it answers with 401 as long as it is served.
answer() { curl -s -o /dev/null -w '%{http_code}' "$1" || true; }
[[ $(answer "$files") == 401 ]] || fail "the site Files does not answer"

# The unit's reload: Zalvo.xml without the site Files, then ExecReload. Files stops
# answering, Main keeps serving, and the server goes on running.
"$prefix/bin/brisel" delete-section "$home/Zalvo.xml" "Site[2]"
command_of "$reload" "$server"
"${words[@]}" || fail "the unit's ExecReload failed: $reload"
for _ in $(seq 100); do
    [[ $(answer "$files") == 401 ]] || break
    sleep 0.1
done
kill -0 "$server" 2>/dev/null || { cat "$scratch/err"; fail "installed zalvo ended on the unit's reload"; }
[[ $(answer "$files") == 000 ]] || fail "the site Files still answers after the reload"
curl -sf "${main}old.htm" | cmp - "$prefix/share/zalvo/demo/sites/main/new.htm" ||
    fail "Main does not serve as before after the reload"

kill -TERM "$server"
for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
kill -0 "$server" 2>/dev/null && fail "installed zalvo did not stop within 10 s of SIGTERM"
status=0
wait "$server" || status=$?
server=
(( status == 0 )) || { cat "$scratch/err"; fail "installed zalvo exited with status $status"; }
# What the journal got: the start, the reload and the stop, one line each.
journal=$(cat "$scratch/out")
[[ $(wc -l <<<"$journal") == 3 && $(sed -n 3p <<<"$journal") == "zalvo stopped" ]] &&
    sed -n 2p <<<"$journal" | grep -q "^zalvo: Zalvo.xml reloaded: Main http://[^,]*$" ||
    fail "the journal did not get one line each for the start, the reload and the stop: $journal"
grep -q "Modified URL" "$home/logs/Event.log" || fail "the rewrite is not in the installed home's Event.log"
echo "the installed unit's commands laid out the home, served it, reloaded it and stopped it"
