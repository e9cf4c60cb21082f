#!/usr/bin/env python3
"""Hostile upload clients against a zalvo whose folder /Docs/ takes uploads behind a login.

Each attack prints one line and fails the run when the server's answer is not the refusal
expected, when a file or a temporary upload file is left in the folder, or when a normal
request is not answered while the attack runs. Everything is bounded: the number of
connections (--connections), each socket's timeout, and the whole run (--seconds).
"""
import argparse
import base64
import os
import socket
import sys
import threading
import time

BOUNDARY = "hostileBoundary42"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
    return 0


class Run:
    def __init__(self, args):
        self.args = args
        self.auth = "Basic " + base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
        self.deadline = time.time() + args.seconds
        self.idle = rss_kib(args.pid)
        self.peak = self.idle
        self.failures = 0
        self.passed = 0

    def sample(self):
        self.peak = max(self.peak, rss_kib(self.args.pid))

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.args.port), timeout=10)
        s.settimeout(10)
        return s

    def head(self, length=None, chunked=False, extra=""):
        h = (f"POST /Docs/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: {self.auth}\r\n"
             f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\nAccept: application/json\r\n")
        if chunked:
            h += "Transfer-Encoding: chunked\r\n"
        elif length is not None:
            h += f"Content-Length: {length}\r\n"
        return (h + extra + "\r\n").encode()

    @staticmethod
    def part(name, data=b""):
        return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
                f"Content-Type: application/octet-stream\r\n\r\n").encode() + data + b"\r\n"

    @staticmethod
    def end():
        return f"--{BOUNDARY}--\r\n".encode()

    def answer(self, s):
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (socket.timeout, ConnectionError):
            pass
        line = data.split(b"\r\n", 1)[0].decode(errors="replace")
        parts = line.split(" ")
        return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0

    def post(self, body, **head):
        s = self.connect()
        try:
            s.sendall(self.head(len(body), **head) + body)
            return self.answer(s)
        except ConnectionError:
            return 0
        finally:
            s.close()

    def check(self, what, ok, detail=""):
        self.sample()
        print(f"{'ok  ' if ok else 'FAIL'} {what}{': ' + detail if detail else ''}")
        if not ok:
            self.failures += 1
        else:
            self.passed += 1

    def normal_request_answered(self):
        s = self.connect()
        try:
            s.sendall(f"GET /Docs/ HTTP/1.1\r\nHost: x\r\nAuthorization: {self.auth}\r\nConnection: close\r\n\r\n".encode())
            return self.answer(s) == 200
        finally:
            s.close()

    def folder_clean(self, allowed=()):
        names = sorted(os.listdir(self.args.folder))
        return [n for n in names if n not in allowed], names


def main():
    parser = argparse.ArgumentParser()
    for name in ("--port", "--pid", "--connections", "--seconds"):
        parser.add_argument(name, type=int, required=True)
    for name in ("--folder", "--user", "--password"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    run = Run(args)

    # 1. Names that would leave the folder, hide in it or replace a settings file.
    for name in ["../up.txt", "..", "a/b", "a\\b", "Zalvo.xml", "tovrek.XML", ".zalvo-upload-x",
                 "nul\x01", "x" * 300]:
        status = run.post(run.part(name, b"evil") + run.end())
        run.check(f"hostile name {name[:20]!r} refused", status == 400, str(status))

    # 2. A declared length past the limit: refused before the body.
    s = run.connect()
    s.sendall(run.head(64 * 1024 * 1024))
    run.check("a declared 64 MiB body refused at once", run.answer(s) == 413)
    s.close()

    # 3. A chunked body that grows past the limit: cut off, nothing kept.
    s = run.connect()
    s.sendall(run.head(chunked=True))
    piece = run.part("grow.bin", b"")[:-2]
    sent = 0
    cut = False
    try:
        s.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
        block = b"G" * 65536
        while sent < 32 * 1024 * 1024 and time.time() < run.deadline:
            s.sendall(b"%x\r\n%s\r\n" % (len(block), block))
            sent += len(block)
            run.sample()
    except (ConnectionError, socket.timeout):
        cut = True
    s.close()
    run.check("a chunked body growing past 8 MiB is cut off", cut, f"after {sent >> 20} MiB")

    # 4. More files than one upload takes.
    body = b"".join(run.part(f"f{i}.txt", b"x") for i in range(60)) + run.end()
    run.check("60 files in one upload refused", run.post(body) == 413)

    # 5. A part head that never ends (no CR LF): bounded by the form parser's buffer.
    body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"".encode() +
            b"h" * (4 * 1024 * 1024))
    status = run.post(body)
    run.check("a 4 MiB part head refused", status in (400, 413), str(status))

    # 6. Uploads cut off in the middle of their body.
    for _ in range(20):
        s = run.connect()
        s.sendall(run.head(1024 * 1024) + run.part("cut.bin", b"c" * 300000)[:200000])
        s.close()
    time.sleep(0.5)

    # 7. Many slow uploads at once, a byte every half second: no more than the 4 taken at once
    #    write into the folder (the others' bodies are read and dropped, to be answered 503 at
    #    their end), a normal request is still answered, and memory stays bounded.
    slow = []
    stop = threading.Event()

    def slow_client(i):
        try:
            s = run.connect()
            body = run.part(f"slow{i}.bin", b"s" * 1000) + run.end()
            s.sendall(run.head(len(body)) + body[:100])
            slow.append(s)
            k = 100
            while not stop.wait(0.5) and k < len(body) - 1:
                s.send(body[k:k + 1])
                k += 1
        except OSError:
            pass

    threads = [threading.Thread(target=slow_client, args=(i,)) for i in range(args.connections)]
    for t in threads:
        t.start()
    time.sleep(3)
    run.sample()
    under_way = [n for n in os.listdir(args.folder) if n.startswith(".zalvo-upload-")]
    run.check(f"{len(slow)} slow uploads held: at most 4 write into the folder", len(under_way) <= 4,
              f"{len(under_way)} temporary files")
    run.check(f"{len(slow)} slow uploads held: a normal request is answered meanwhile",
              run.normal_request_answered())
    stop.set()
    for t in threads:
        t.join(timeout=5)
    for s in slow:
        s.close()

    # Every cut-off upload goes without a trace once the server has seen its connection end;
    # the HTTP library may see a client's close in the middle of a body only at the idle
    # timeout (30 s), so that is waited for.
    started = time.time()
    while True:
        left, names = run.folder_clean()
        if not left or time.time() - started > 35:
            break
        time.sleep(0.2)
    run.check("no file or temporary file left by the attacks", not left,
              f"{', '.join(names[:10]) or 'clean'} after {time.time() - started:.1f} s")
    print(f"zalvo memory: idle {run.idle >> 10} MiB, most during the attacks {run.peak >> 10} MiB, "
          f"above idle {(run.peak - run.idle) >> 10} MiB")
    print(f"{run.passed} passed, {run.failures} failed")
    sys.exit(1 if run.failures else 0)


if __name__ == "__main__":
    main()
