#!/usr/bin/env python3
"""What one user sees while others flood the service, against a running service (bench/shares.sh).

usage: shares_floods.py <base url> <user> <password>

Each flood comes from 127.0.0.1 (or, for the closed logins, 250 addresses of 127.0.1.0/24); the
user it must not deny comes from 127.0.0.2. The floods run in a process of their own, so that
they do not share the measuring client's interpreter lock.
  logins   another address's login (5 in a row) alone, beside 64 clients sending wrong
           passwords, and right after 250 logins sent and closed at once;
  outside  EasSync (5 in a row) alone and beside 100 WeChat code lookups whose peer never
           answers and 100 polls of a receiver that never answers (no login);
  decodes  another user's document upload, picture upload and workbook download alone and
           beside 70 uploads of a 16-bit 10000 x 10000 PNG sent at once.
Prints one table: seconds alone, worst under the flood, the ratio, and what the flood got.
"""
import datetime
import http.client
import json
import multiprocessing
import socket
import struct
import sys
import threading
import time
import urllib.parse
import zlib

OTHER = "127.0.0.2"


def connect(base, source=OTHER):
    u = urllib.parse.urlsplit(base)
    return http.client.HTTPConnection(u.hostname, u.port, timeout=600,
                                      source_address=(source, 0))


def request(conn, method, path, body=b"", headers=None):
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    return r.status, r.read()


def login(base, user, password, source=OTHER):
    status, body = request(connect(base, source), "POST", "/auth",
                           json.dumps({"username": user, "password": password}),
                           {"Content-Type": "application/json"})
    if status != 200:
        raise SystemExit("login failed: %d %s" % (status, body[:200]))
    return json.loads(body)["data"]["token"]


def timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def multipart(fields, files):
    boundary = "eqbench%d" % time.monotonic_ns()
    out = []
    for name, value in fields:
        out.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                    % (boundary, name, value)).encode())
    for name, filename, data in files:
        out.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n"
                    % (boundary, name, filename)).encode() + data + b"\r\n")
    out.append(("--%s--\r\n" % boundary).encode())
    return b"".join(out), "multipart/form-data; boundary=" + boundary


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))


def big_png_parts(side=10000):
    """The chunks of a black 16-bit RGB PNG of side x side (600 MB of pixels, some 600 KB)."""
    z = zlib.compressobj(9)
    row = b"\x00" * (1 + side * 6)
    idat = b"".join(z.compress(row) for _ in range(side)) + z.flush()
    head = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 16, 2,
                                                                   0, 0, 0))
    return head, png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


def tagged_png(parts, tag):
    head, rest = parts
    return head + png_chunk(b"tEXt", b"Comment\x00" + tag.encode()) + rest


def small_png(tag):
    raw = b"".join(b"\x00" + bytes([tag % 256, 0, 0]) * 64 for _ in range(64))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


# --- floods (each in its own process) ---------------------------------------------------------

def flood_logins(base, stop, counts):
    def one(i):
        conn = connect(base, "127.0.0.1")
        body = json.dumps({"username": "admin", "password": "wrong%d" % i})
        while not stop.is_set():
            try:
                status, _ = request(conn, "POST", "/auth", body,
                                    {"Content-Type": "application/json"})
                with counts.get_lock():
                    counts[0 if status == 401 else 1 if status == 429 else 2] += 1
            except Exception:
                conn = connect(base, "127.0.0.1")
    for i in range(64):
        threading.Thread(target=one, args=(i,), daemon=True).start()
    stop.wait()


def flood_outside(base, stop, counts):
    def one(path):
        conn = connect(base, "127.0.0.1")
        while not stop.is_set():
            try:
                status, _ = request(conn, "POST", path)
                with counts.get_lock():
                    counts[0 if status == 200 else 1 if status == 503 else 2] += 1
            except Exception:
                conn = connect(base, "127.0.0.1")
    for i in range(100):
        threading.Thread(target=one, args=("/getopenid/code%d" % i,), daemon=True).start()
        threading.Thread(target=one, args=("/comm/%d/1/1/" % (200 + i),), daemon=True).start()
    stop.wait()


def flood_decodes(base, token, stop, counts):
    parts = big_png_parts()
    def one(i):
        body, ctype = multipart([], [("file", "big%d.png" % i, tagged_png(parts, "flood%d" % i))])
        try:
            status, _ = request(connect(base, "127.0.0.1"), "POST", "/authdata/uploaderimage",
                                body, {"Content-Type": ctype, "token": token,
                                       "optname": "insertEqPic"})
        except Exception:
            status = 0
        with counts.get_lock():
            counts[0 if status == 200 else 1 if status == 503 else 2] += 1
    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(70)]
    counts[3] = 1  # pictures made: the uploads start now
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    stop.wait()


def run_beside(target, args, measure, ready=None, settle=2.0):
    """Runs `measure` while the flood `target` runs in a process of its own; its counts."""
    stop = multiprocessing.Event()
    counts = multiprocessing.Array("i", 4)
    p = multiprocessing.Process(target=target, args=args + (stop, counts), daemon=True)
    p.start()
    if ready:
        while not ready(counts):
            time.sleep(0.05)
    time.sleep(settle)  # let the flood fill its share before measuring
    result = measure()
    stop.set()
    p.join(10)
    if p.is_alive():
        p.terminate()
    return result, list(counts)


# --- what the other user does ------------------------------------------------------------------

def main():
    base, user, password = sys.argv[1:4]
    rows = []

    def other_login():
        login(base, user, password)

    def logins_in_a_row():
        return [timed(other_login) for _ in range(5)]

    alone = logins_in_a_row()
    beside, c = run_beside(flood_logins, (base,), logins_in_a_row)
    rows.append(("login from another address", "64 wrong-password clients", max(alone),
                 max(beside), "%d refused 401, %d 429" % (c[0], c[1])))

    # 250 logins sent and closed at once, each from an address of its own.
    body = json.dumps({"username": "admin", "password": "wrong"}).encode()
    text = (b"POST /auth HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body)) + body
    u = urllib.parse.urlsplit(base)
    sockets = []
    for i in range(250):
        s = socket.socket()
        s.bind(("127.0.1.%d" % (i + 1), 0))
        s.connect((u.hostname, u.port))
        sockets.append(s)
    for s in sockets:
        s.sendall(text)
    for s in sockets:
        s.close()
    closed = timed(other_login)
    rows.append(("login from another address", "250 logins sent and closed", max(alone), closed,
                 ""))

    token = login(base, user, password)
    eas = json.dumps({"typeIn": 0, "billCode": "BENCH-1"})

    def eas_sync():
        status, answer = request(connect(base), "POST", "/authdata/EasSync", eas,
                                 {"Content-Type": "application/json", "token": token})
        if status != 200:
            raise SystemExit("EasSync failed: %d %s" % (status, answer[:200]))

    def eas_in_a_row():
        return [timed(eas_sync) for _ in range(5)]

    alone = eas_in_a_row()
    beside, c = run_beside(flood_outside, (base,), eas_in_a_row, settle=3.0)
    rows.append(("EasSync", "100 WeChat lookups + 100 device polls", max(alone), max(beside),
                 "%d answered, %d refused 503" % (c[0], c[1])))

    today = datetime.date.today().isoformat()

    def document():
        body, ctype = multipart([], [("file", "note%d.txt" % time.monotonic_ns(),
                                      b"a document %d" % time.monotonic_ns())])
        status, answer = request(connect(base), "POST", "/authdata/upload/1/bench", body,
                                 {"Content-Type": ctype, "token": token,
                                  "optname": "insertEqDoc"})
        if status != 200:
            raise SystemExit("document upload failed: %d %s" % (status, answer[:200]))

    tags = iter(range(1, 1000))

    def picture():
        body, ctype = multipart([], [("file", "small.png", small_png(next(tags)))])
        status, answer = request(connect(base), "POST", "/authdata/uploaderimage", body,
                                 {"Content-Type": ctype, "token": token,
                                  "optname": "insertEqPic"})
        if status != 200:
            raise SystemExit("picture upload failed: %d %s" % (status, answer[:200]))

    def workbook():
        status, answer = request(connect(base), "POST", "/authdata/downloadmailreport",
                                 json.dumps({"name": "DownloadMailReportJY", "date": today}),
                                 {"Content-Type": "application/json", "token": token})
        if status != 200 or answer[:2] != b"PK":
            raise SystemExit("workbook download failed: %d %s" % (status, answer[:200]))

    def others():
        return [timed(document), timed(picture), timed(workbook)]

    alone = others()
    beside, c = run_beside(flood_decodes, (base, token), others,
                           ready=lambda counts: counts[3] == 1, settle=1.0)
    for i, what in enumerate(("document upload", "picture upload", "workbook download")):
        rows.append((what + " of another user", "70 uploads of a 16-bit 10000² PNG", alone[i],
                     beside[i], "%d stored, %d refused 503" % (c[0], c[1]) if i == 0 else ""))

    print("| request | beside | alone s | under flood s | ratio | flood |")
    print("|---|---|---:|---:|---:|---|")
    for what, flood, a, b, note in rows:
        print("| %s | %s | %.3f | %.3f | %.1f | %s |" % (what, flood, a, b, b / a, note))


if __name__ == "__main__":
    main()
