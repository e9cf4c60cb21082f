#!/usr/bin/env bash
# Each command's manual page against its --help, both ways: every option --help names is in
# the page, and every option the page describes (a line of its own starting with "*-") is
# in --help. Each page is also made and shown by man without a warning.
# Usage: man_pages_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1 build=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Options as a text names them: "-o", "--output", not the "-" inside a word or a lone "--".
options_in() { grep -oP '(?<![\w-])--?[A-Za-z][\w-]*' | sort -u; }

check() {
    local page=$1
    shift
    local source=$source_dir/docs/man/$page.1.scd roff=$build/man/man1/$page.1.gz help status option
    [[ -f $source ]] || { fail "$page has no source docs/man/$page.1.scd"; return; }
    help=$("$@" --help 2>&1)
    status=$?
    (( status == 0 )) || { fail "$* --help exits with $status"; return; }
    [[ -n $help ]] || { fail "$* --help prints nothing"; return; }
    while read -r option; do
        grep -qP "(?<![\w-])\Q$option\E(?![\w-])" "$source" ||
            fail "$page: the page does not name $option, which --help names"
    done < <(options_in <<<"$help")
    while read -r option; do
        grep -qP "(?<![\w-])\Q$option\E(?![\w-])" <<<"$help" ||
            fail "$page: --help does not name $option, which the page describes"
    done < <(grep -P '^\*-' "$source" | options_in)

    [[ -f $roff ]] || { fail "$page was not made ($roff)"; return; }
    if command -v man >/dev/null; then
        local shown warnings
        warnings=$(MANWIDTH=80 man --warnings -l "$roff" 2>&1 >/dev/null)
        [[ -z $warnings ]] || fail "$page: man warns: $warnings"
        shown=$(MANWIDTH=80 man -l "$roff" 2>/dev/null)
        for section in NAME SYNOPSIS OPTIONS ENVIRONMENT FILES SIGNALS "EXIT STATUS"; do
            grep -qx "$section" <<<"$shown" || fail "$page: man shows no section $section"
        done
    fi
}

check zalvo "$build/bin/zalvo"
check zalvo-home "$build/bin/zalvo-home"
check brisel "$build/bin/brisel"
check plix "$build/bin/plix"
check kvx "$build/bin/kvx"
check Quendo "$build/designer/Quendo"

(( failures == 0 )) || exit 1
echo "every manual page names the options of its --help, and only those"
