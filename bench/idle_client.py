#!/usr/bin/env python3
"""Holds COUNT idle keep-alive connections to a server, each after one request, and reports
what the server process holds for them (resident memory and descriptors), then checks that a
new connection is still served.

Usage: idle_client.py PORT PID COUNT PATH
Prints one line: "connections N answered A rss_before_kib B rss_after_kib C fds_before D
fds_after E per_connection_kib F per_connection_fds G new_request STATUS".
"""
import os
import resource
import socket
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def ask(sock, path):
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: bench\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            return ""
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        piece = sock.recv(65536)
        if not piece:
            break
        body += piece
    return head.split(b"\r\n")[0].decode()


def main():
    port, pid, count, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    time.sleep(0.2)
    rss_before, fds_before = rss_kib(pid), fds(pid)
    held = []
    answered = 0
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        if ask(s, path).startswith("HTTP/1.1 200"):
            answered += 1
        held.append(s)
    time.sleep(0.5)
    rss_after, fds_after = rss_kib(pid), fds(pid)
    probe = socket.create_connection(("127.0.0.1", port), timeout=10)
    status = ask(probe, path)
    probe.close()
    n = max(len(held), 1)
    print(
        f"connections {len(held)} answered {answered} rss_before_kib {rss_before} "
        f"rss_after_kib {rss_after} fds_before {fds_before} fds_after {fds_after} "
        f"per_connection_kib {(rss_after - rss_before) / n:.2f} "
        f"per_connection_fds {(fds_after - fds_before) / n:.2f} "
        f"new_request \"{status}\""
    )
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
