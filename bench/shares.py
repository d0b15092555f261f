#!/usr/bin/env python3
"""Latency of a logged-in read, alone and beside floods of slow work, against a running service.

usage: shares.py <base url> <user> <password> [seconds]

Three runs of `seconds` each (10), 4 clients reading one page of the equipment ledger:
  alone; beside 64 clients sending wrong passwords to /auth; beside 16 clients polling a tag on
/cps/<id>/3 (meaningful when the service's receiver never answers). The floods run in a process
of their own, so that they do not share the measuring clients' interpreter lock. Prints p50 and
p99 of each run, the ratios to the run alone and how many flood requests were answered.
"""
import http.client
import json
import multiprocessing
import sys
import threading
import time
import urllib.parse

READ = json.dumps({"name": "getEquipmentList", "offset": 1, "pagecount": 10,
                   "parammaps": {"pastureId": "1"}})


def connect(base):
    u = urllib.parse.urlsplit(base)
    return http.client.HTTPConnection(u.hostname, u.port, timeout=120)


def post(conn, path, body, headers=None):
    h = {"Content-Type": "application/json"}
    h.update(headers or {})
    conn.request("POST", path, body=body, headers=h)
    r = conn.getresponse()
    return r.status, r.read()


def login(base, user, password):
    status, body = post(connect(base), "/auth", json.dumps({"username": user, "password": password}))
    data = json.loads(body).get("data")
    if status != 200 or not isinstance(data, dict):
        raise SystemExit("login failed: %d %s" % (status, body[:300]))
    return data["token"]


def flood(base, kind, clients, stop, answered):
    def one(i):
        conn = connect(base)
        while not stop.is_set():
            try:
                if kind == "logins":
                    post(conn, "/auth", json.dumps({"username": "admin", "password": "wrong%d" % i}))
                else:
                    post(conn, "/cps/%d/3" % (100 + i), "")
                with answered.get_lock():
                    answered.value += 1
            except Exception:
                conn = connect(base)
    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(clients)]
    for t in threads:
        t.start()
    stop.wait()


def measure(base, token, seconds, clients=4):
    latencies = []
    lock = threading.Lock()
    end = time.monotonic() + seconds

    def one():
        conn = connect(base)
        mine = []
        while time.monotonic() < end:
            t0 = time.perf_counter()
            status, body = post(conn, "/authdata/GetDataByName", READ, {"token": token})
            mine.append(time.perf_counter() - t0)
            if status != 200 or json.loads(body).get("msg") != "ok":
                raise SystemExit("read failed: %d %s" % (status, body[:200]))
        with lock:
            latencies.extend(mine)
    threads = [threading.Thread(target=one) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    latencies.sort()
    pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000
    return pick(0.5), pick(0.99), len(latencies)


def main():
    base, user, password = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10
    token = login(base, user, password)
    rows = [("alone", None, 0), ("64 wrong-password clients", "logins", 64),
            ("16 silent-device polls", "polls", 16)]
    results = []
    for name, kind, clients in rows:
        stop = multiprocessing.Event()
        answered = multiprocessing.Value("i", 0)
        p = None
        if kind:
            p = multiprocessing.Process(target=flood, args=(base, kind, clients, stop, answered),
                                        daemon=True)
            p.start()
            time.sleep(2)  # let the flood fill its share before measuring
        results.append((name,) + measure(base, token, seconds) + (answered.value,))
        if p:
            stop.set()
            p.join(5)
            if p.is_alive():
                p.terminate()
    alone = results[0][1]
    print("| read beside | p50 ms | p99 ms | reads | p50 ratio | flood answers |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, p50, p99, n, flooded in results:
        print("| %s | %.2f | %.2f | %d | %.2f | %d |" % (name, p50, p99, n, p50 / alone, flooded))


if __name__ == "__main__":
    main()
