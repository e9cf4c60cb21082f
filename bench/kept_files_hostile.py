#!/usr/bin/env python3
"""Hostile use of the small files the server keeps in memory.

1. A file changed on disk while clients hammer it: after each change (written in place,
   renamed over, made unreadable, removed, its folder swapped for a link out of the site) the
   next answer must show the change. Counts the stale answers (goal: none).
2. Many distinct small files asked for, to push the kept set past its bounds: the server's
   resident size and open descriptors before and after (goal: a rise under 32 MiB, no
   descriptors left open).
Usage: kept_files_hostile.py PORT PID SITE OUTSIDE [--files N] [--rounds N]
"""
import argparse
import http.client
import os
import threading
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Client:
    def __init__(self, port):
        self.port = port
        self.conn = None

    def get(self, path):
        for _ in range(2):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                self.conn.request("GET", path)
                r = self.conn.getresponse()
                return r.status, r.read()
            except (http.client.HTTPException, OSError):
                self.conn = None
        raise RuntimeError("no answer for " + path)


def hammer(port, path, stop, counts):
    client = Client(port)
    while not stop.is_set():
        client.get(path)
        counts[0] += 1


def write_in_place(path, data):
    fd = os.open(path, os.O_WRONLY)
    os.pwrite(fd, data, 0)
    os.close(fd)


def rename_over(path, data):
    tmp = path + ".new"
    with open(tmp, "wb") as f:
        f.write(data)
    os.chmod(tmp, 0o644)
    os.rename(tmp, path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("pid", type=int)
    p.add_argument("site")
    p.add_argument("outside")
    p.add_argument("--files", type=int, default=4000)
    p.add_argument("--rounds", type=int, default=20)
    a = p.parse_args()
    root = os.geteuid() == 0

    folder = os.path.join(a.site, "changing")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "page.txt")
    url = "/changing/page.txt"
    stop = threading.Event()
    counts = [0]
    client = Client(a.port)
    stale = 0
    checked = 0
    hammers = []
    rename_over(path, b"%08d" % 0)
    for _ in range(3):
        t = threading.Thread(target=hammer, args=(a.port, url, stop, counts), daemon=True)
        t.start()
        hammers.append(t)
    kinds = ["in place", "renamed over", "unreadable", "removed", "folder swapped"]
    if root:
        kinds.remove("unreadable")  # root reads whatever the permissions say
    for i in range(1, a.rounds + 1):
        kind = kinds[i % len(kinds)]
        before = b"%08d" % (2 * i)
        rename_over(path, before)
        time.sleep(0.15)  # settled: the server keeps it
        client.get(url)
        client.get(url)
        after = b"%08d" % (2 * i + 1)
        if kind == "in place":
            write_in_place(path, after)
            want = (200, after)
        elif kind == "renamed over":
            rename_over(path, after)
            want = (200, after)
        elif kind == "unreadable":
            os.chmod(path, 0)
            want = (403, None)
        elif kind == "removed":
            os.remove(path)
            want = (404, None)
        else:
            moved = os.path.join(a.outside, "changing%d" % i)
            os.rename(folder, moved)
            os.symlink(moved, folder)
            want = (403, None)
        status, body = client.get(url)
        checked += 1
        if status != want[0] or (want[1] is not None and body != want[1]):
            stale += 1
            print(f"  stale after '{kind}': {status} {body[:20]!r}, wanted {want[0]}")
        if kind == "folder swapped":
            os.remove(folder)
            os.makedirs(folder)
        if kind in ("unreadable", "removed", "folder swapped"):
            rename_over(path, after)
    stop.set()
    for t in hammers:
        t.join()
    print(f"changes: {checked} checked while 3 clients made {counts[0]} requests of the file; "
          f"stale or wrongly served: {stale}")

    many = os.path.join(a.site, "many")
    os.makedirs(many, exist_ok=True)
    block = os.urandom(16 * 1024)
    for n in range(a.files):
        with open(os.path.join(many, "f%05d.bin" % n), "wb") as f:
            f.write(block)
    time.sleep(0.15)
    rss0, fds0 = rss_kib(a.pid), descriptors(a.pid)
    wrong = [0]

    def sweep(first):
        c = Client(a.port)
        for n in range(first, a.files, 4):
            for _ in range(2):
                status, body = c.get("/many/f%05d.bin" % n)
                if status != 200 or body != block:
                    wrong[0] += 1

    started = time.monotonic()
    threads = [threading.Thread(target=sweep, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - started
    rss1, fds1 = rss_kib(a.pid), descriptors(a.pid)
    print(f"many files: {a.files} files of 16 KiB asked for twice each in {took:.1f} s, "
          f"{wrong[0]} wrong answers; resident size {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MiB "
          f"(rise {(rss1 - rss0) / 1024:.1f} MiB, goal < 32), descriptors {fds0} -> {fds1}")
    ok = stale == 0 and wrong[0] == 0 and rss1 - rss0 < 32 * 1024 and fds1 <= fds0
    print("result:", "pass" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
