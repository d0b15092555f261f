#!/usr/bin/env python3
"""Other clients' requests beside floods that need no login, against a running service.

usage: hostile_clients.py <http port> <https port> <pid> <user> <password>

Scenarios, each from flood addresses of 127.0.0.0/8 while the measuring client uses 127.0.0.2:
  slow heads 4 x 250 and 40 x 60: connections that send a request line and then one header line
      every 5 s (some 6 B/s), reopened when the service ends them; 40 logged-in reads (one page of
      the equipment ledger) one after another: how many are answered within 2 s, and p50/max;
  declared bodies: 256 connections from two addresses announce 1 MiB bodies to /auth and send
      one byte, over HTTP and over HTTPS; 40 logged-in reads and one 5 MB upload (Excel import);
  half-open TLS: 1000 connections from four addresses send their ClientHello and nothing more,
      then close: the service's RSS idle, at its peak, and 10 s after they closed.
"""
import http.client
import json
import os
import socket
import ssl
import sys
import threading
import time

READ = json.dumps({"name": "getEquipmentList", "offset": 1, "pagecount": 10,
                   "parammaps": {"pastureId": "1"}})


def rss_kb(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


class SourceConnection(http.client.HTTPConnection):
    def __init__(self, port, source):
        super().__init__("127.0.0.1", port, timeout=30, source_address=(source, 0))


def login(port, user, password):
    c = SourceConnection(port, "127.0.0.2")
    c.request("POST", "/auth", body=json.dumps({"username": user, "password": password}),
              headers={"Content-Type": "application/json"})
    answer = json.loads(c.getresponse().read())
    if not isinstance(answer.get("data"), dict):
        sys.exit("login failed: %s" % answer)
    return answer["data"]["token"]


def reads(port, token, n=40):
    """n reads, each on a new connection from 127.0.0.2: (answered within 2 s, p50 ms, max ms)."""
    times, ok = [], 0
    for _ in range(n):
        begin = time.monotonic()
        try:
            c = SourceConnection(port, "127.0.0.2")
            c.request("POST", "/authdata/GetDataByName", body=READ,
                      headers={"Content-Type": "application/json", "token": token})
            r = c.getresponse()
            body = r.read()
            c.close()
            took = time.monotonic() - begin
            if r.status == 200 and json.loads(body).get("code") == 200 and took < 2:
                ok += 1
        except Exception:
            took = time.monotonic() - begin
        times.append(took * 1000)
    times.sort()
    return ok, times[len(times) // 2], times[-1]


def upload(port, token, size=5_000_000):
    boundary = "BenchBoundary"
    body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.xlsx\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % boundary).encode()
    body += b"x" * size + ("\r\n--%s--\r\n" % boundary).encode()
    begin = time.monotonic()
    c = SourceConnection(port, "127.0.0.2")
    c.request("POST", "/authdata/ImportExcel", body=body,
              headers={"Content-Type": "multipart/form-data; boundary=" + boundary,
                       "token": token})
    r = c.getresponse()
    r.read()
    return r.status, (time.monotonic() - begin) * 1000


class SlowHeads:
    """Connections that send a head slowly, reopened when the service ends them."""

    def __init__(self, port, addresses, per_address, interval=5.0):
        self.port, self.interval = port, interval
        self.sources = ["127.0.%d.%d" % (10 + a // 200, 1 + a % 200) for a in range(addresses)
                        for _ in range(per_address)]
        self.stop = threading.Event()
        self.reopened = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open(self, source):
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5,
                                         source_address=(source, 0))
            s.setblocking(False)
            s.send(b"GET /authdata/GetDataByName HTTP/1.1\r\nHost: bench\r\n")
            return s
        except OSError:
            return None

    def run(self):
        conns = [self.open(src) for src in self.sources]
        due = [time.monotonic() + self.interval * i / len(conns) for i in range(len(conns))]
        while not self.stop.is_set():
            now = time.monotonic()
            for i, s in enumerate(conns):
                if s is not None:
                    try:
                        if s.recv(1, socket.MSG_PEEK) == b"":
                            raise OSError("closed")
                    except BlockingIOError:
                        if now < due[i]:
                            continue
                        try:
                            s.send(b"X-Slow: 12345678901234567890\r\n")
                            due[i] = now + self.interval
                            continue
                        except OSError:
                            pass
                    except OSError:
                        pass
                    s.close()
                    self.reopened += 1
                conns[i] = self.open(self.sources[i])
                due[i] = now + self.interval
            time.sleep(0.05)
        for s in conns:
            if s is not None:
                s.close()

    def __enter__(self):
        self.thread.start()
        time.sleep(3)  # all opened and a few lines sent
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def declared_bodies(port, tls, count=256):
    socks = []
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10,
                                     source_address=("127.0.0.%d" % (20 + i % 2), 0))
        if tls:
            s = ctx.wrap_socket(s)
        s.sendall(b"POST /auth HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                  b"Content-Length: 1048576\r\n\r\n{")
        socks.append(s)
    return socks


def half_open_tls(https_port, pid, count=1000):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    idle = rss_kb(pid)
    conns = []
    for i in range(count):
        raw = socket.create_connection(("127.0.0.1", https_port), timeout=10,
                                       source_address=("127.0.0.%d" % (30 + i % 4), 0))
        raw.setblocking(False)
        s = ctx.wrap_socket(raw, do_handshake_on_connect=False)
        try:
            s.do_handshake()
        except ssl.SSLWantReadError:
            pass
        conns.append(s)
    time.sleep(3)  # the service answers every ClientHello
    peak = rss_kb(pid, "VmHWM")
    for s in conns:
        s.close()
    time.sleep(10)
    return idle, peak, rss_kb(pid)


def main():
    port, https_port, pid = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    token = login(port, sys.argv[4], sys.argv[5])
    ok, p50, worst = reads(port, token)
    print("alone: reads answered within 2 s %d/40, p50 %.1f ms, max %.1f ms" % (ok, p50, worst))
    for addresses, per_address in ((4, 250), (40, 60)):
        with SlowHeads(port, addresses, per_address) as flood:
            ok, p50, worst = reads(port, token)
        print("slow heads %d x %d: reads answered within 2 s %d/40, p50 %.1f ms, max %.1f ms;"
              " flood connections ended by the service %d"
              % (addresses, per_address, ok, p50, worst, flood.reopened))
    for tls, name in ((False, "http"), (True, "https")):
        socks = declared_bodies(https_port if tls else port, tls)
        ok, p50, worst = reads(port, token)
        status, took = upload(port, token)
        print("declared 1 MiB bodies, 256 from 2 addresses over %s: reads answered within 2 s"
              " %d/40, p50 %.1f ms, max %.1f ms; 5 MB upload status %d in %.0f ms"
              % (name, ok, p50, worst, status, took))
        for s in socks:
            s.close()
    idle, peak, after = half_open_tls(https_port, pid)
    print("half-open TLS handshakes, 1000 from 4 addresses: RSS idle %d kB, peak %d kB,"
          " 10 s after %d kB" % (idle, peak, after))


if __name__ == "__main__":
    main()
