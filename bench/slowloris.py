#!/usr/bin/env python3
"""Slow request heads from one address against a running zalvo, normal requests from another.

Opens CONNECTIONS connections from 127.0.0.1 that each send one header line every INTERVAL
seconds and never finish their head, re-opening any the server closes, for DURATION seconds;
meanwhile requests PATH from 127.0.0.2 once every 0.2 s. Prints how the slow connections
fared (how long the server kept them) and the answers to the normal requests.

Usage: python3 bench/slowloris.py PORT [--connections 1100] [--interval 10] [--duration 120]
       [--path /small.txt]
"""
import argparse
import resource
import selectors
import socket
import statistics
import time


def normal_request(port, path):
    started = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=("127.0.0.2", 0))
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        reply = b""
        while True:
            data = s.recv(65536)
            if not data:
                break
            reply += data
        s.close()
        ok = reply.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return ok, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--connections", type=int, default=1100)
    parser.add_argument("--interval", type=float, default=10)
    parser.add_argument("--duration", type=float, default=120)
    parser.add_argument("--path", default="/small.txt")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    selector = selectors.DefaultSelector()
    opened = {}  # socket -> time opened
    lifetimes = []
    refused = 0

    def open_one():
        nonlocal refused
        try:
            s = socket.create_connection(("127.0.0.1", args.port), timeout=2)
            s.sendall(b"GET / HTTP/1.1\r\n")
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ)
            opened[s] = time.monotonic()
        except OSError:
            refused += 1

    for _ in range(args.connections):
        open_one()
    end = time.monotonic() + args.duration
    next_line = time.monotonic() + args.interval
    next_normal = time.monotonic()
    answers = []
    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0.05):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                lifetimes.append(time.monotonic() - opened.pop(s))
                selector.unregister(s)
                s.close()
                open_one()
        now = time.monotonic()
        if now >= next_line:
            for s in list(opened):
                try:
                    s.send(b"X-Slow: 1\r\n")
                except OSError:
                    pass
            next_line = now + args.interval
        if now >= next_normal:
            answers.append(normal_request(args.port, args.path))
            next_normal = now + 0.2
    for s in list(opened):
        s.close()

    good = [t for ok, t in answers if ok]
    print(f"slow connections: {args.connections} from 127.0.0.1, a header line every {args.interval:g} s, "
          f"{args.duration:g} s")
    print(f"  closed by the server: {len(lifetimes)}; refused at connect: {refused}; "
          f"held longest: {max(lifetimes) if lifetimes else 0:.1f} s")
    print(f"normal requests from 127.0.0.2: {len(good)} of {len(answers)} answered 200")
    if good:
        good.sort()
        print(f"  latency median {statistics.median(good) * 1000:.1f} ms, "
              f"p99 {good[int(len(good) * 0.99) - 1 if len(good) > 1 else 0] * 1000:.1f} ms, "
              f"max {good[-1] * 1000:.1f} ms")


if __name__ == "__main__":
    main()
