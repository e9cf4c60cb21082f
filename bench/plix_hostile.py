#!/usr/bin/env python3
"""Hostile clients against the packaged files of a running zalvo with PLIX.

Against PORT (the server's pid PID, for its resident size):
  1. CLIENTS connections (from 127.0.0.1) each ask for BIG (a packaged file of hundreds of MiB)
     and then read nothing for HOLD seconds, while another client (from 127.0.0.2) asks for
     SMALL every 20 ms: the rise of the server's resident size and that client's latencies;
  2. HEAD and "Range: bytes=0-0" of BIG, and the last byte of it: the time of each;
  3. LYING (a file in a package whose directory claims 511 MiB): the time of each request.
Caps itself: at most 64 stalled connections, HOLD at most 120 s, and it stops the stall as soon
as the resident size has risen by more than 2 GiB (the machine is shared).

Usage: python3 bench/plix_hostile.py PORT PID BIG SMALL LYING [--clients 6] [--hold 15]
"""
import argparse
import socket
import statistics
import threading
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def request(port, method, path, headers="", source="127.0.0.2", read_all=True):
    started = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
    s.sendall(f"{method} {path} HTTP/1.1\r\nHost: x\r\n{headers}Connection: close\r\n\r\n".encode())
    reply = b""
    while read_all:
        data = s.recv(1 << 16)
        if not data:
            break
        reply += data
    s.close()
    return reply, (time.monotonic() - started) * 1000


def p(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("pid", type=int)
    parser.add_argument("big")
    parser.add_argument("small")
    parser.add_argument("lying")
    parser.add_argument("--clients", type=int, default=6)
    parser.add_argument("--hold", type=float, default=15)
    a = parser.parse_args()
    clients = min(a.clients, 64)
    hold = min(a.hold, 120)

    base = rss_kib(a.pid)
    stalled = []
    for _ in range(clients):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", a.port))
        s.sendall(f"GET {a.big} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        stalled.append(s)

    latencies, failures, peak = [], 0, base
    stop = threading.Event()

    def small_client():
        nonlocal failures
        while not stop.is_set():
            try:
                reply, ms = request(a.port, "GET", a.small)
                if reply.startswith(b"HTTP/1.1 200"):
                    latencies.append(ms)
                else:
                    failures += 1
            except OSError:
                failures += 1
            time.sleep(0.02)

    t = threading.Thread(target=small_client)
    t.start()
    end = time.monotonic() + hold
    capped = False
    while time.monotonic() < end:
        peak = max(peak, rss_kib(a.pid))
        if peak - base > 2 * 1024 * 1024:
            capped = True
            break
        time.sleep(0.1)
    stop.set()
    t.join()
    for s in stalled:
        s.close()

    print(f"{clients} stalled clients on {a.big} for {hold:.0f} s"
          + (" (stopped early: the resident size rose by more than 2 GiB)" if capped else ""))
    print(f"  resident size: {base // 1024} MiB before, {peak // 1024} MiB at most, "
          f"rise {(peak - base) // 1024} MiB (goal < 256)")
    print(f"  another client's small file: {len(latencies)} answers, {failures} failures, "
          f"p50 {p(latencies, 0.5):.1f} ms, p99 {p(latencies, 0.99):.1f} ms, "
          f"max {max(latencies or [0]):.1f} ms (goal p99 < 200)")

    for label, method, headers in [("HEAD", "HEAD", ""), ("Range 0-0", "GET", "Range: bytes=0-0\r\n"),
                                   ("Range last byte", "GET", "Range: bytes=-1\r\n")]:
        times = []
        for _ in range(3):
            reply, ms = request(a.port, method, a.big, headers)
            times.append(ms)
        status = reply.split(b"\r\n", 1)[0].decode(errors="replace")
        print(f"  {label:16s} {status:24s} median {statistics.median(times):8.1f} ms")

    times, statuses = [], set()
    for _ in range(20):
        reply, ms = request(a.port, "GET", a.lying)
        times.append(ms)
        statuses.add(reply.split(b"\r\n", 1)[0].decode(errors="replace"))
    print(f"  lying directory  {', '.join(sorted(statuses)):24s} median {statistics.median(times):8.1f} ms, "
          f"max {max(times):.1f} ms (goal < 100)")


if __name__ == "__main__":
    main()
