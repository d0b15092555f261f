#!/usr/bin/env bash
# A logged-in read's latency alone, beside 64 clients sending wrong passwords and beside 16
# polls of a serial receiver that never answers (bench/shares.py); then what another user sees
# beside floods of logins, of unauthenticated WeChat and device calls and of large picture
# uploads (bench/shares_floods.py). On the demo database, with the service's thread shares at
# their defaults (or EQ_BENCH_SERVER_INI lines, ";" between them).
#
# Environment: EQ_BENCH_SECONDS (10 per run), EQ_BENCH_BUILD (the build folder holding eqserver,
# default build/; it is built when missing).
source "$(dirname "$0")/../scripts/lib.sh"

SECONDS_PER_RUN="${EQ_BENCH_SECONDS:-10}"
BUILD="${EQ_BENCH_BUILD:-$ROOT/build}"
[ -x "$BUILD/eqserver" ] || eq_build "$BUILD"
BUILD="$(cd "$BUILD" && pwd)"  # the service's folder links to it

TMP="$(mktemp -d /tmp/eqshares.XXXXXX)"
SERVICE_PID=""
PTY_PID=""
PEER_PID=""
cleanup() {
  for pid in "$SERVICE_PID" "$PTY_PID" "$PEER_PID"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  eq_db_stop
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

DB_PORT=""; eq_claim_port DB_PORT
DB_USER=eqshares
DB_PASS="$(openssl rand -hex 16)"
eq_db_start "$TMP/db" "$DB_PORT" "$DB_USER" "$DB_PASS"
eq_db_grant_all "$DB_USER"
eq_mysql "" <<<"CREATE DATABASE eqdemo DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
eq_mysql eqdemo <"$ROOT/db/schema.sql"
eq_mysql eqdemo <"$ROOT/db/demo.sql"

# A receiver that reads every poll and never answers: the far side of a pseudo-terminal.
python3 -c '
import os, sys, time
master, slave = os.openpty()
os.symlink(os.ttyname(slave), sys.argv[1])
while True:
    os.read(master, 4096)
' "$TMP/ttyRECEIVER" &
PTY_PID=$!
for _ in $(seq 1 50); do [ -e "$TMP/ttyRECEIVER" ] && break; sleep 0.1; done

# A WeChat server that takes every request and never answers.
WX_PORT=""; eq_claim_port WX_PORT
python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(1024)
held = []
while True:
    held.append(s.accept()[0])
' "$WX_PORT" &
PEER_PID=$!

APP="$TMP/app"
HTTP_PORT=""; eq_claim_port HTTP_PORT
mkdir -p -m 0700 "$APP/conf" "$APP/dist"
cat >"$APP/conf/app.ini" <<INI
[app]
JwtSecret = $(openssl rand -hex 32)
RuntimeRootPath = runtime/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102
FileSavePath = uploads/files/
FileMaxSize = 20971520
ImageSavePath = uploads/images/
ImageMaxSize = 20
ThumbnailSavePath = uploads/thumbnail/
ThumbnailMaxWidth = 200
ThumbnailMaxHeight = 200

[server]
RunMode = release
HttpPort = $HTTP_PORT
ServerName = eqserver-shares
WxAppId = wx0123456789abcdef
WxAppSecret = 0123456789abcdef0123456789abcdef
WxSessionUrl = http://127.0.0.1:$WX_PORT/sns/jscode2session
WxTimeout = 600
$(printf '%s' "${EQ_BENCH_SERVER_INI:-}" | tr ';' '\n')

[database]
User = $DB_USER
Password = $DB_PASS
Host = 127.0.0.1:$DB_PORT
Name = eqdemo

[comm]
PortName = $TMP/ttyRECEIVER
BaudRate = 9600
INI
cat >"$APP/conf/conf.toml" <<TOML
[db]
dsn = "$DB_USER:$DB_PASS@tcp(127.0.0.1:$DB_PORT)/eqdemo?charset=utf8mb4"
TOML
ln -sf "$BUILD/eqserver" "$APP/eqserver"
(cd "$APP" && exec ./eqserver >"$TMP/eqserver.out" 2>&1) &
SERVICE_PID=$!
BASE="http://127.0.0.1:$HTTP_PORT"
for _ in $(seq 1 100); do
  curl -s -o /dev/null "$BASE/" && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$TMP/eqserver.out" >&2; exit 1; }
  sleep 0.1
done

echo "commit: $(git -C "$ROOT" rev-parse --short HEAD); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$ROOT/bench/shares.py" "$BASE" admin admin123 "$SECONDS_PER_RUN"
python3 "$ROOT/bench/shares_floods.py" "$BASE" admin admin123
