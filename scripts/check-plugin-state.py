#!/usr/bin/env python3
"""Checks that no plugin library keeps mutable state outside its objects.

A plugin's state lives in the object the host creates: a variable at namespace scope, a
static data member or a function-level static is shared by every object of the library.
Such a variable is a symbol in the library's writable data (.data, .bss and their thread-local
kinds .tdata, .tbss), so the check lists the writable data symbols of each plugin library
built from plugins/ (what `nm` shows as B, b, D or d, with its section) and refuses any but
the few the compiler, the linker and Qt emit of their own (exception-handling references,
the start and end markers, guard variables, Qt's meta objects and version tag).

Constants are fine, but only those the compiler can place in read-only memory: one that
needs code to make it (a `const std::string` at namespace scope) lies in .bss and is refused
too; write it `constexpr` (a `std::string_view` or a character array).

Usage: check-plugin-state.py BUILD_DIR   (exit 1, with one line per symbol, when one is found)
"""
import glob
import os
import re
import subprocess
import sys

# Sections a program writes after it is loaded; .data.rel.ro is written only by the loader.
WRITABLE = re.compile(r"^\.(data|bss|tdata|tbss)(\..*)?$")
READ_ONLY_AFTER_LOAD = re.compile(r"^\.data\.rel\.ro(\..*)?$")

# What the toolchain and Qt put there of their own.
OWN = [
    re.compile(p)
    for p in (
        r"^completed\.\d+$",            # crtstuff: global destructors ran
        r"^__TMC_END__$", r"^__dso_handle$", r"^__bss_start$", r"^_edata$", r"^_end$",
        r"^DW\.ref\.",                  # exception-handling references
        r"^guard variable for ", r"^__tls_guard$",  # the statics they guard are listed
        r"^qt_version_tag",             # Qt's version tag
        r"::staticMetaObject$", r"^qt_meta_",  # moc's output
        r"^__asan_|^___asan_|^__odr_asan|^__ubsan_|^__sancov_",  # sanitizers' own
    )
]


def plugin_names(source):
    """The library names of the plugins built from plugins/*/ (zalvo_plugin(NAME ...))."""
    names = []
    for cmake in sorted(glob.glob(os.path.join(source, "plugins", "*", "CMakeLists.txt"))):
        with open(cmake, encoding="utf-8") as f:
            names += re.findall(r"zalvo_plugin\(\s*NAME\s+(\S+)", f.read())
    return names


def writable_symbols(library):
    """(section, symbol) for each defined data symbol of `library` in writable memory."""
    out = subprocess.run(["nm", "-C", "--defined-only", "--format=sysv", library],
                         check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        fields = [f.strip() for f in line.split("|")]
        if len(fields) < 7 or fields[2] not in ("B", "b", "D", "d"):
            continue
        name, section = fields[0], fields[6]
        if not WRITABLE.match(section) or READ_ONLY_AFTER_LOAD.match(section):
            continue
        if any(p.search(name) for p in OWN):
            continue
        found.append((section, name))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-plugin-state.py BUILD_DIR")
    build = os.path.abspath(sys.argv[1])
    source = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    names = plugin_names(source)
    if not names:
        sys.exit("no plugin found under " + os.path.join(source, "plugins"))
    broken = []
    for name in names:
        library = os.path.join(build, "plugins", name, name + ".so")
        if not os.path.isfile(library):
            sys.exit(f"{library} is missing (build it first)")
        for section, symbol in writable_symbols(library):
            broken.append(f"{name}: mutable state outside the plugin's objects ({section}): "
                          f"{symbol}")
    for line in broken:
        print(line)
    if broken:
        sys.exit(1)


if __name__ == "__main__":
    main()
