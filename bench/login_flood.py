#!/usr/bin/env python3
"""Wrong logins from many loopback addresses against a running zalvo, while a user whose login
the server has already verified keeps asking for a protected file, and another client asks for
a file of an open site.

Each of ADDRESSES addresses (127.1.0.1 upwards) sends wrong logins for PROTECTED until it has
had WRONG answers of 401 (each a password check) or is blocked (429 with Retry-After 60); an
answer "busy" (429 with Retry-After 1) is sent again at once. CONNECTIONS connections at once,
spread over PROCESSES processes. The flood ends when every address is done or after DURATION
seconds, whichever comes first. Meanwhile the cached user (127.0.0.2, one kept-alive
connection, a request every 10 ms) and the open-site client (127.0.0.3) measure how long each
answer takes; the figures are printed as p50, p99 and the longest, also for a quiet phase
before the flood.

The script caps itself: at most 4,000 addresses and 1,024 connections, a descriptor limit it
checks first, every socket with a timeout, and a hard end after DURATION + 30 seconds.

Usage: python3 bench/login_flood.py PROTECTED_URL OPEN_URL USER:PASSWORD
       [--addresses 2000] [--wrong 5] [--connections 256] [--processes 4] [--duration 60]
       [--prober-cpus 14]
"""
import argparse
import base64
import multiprocessing
import os
import resource
import signal
import socket
import statistics
import sys
import time
import urllib.parse


def parse_url(url):
    u = urllib.parse.urlsplit(url)
    return u.hostname, u.port, u.path or "/"


def request_bytes(host, path, login=None, close=False):
    lines = [f"GET {path} HTTP/1.1", f"Host: {host}"]
    if login is not None:
        lines.append("Authorization: Basic " + base64.b64encode(login.encode()).decode())
    if close:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_answer(sock, buffer):
    """Reads one answer (head and a Content-Length body); returns (status, headers, rest)."""
    while b"\r\n\r\n" not in buffer:
        data = sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        buffer += data
    head, _, rest = buffer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        data = sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        rest += data
    return status, headers, rest[length:]


def percentiles(values):
    if not values:
        return "no answers"
    ordered = sorted(values)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
    return (f"p50 {statistics.median(ordered) * 1000:7.1f} ms   p99 {p99 * 1000:7.1f} ms   "
            f"max {ordered[-1] * 1000:7.1f} ms   ({len(ordered)} answers)")


def prober(url, login, source, stop_at, results, key, cpus):
    """Requests url every 10 ms on one kept-alive connection (re-opened if closed)."""
    if cpus:
        os.sched_setaffinity(0, cpus)  # apart from the attackers, which would delay it
    host, port, path = parse_url(url)
    request = request_bytes(host, path, login)
    times, failures = [], 0
    sock, buffer = None, b""
    while time.monotonic() < stop_at.value or stop_at.value == 0:
        try:
            if sock is None:
                sock = socket.create_connection((host, port), timeout=10, source_address=(source, 0))
                buffer = b""
            started = time.monotonic()
            sock.sendall(request)
            status, _, buffer = read_answer(sock, buffer)
            elapsed = time.monotonic() - started
            if status == 200:
                times.append(elapsed)
            else:
                failures += 1
        except OSError:
            failures += 1
            if sock is not None:
                sock.close()
            sock = None
        time.sleep(0.01)
    results[key] = (times, failures)


def attacker(url, addresses, wrong, connections, deadline, counts):
    """Runs `connections` connections at once over `addresses` with non-blocking sockets."""
    import selectors

    host, port, path = parse_url(url)
    request = request_bytes(host, path, "flood:wrong-password")
    selector = selectors.DefaultSelector()
    todo = list(addresses)
    answered = {a: 0 for a in addresses}
    checks = busy = blocked = errors = 0

    def start(address):
        nonlocal errors
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((address, 0))
            s.setblocking(False)
            s.connect_ex((host, port))
            selector.register(s, selectors.EVENT_WRITE, [address, b"", False])
        except OSError:
            errors += 1
            todo.append(address)

    for _ in range(min(connections, len(todo))):
        start(todo.pop(0))
    while selector.get_map() and time.monotonic() < deadline:
        for key, events in selector.select(timeout=0.2):
            s, state = key.fileobj, key.data
            address = state[0]
            try:
                if events & selectors.EVENT_WRITE:
                    s.send(request)
                    selector.modify(s, selectors.EVENT_READ, [address, b"", True])
                    continue
                data = s.recv(65536)
                if not data:
                    raise ConnectionError("closed")
                buffer = state[1] + data
                if b"\r\n\r\n" not in buffer:
                    state[1] = buffer
                    continue
                head, _, rest = buffer.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                status = int(lines[0].split()[1])
                length = 0
                retry = ""
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value)
                    if name.strip().lower() == "retry-after":
                        retry = value.strip()
                if len(rest) < length:
                    state[1] = buffer
                    continue
                done = False
                if status == 401:
                    checks += 1
                    answered[address] += 1
                    done = answered[address] >= wrong
                elif status == 429 and retry == "1":
                    busy += 1
                elif status == 429:
                    blocked += 1
                    done = True
                else:
                    errors += 1
                    done = True
                if done:
                    selector.unregister(s)
                    s.close()
                    if todo:
                        start(todo.pop(0))
                else:
                    s.send(request)
                    state[1] = b""
            except OSError:
                errors += 1
                selector.unregister(s)
                s.close()
                todo.append(address)
                start(todo.pop(0))
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    counts.put((checks, busy, blocked, errors, sum(1 for a in addresses if answered[a] >= wrong)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("protected")
    parser.add_argument("open")
    parser.add_argument("login")
    parser.add_argument("--addresses", type=int, default=2000)
    parser.add_argument("--wrong", type=int, default=5)
    parser.add_argument("--connections", type=int, default=256)
    parser.add_argument("--processes", type=int, default=4)
    parser.add_argument("--duration", type=float, default=60)
    parser.add_argument("--quiet", type=float, default=3)
    parser.add_argument("--prober-cpus", default="", help="cores of the two probers, e.g. 14")
    args = parser.parse_args()
    prober_cpus = set()
    for part in filter(None, args.prober_cpus.split(",")):
        low, _, high = part.partition("-")
        prober_cpus.update(range(int(low), int(high or low) + 1))
    args.addresses = max(1, min(args.addresses, 4000))
    args.connections = max(1, min(args.connections, 1024))
    args.processes = max(1, min(args.processes, 16, args.connections))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < args.connections + 64:
        sys.exit(f"the descriptor limit {hard} is too low for {args.connections} connections")
    # A hard end, whatever happens.
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("ended by the time limit"))
    signal.alarm(int(args.quiet + args.duration + 30))

    manager = multiprocessing.Manager()
    results = manager.dict()
    stop_at = multiprocessing.Value("d", 0.0)

    def probe(phase, seconds):
        stop_at.value = time.monotonic() + seconds if seconds else 0.0
        ps = [multiprocessing.Process(target=prober,
                                      args=(args.protected, args.login, "127.0.0.2", stop_at,
                                            results, phase + " cached", prober_cpus)),
              multiprocessing.Process(target=prober,
                                      args=(args.open, None, "127.0.0.3", stop_at, results,
                                            phase + " open", prober_cpus))]
        for p in ps:
            p.start()
        return ps

    # The user's login, verified once and remembered from then on.
    host, port, path = parse_url(args.protected)
    with socket.create_connection((host, port), timeout=10, source_address=("127.0.0.2", 0)) as s:
        s.sendall(request_bytes(host, path, args.login))
        status, _, _ = read_answer(s, b"")
    if status != 200:
        sys.exit(f"the user's login answered {status}")

    for p in probe("quiet", args.quiet):
        p.join()

    addresses = [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(args.addresses)]
    counts = multiprocessing.Queue()
    probers = probe("flood", 0)  # until the flood ends
    started = time.monotonic()
    deadline = started + args.duration
    workers = []
    for k in range(args.processes):
        share = addresses[k::args.processes]
        workers.append(multiprocessing.Process(
            target=attacker,
            args=(args.protected, share, args.wrong, args.connections // args.processes,
                  deadline, counts)))
    for w in workers:
        w.start()
    totals = [0, 0, 0, 0, 0]
    for _ in workers:
        for i, v in enumerate(counts.get()):
            totals[i] += v
    for w in workers:
        w.join()
    flood_seconds = time.monotonic() - started
    stop_at.value = time.monotonic()  # the probers finish their current request and end
    for p in probers:
        p.join()

    checks, busy, blocked, errors, finished = totals
    print(f"flood: {args.addresses} addresses x {args.wrong} wrong logins, "
          f"{args.connections} connections at once, {flood_seconds:.1f} s"
          f"{' (cut at the time limit)' if finished + blocked < args.addresses else ''}")
    print(f"  401 (checked and failed) {checks}   429 busy {busy}   429 blocked {blocked}   "
          f"closed or other {errors}   addresses done {finished}")
    print(f"  checks per second {checks / flood_seconds:.0f}")
    for phase in ("quiet", "flood"):
        for who in ("cached", "open"):
            times, failures = results.get(f"{phase} {who}", ([], 0))
            label = "cached user (protected)" if who == "cached" else "open site"
            print(f"  {phase:5} {label:24} {percentiles(times)}   failures {failures}")


if __name__ == "__main__":
    main()
