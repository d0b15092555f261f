#!/usr/bin/env python3
"""Books the README's demo stock-in side by side: CLIENTS threads each send BOOKINGS bookings of
one head and one line (distinct stock-in codes) to a service on the demo database, then prints
one summary line and checks what the database holds against what was answered.

Usage: concurrent_bookings.py <base url> [--clients 16] [--bookings 200] [--prefix RK-B]
                              [--user admin] [--password admin123] [--log-dir DIR]
                              [--mysql "mariadb --socket=... eqdemo"]

The stock of part 1 in pasture 1 is read through the service (named SQL getPartRepertory)
before and after. With --mysql (a client command that reads SQL on standard input), the heads
of this run are also checked for their lines. With --log-dir (the service's file log folder),
the WARN lines of retried bookings written during the run are counted.

Prints: "bookings=N clients=C failures=F retries=R stock_before=... stock_after=... expected=..."
and exits 1 when a booking failed or the database does not hold what was booked.
"""
import argparse
import decimal
import json
import os
import subprocess
import sys
import threading
import time
import urllib.request

AMOUNT = decimal.Decimal("2.5")


def post(base, path, body, token=None, timeout=60):
    req = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST")
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("token", token)
    with urllib.request.urlopen(req, timeout=timeout) as resp:
        return json.loads(resp.read().decode())


def booking(code):
    # The README's stock-in example (head, check, line, stock-in line, stock), one line.
    return {
        "common": {"laidCode": code, "pastureId": "1", "laidTime": "2026-12-17"},
        "data": [
            {"name": "insertBigPartlaid", "type": "e", "resultname": "head",
             "parammaps": {"laidCode": "@common.laidCode", "pastureId": "@common.pastureId",
                           "laidTime": "@common.laidTime",
                           "jwt_username": "@common.jwt_username",
                           "laidType": 0, "storageTime": "@common.laidTime"}},
            {"name": "checkLaidCode", "type": "v",
             "parammaps": {"laidCode": "@common.laidCode"}},
            {"name": "insertBigPartLaidDetail", "type": "e",
             "parammaps": {"bigpartlaidid": "@head.LastInsertId", "partId": 1,
                           "amount": str(AMOUNT), "price": 38.5}},
            {"name": "addPartLaid", "type": "e",
             "parammaps": {"bigId": "@head.LastInsertId", "contractId": 1, "locationId": 1,
                           "partId": 1, "amount": str(AMOUNT)}},
            {"name": "addPartRepertory", "type": "e",
             "parammaps": {"partId": 1, "pastureId": "@common.pastureId",
                           "amount": str(AMOUNT)}},
        ],
    }


def stock(base, token):
    answer = post(base, "/authdata/GetDataByName",
                  {"name": "getPartRepertory", "offset": 0, "pagecount": 0,
                   "parammaps": {"pastureId": "1"}}, token)
    data = answer.get("data")
    rows = data.get("list") if isinstance(data, dict) else data
    for row in rows or []:
        if str(row.get("partId")) == "1":
            return decimal.Decimal(str(row["reportery"]))
    raise SystemExit("no stock row of part 1 in pasture 1: %s" % json.dumps(answer))


def warn_lines(log_dir):
    if not log_dir or not os.path.isdir(log_dir):
        return 0
    count = 0
    for name in os.listdir(log_dir):
        with open(os.path.join(log_dir, name), encoding="utf-8", errors="replace") as f:
            count += sum(1 for line in f if line.startswith("[WARN]"))
    return count


def mysql(command, sql):
    out = subprocess.run(command, shell=True, input=sql, capture_output=True, text=True,
                         check=True)
    return out.stdout.strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("base")
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--bookings", type=int, default=200)
    ap.add_argument("--prefix", default="RK-B%d-" % int(time.time()))
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="admin123")
    ap.add_argument("--log-dir")
    ap.add_argument("--mysql")
    args = ap.parse_args()
    base = args.base.rstrip("/")

    login = post(base, "/auth", {"username": args.user, "password": args.password})
    token = login["data"]["token"]
    before = stock(base, token)
    warns_before = warn_lines(args.log_dir)

    failures = []
    lock = threading.Lock()

    def client(c):
        for i in range(args.bookings):
            code = "%s%02d-%04d" % (args.prefix, c, i)
            try:
                answer = post(base, "/authdata/ExecDataByConfig", booking(code), token)
            except Exception as e:  # no answer counts as a failure too
                answer = {"msg": "fail", "data": "no answer: %s" % e}
            if answer.get("msg") != "ok":
                with lock:
                    failures.append((code, answer.get("data")))

    started = time.monotonic()
    threads = [threading.Thread(target=client, args=(c,)) for c in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    seconds = time.monotonic() - started

    total = args.clients * args.bookings
    booked = total - len(failures)
    after = stock(base, token)
    expected = before + AMOUNT * booked
    # The file log is written by a background writer: give it a moment to catch up.
    time.sleep(0.5)
    retries = warn_lines(args.log_dir) - warns_before if args.log_dir else "-"
    problems = []
    if after != expected:
        problems.append("stock %s, expected %s" % (after, expected))
    if args.mysql:
        like = args.prefix.replace("\\", "\\\\").replace("'", "''") + "%"
        heads, bare = mysql(args.mysql, (
            "SELECT COUNT(*), SUM(NOT EXISTS (SELECT 1 FROM bigpartlaiddetail d "
            "WHERE d.bigpartlaidid = b.id) OR NOT EXISTS (SELECT 1 FROM partlaid l "
            "WHERE l.bigId = b.id)) FROM bigpartlaid b WHERE b.laidCode LIKE '%s';\n" % like
        )).split("\n")[-1].split("\t")
        if int(heads) != booked:
            problems.append("%s heads, expected %d" % (heads, booked))
        if bare not in ("0", "NULL"):
            problems.append("%s heads without their lines" % bare)

    print("bookings=%d clients=%d failures=%d retries=%s seconds=%.1f stock_before=%s "
          "stock_after=%s expected=%s" % (total, args.clients, len(failures), retries, seconds,
                                          before, after, expected))
    for code, text in failures[:10]:
        print("  failed %s: %s" % (code, text))
    for p in problems:
        print("  wrong: %s" % p)
    return 1 if failures or problems else 0


if __name__ == "__main__":
    sys.exit(main())
