#!/usr/bin/env python3
"""Keeps N slow clients on the service: each opens a connection, sends a request line and then
one header line every INTERVAL seconds, never ending its head. A connection that the service
closes (its header deadline) is opened again, so that N stay open. Runs until SIGTERM or SIGINT,
then prints one summary line for scripts/bench.

Usage: slow_clients.py <host> <port> [clients=200] [interval=5]
Prints "ready" on standard error once all clients are connected.
"""
import os
import selectors
import signal
import socket
import sys
import time


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    clients = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    interval = float(sys.argv[4]) if len(sys.argv) > 4 else 5.0
    stop = False

    def on_signal(*_):
        nonlocal stop
        stop = True

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    sel = selectors.DefaultSelector()
    conns = {}  # socket -> [next send time, lines sent]
    stats = {"opened": 0, "closed_by_server": 0, "answered": 0, "lines": 0, "failed": 0}

    def open_one(start):
        try:
            s = socket.create_connection((host, port), timeout=5)
        except OSError:
            stats["failed"] += 1
            return
        s.setblocking(False)
        try:
            s.send(b"GET /authdata/GetDataByName HTTP/1.1\r\nHost: bench\r\n")
        except OSError:
            s.close()
            stats["failed"] += 1
            return
        stats["opened"] += 1
        conns[s] = [start, 0]
        sel.register(s, selectors.EVENT_READ)

    def drop(s):
        sel.unregister(s)
        del conns[s]
        s.close()

    now = time.monotonic()
    for i in range(clients):
        # Spread the lines over the interval instead of sending all of them at once.
        open_one(now + interval * i / clients)
    print("ready", file=sys.stderr, flush=True)

    while not stop:
        now = time.monotonic()
        for s, state in list(conns.items()):
            if state[0] <= now:
                try:
                    s.send(b"X-Slow-%d: %d\r\n" % (state[1], os.getpid()))
                    state[1] += 1
                    stats["lines"] += 1
                except OSError:
                    stats["closed_by_server"] += 1
                    drop(s)
                    open_one(now)
                    continue
                state[0] += interval
        for key, _ in sel.select(timeout=0.05):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data:
                stats["answered"] += 1  # the service answered a head that never ended
            stats["closed_by_server"] += 1
            drop(s)
            open_one(time.monotonic() + interval)
    open_now = len(conns)
    for s in list(conns):
        drop(s)
    print("EQSLOW clients=%d open_at_end=%d opened=%d closed_by_server=%d answered=%d lines=%d "
          "failed=%d" % (clients, open_now, stats["opened"], stats["closed_by_server"],
                         stats["answered"], stats["lines"], stats["failed"]), flush=True)


if __name__ == "__main__":
    main()
