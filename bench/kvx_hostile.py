#!/usr/bin/env python3
"""Hostile KVX peers against a running zalvo with Selvane (bench/kvx_hostile.sh starts it).

Each attack caps itself (connections, bytes, time) and prints its figures as "name: value"
lines: the resident size of zalvo (VmRSS, VmHWM from /proc) before and after, and whether a
well-behaved peer and an HTTP client were answered meanwhile.

Usage: kvx_hostile.py ATTACK --kvx HOST:PORT --pid PID [--http URL] [--kvx-tool PATH] ...
"""
import argparse
import base64
import os
import socket
import struct
import subprocess
import sys
import time
import urllib.request


# ---- CBOR, the few kinds a KVX message uses ------------------------------------------------
def _head(major, n):
    if n < 24:
        return bytes([major << 5 | n])
    for code, size in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if n < 1 << (8 * size):
            return bytes([major << 5 | code]) + n.to_bytes(size, "big")
    raise ValueError(n)


def cbor(value):
    if isinstance(value, bool):
        return b"\xf5" if value else b"\xf4"
    if isinstance(value, int):
        return _head(0, value)
    if isinstance(value, bytes):
        return _head(2, len(value)) + value
    if isinstance(value, str):
        data = value.encode()
        return _head(3, len(data)) + data
    if isinstance(value, list):
        return _head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, dict):
        return _head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    raise TypeError(value)


def frame(message):
    body = cbor(message)
    return struct.pack(">I", len(body)) + body


def hello(node):
    return frame({"type": "hello", "node": node, "name": "hostile", "tag": "H", "version": "0",
                  "kind": 1, "port": 0, "sites": [], "protocol": 1})


# ---- measuring -----------------------------------------------------------------------------
def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0]) // 1024
    return fields["VmRSS"], fields["VmHWM"]


def available_mib():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 0


def connect(address, source=None, timeout=10):
    host, port = address.rsplit(":", 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect((host, int(port)))
    return s


def read_frame(s):
    head = b""
    while len(head) < 4:
        chunk = s.recv(4 - len(head))
        if not chunk:
            raise ConnectionError("closed")
        head += chunk
    (length,) = struct.unpack(">I", head)
    left = length
    while left:
        chunk = s.recv(min(left, 1 << 20))
        if not chunk:
            raise ConnectionError("closed")
        left -= len(chunk)
    return length


def kvx_fetch_ok(args, resource, expect=None, timeout=10):
    """The kvx tool fetches `resource` (with the bench login); true when it answers 0."""
    command = [args.kvx_tool, "fetch", args.kvx, resource, "--timeout", str(timeout)]
    if args.login:
        command += ["--header", "Authorization: Basic " + base64.b64encode(
            args.login.encode()).decode()]
    start = time.monotonic()
    run = subprocess.run(command, capture_output=True, timeout=60)
    elapsed = (time.monotonic() - start) * 1000
    ok = run.returncode == 0 and (expect is None or run.stdout == expect)
    return ok, elapsed, run.stderr.decode(errors="replace").strip()


def http_ok(args):
    if not args.http:
        return True, 0
    request = urllib.request.Request(args.http)
    if args.login:
        request.add_header("Authorization",
                           "Basic " + base64.b64encode(args.login.encode()).decode())
    start = time.monotonic()
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            answer.read()
            return answer.status == 200, (time.monotonic() - start) * 1000
    except OSError:
        return False, (time.monotonic() - start) * 1000


def report(name, value):
    print(f"{name}: {value}", flush=True)


# ---- attacks -------------------------------------------------------------------------------
def half_frames(args):
    """Connections that declare a 16 MiB frame and send all but its last byte: first before
    any hello from one address, then after a hello, spread over several loopback addresses
    (so that the per-address cap does not stop them: the budget for unfinished frames must)."""
    declared = 16 << 20
    piece = b"\0" * (1 << 20)
    rss0, _ = memory(args.pid)
    report("rss before (MiB)", rss0)
    for phase, greet in (("before hello", False), ("after hello", True)):
        held = []
        cut = 0
        deadline = time.monotonic() + args.seconds
        for i in range(args.connections):
            # Capped: the attack stops before it could take the machine's memory.
            if time.monotonic() > deadline or memory(args.pid)[0] - rss0 > args.cap_mib:
                report(f"{phase}: stopped early at connection", i)
                break
            source = f"127.0.{1 + i // 60}.{2 + i % 60}" if greet else None
            try:
                s = connect(args.kvx, source)
                if greet:
                    s.sendall(hello(f"half-{phase[0]}-{i}"))
                s.sendall(struct.pack(">I", declared))
                s.settimeout(2)
                left = declared - 1
                while left > 0:
                    n = s.send(piece[:min(left, len(piece))])
                    left -= n
                held.append(s)
            except OSError:
                cut += 1
        time.sleep(1)
        rss, hwm = memory(args.pid)
        ok_kvx, ms_kvx, why = kvx_fetch_ok(args, args.resource)
        ok_http, ms_http = http_ok(args)
        report(f"{phase}: connections tried", args.connections)
        report(f"{phase}: cut by the node while sending", cut)
        report(f"{phase}: rss with them held (MiB)", rss)
        report(f"{phase}: rss growth (MiB)", rss - rss0)
        report(f"{phase}: peak rss so far (MiB)", hwm)
        report(f"{phase}: a well-behaved kvx fetch", f"{'ok' if ok_kvx else 'FAILED ' + why} "
                                                     f"in {ms_kvx:.0f} ms")
        report(f"{phase}: an HTTP request", f"{'ok' if ok_http else 'FAILED'} in {ms_http:.0f} ms")
        for s in held:
            s.close()
        time.sleep(0.5)


def console_flood(args):
    """Failed logins with 16 KB user names (five per peer, from many peers), then CONSOLE
    calls on one connection that never reads its answers."""
    user = "u" * 16384
    login = base64.b64encode((user + ":wrong").encode()).decode()
    tries = 0
    peers = (args.logins + 4) // 5
    for p in range(peers):
        s = connect(args.kvx)
        s.sendall(hello(f"login-{p}"))
        read_frame(s)  # the node's hello
        for i in range(5):
            s.sendall(frame({"type": "fetch", "id": str(i), "resource": args.resource,
                             "metadata": ["hostile", "Authorization: Basic " + login]}))
            read_frame(s)
            tries += 1
        s.close()
    report("failed logins with 16 KB user names", tries)
    # One answer, read, to see its size.
    s = connect(args.kvx)
    s.sendall(hello("console-size"))
    read_frame(s)
    s.sendall(frame({"type": "call", "id": "1", "proc": "CONSOLE", "params": ["", "0"]}))
    start = time.monotonic()
    size = read_frame(s)
    report("one CONSOLE \"\" 0 answer (bytes)", size)
    report("one CONSOLE answer took (ms)", f"{(time.monotonic() - start) * 1000:.0f}")
    s.close()
    rss0, _ = memory(args.pid)
    report("rss before the unread calls (MiB)", rss0)
    s = connect(args.kvx)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(hello("console-unread"))
    for i in range(args.calls):
        s.sendall(frame({"type": "call", "id": str(i), "proc": "CONSOLE", "params": ["", "0"]}))
    time.sleep(min(args.seconds, 5))
    rss, hwm = memory(args.pid)
    report("unread CONSOLE calls", args.calls)
    report("rss growth with them unread (MiB)", rss - rss0)
    report("peak rss so far (MiB)", hwm)
    ok_kvx, ms_kvx, why = kvx_fetch_ok(args, args.good)
    report("another peer's kvx fetch meanwhile", f"{'ok' if ok_kvx else 'FAILED ' + why} in "
                                                f"{ms_kvx:.0f} ms")
    s.close()


def failing_fetches(args):
    """Fetches with an empty metadata list, each failing in Selvane, from one peer."""
    s = connect(args.kvx)
    s.sendall(hello("failing"))
    read_frame(s)
    start = time.monotonic()
    sent = 0
    batch = 50  # below the node's limit on outstanding requests
    while sent < args.fetches:
        n = min(batch, args.fetches - sent)
        s.sendall(b"".join(frame({"type": "fetch", "id": str(sent + i), "resource": "/x",
                                  "metadata": []}) for i in range(n)))
        for _ in range(n):
            read_frame(s)
        sent += n
    report("failing fetches from one peer", sent)
    report("they took (s)", f"{time.monotonic() - start:.1f}")
    ok, ms, why = kvx_fetch_ok(args, args.good)
    report("then another peer's fetch of an existing file", f"{'ok' if ok else 'FAILED ' + why}"
                                                           f" in {ms:.0f} ms")
    s.close()


def descriptor_flood(args):
    """Many HTTP and KVX connections held open against a zalvo with few descriptors; then
    all closed, and a KVX fetch must be answered again."""
    http_host, http_port = args.http.split("//")[1].split("/")[0].rsplit(":", 1)
    held = []
    start = time.monotonic()
    for i in range(args.http_connections):
        try:
            held.append(connect(f"{http_host}:{http_port}", timeout=0.5))
        except OSError:
            pass
    for i in range(args.connections):
        try:
            held.append(connect(args.kvx, timeout=0.5))
        except OSError:
            pass
    report("opening them took (s)", f"{time.monotonic() - start:.1f}")
    report("connections opened (HTTP and KVX)", len(held))
    time.sleep(2)
    ok_during, _, _ = kvx_fetch_ok(args, args.good, timeout=2)
    report("a kvx fetch while descriptors ran out", "ok" if ok_during else "refused (expected)")
    for s in held:
        s.close()
    start = time.monotonic()
    ok = False
    while time.monotonic() - start < 20 and not ok:
        ok, _, why = kvx_fetch_ok(args, args.good, timeout=2)
        if not ok:
            time.sleep(0.2)
    report("kvx answered again after the flood", f"{'yes' if ok else 'NO'} after "
                                                 f"{(time.monotonic() - start) * 1000:.0f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("attack", choices=["half-frames", "console", "failing-fetches",
                                           "descriptors"])
    parser.add_argument("--kvx", required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--http", default="")
    parser.add_argument("--kvx-tool", required=True)
    parser.add_argument("--login", default="", help="user:password for the protected site")
    parser.add_argument("--resource", default="/docs/small.txt")
    parser.add_argument("--good", default="/docs/small.txt")
    parser.add_argument("--connections", type=int, default=240)
    parser.add_argument("--http-connections", type=int, default=600)
    parser.add_argument("--logins", type=int, default=1000)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--fetches", type=int, default=33000)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--cap-mib", type=int, default=1024,
                        help="stop when zalvo has grown by this much")
    args = parser.parse_args()
    # The machine is shared: an attack that would need more than is free does not start.
    if args.attack == "half-frames" and available_mib() < 6000:
        sys.exit(f"only {available_mib()} MiB available: not enough to try safely")
    {"half-frames": half_frames, "console": console_flood, "failing-fetches": failing_fetches,
     "descriptors": descriptor_flood}[args.attack](args)


if __name__ == "__main__":
    main()
