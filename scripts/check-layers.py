#!/usr/bin/env python3
"""Checks the layering rules on the headers each object file really included.

The build's dependency log (`ninja -t deps`) names every header each object was compiled
against, so a rule holds for what the compiler saw, whatever include paths say:

  plugins/NAME/   never includes platform/server/ or another plugin's folder
  platform/       never includes a plugin
  settings/       never includes Qt
  host/           includes only host/, platform/runtime/ and the system's (non-Qt) headers

Usage: check-layers.py BUILD_DIR   (exit 1, with one line per broken rule, when one breaks)
"""
import os
import subprocess
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-layers.py BUILD_DIR")
    build = os.path.abspath(sys.argv[1])
    source = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True,
                          capture_output=True, text=True).stdout

    def rule_broken(obj, header):
        """Why including `header` (a path relative to the sources, or absolute) from `obj`
        (relative to the build tree) breaks a rule, or None."""
        parts = obj.split("/")
        qt = "/qt6/" in header
        if parts[0] == "plugins":
            if header.startswith("platform/server/"):
                return "a plugin includes the server"
            if header.startswith("plugins/") and header.split("/")[1] != parts[1]:
                return "a plugin includes another plugin"
        elif parts[0] == "platform":
            if header.startswith("plugins/"):
                return "the platform includes a plugin"
        elif parts[0] == "settings":
            if qt:
                return "the settings library includes Qt"
        elif parts[0] == "host":
            if qt or not (header.startswith("/") or header.startswith("host/")
                          or header.startswith("platform/runtime/")):
                return "the host contract includes more than the runtime"
        return None

    broken = set()
    obj = None
    objects = 0
    for line in deps.splitlines():
        if not line.startswith(" "):
            obj = line.split(":")[0] if line.strip() else None
            objects += obj is not None
            continue
        header = line.strip()
        if obj is None or not header:
            continue
        header = os.path.normpath(header)
        if header.startswith(source + "/"):
            header = header[len(source) + 1:]
        elif header.startswith(build + "/"):
            continue  # generated files of the build itself
        why = rule_broken(obj, header)
        if why:
            broken.add(f"{obj.split('/CMakeFiles/')[0]}: {why}: {header}")
    for line in sorted(broken):
        print(line)
    if broken:
        sys.exit(1)
    if objects == 0:
        sys.exit("no dependency log in " + build + " (build it first)")


if __name__ == "__main__":
    main()
