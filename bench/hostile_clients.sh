#!/usr/bin/env bash
# Other clients beside floods that need no login (bench/hostile_clients.py): slow heads from
# 4 x 250 and 40 x 60 connections, 256 announced 1 MiB bodies from two addresses (HTTP and
# HTTPS), 1000 half-open TLS handshakes; on the demo database, the service at its default
# limits (or EQ_BENCH_SERVER_INI lines, ";" between them), HTTP and HTTPS both served.
#
# Environment: EQ_BENCH_BUILD (the build folder holding eqserver, default build/; it is built
# when missing).
source "$(dirname "$0")/../scripts/lib.sh"

BUILD="${EQ_BENCH_BUILD:-$ROOT/build}"
[ -x "$BUILD/eqserver" ] || eq_build "$BUILD"
# The floods hold some 2500 connections at once.
ulimit -n "$(ulimit -Hn)"

TMP="$(mktemp -d /tmp/eqhostile.XXXXXX)"
SERVICE_PID=""
cleanup() {
  if [ -n "$SERVICE_PID" ] && kill -0 "$SERVICE_PID" 2>/dev/null; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  eq_db_stop
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

DB_PORT=""; eq_claim_port DB_PORT
DB_USER=eqhostile
DB_PASS="$(openssl rand -hex 16)"
eq_db_start "$TMP/db" "$DB_PORT" "$DB_USER" "$DB_PASS"
eq_mysql "" <<<"CREATE DATABASE eqdemo DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
eq_mysql eqdemo <"$ROOT/db/schema.sql"
eq_mysql eqdemo <"$ROOT/db/demo.sql"
eq_db_grant_service eqdemo "$DB_USER"

APP="$TMP/app"
HTTP_PORT=""; eq_claim_port HTTP_PORT
HTTPS_PORT=""; eq_claim_port HTTPS_PORT
mkdir -p -m 0700 "$APP/conf" "$APP/dist"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -keyout "$APP/conf/server.key" -out "$APP/conf/server.crt" >/dev/null 2>&1
cat >"$APP/conf/app.ini" <<INI
[app]
JwtSecret = $(openssl rand -hex 32)
RuntimeRootPath = runtime/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102

[server]
RunMode = release
HttpPort = $HTTP_PORT
Https = 2
HttpsPort = $HTTPS_PORT
CrtPath = conf/server.crt
KeyPath = conf/server.key
ServerName = eqserver-hostile
$(printf '%s' "${EQ_BENCH_SERVER_INI:-}" | tr ';' '\n')

[database]
User = $DB_USER
Password = $DB_PASS
Host = 127.0.0.1:$DB_PORT
Name = eqdemo
INI
cat >"$APP/conf/conf.toml" <<TOML
[db]
dsn = "$DB_USER:$DB_PASS@tcp(127.0.0.1:$DB_PORT)/eqdemo?charset=utf8mb4"
TOML
ln -sf "$BUILD/eqserver" "$APP/eqserver"
(cd "$APP" && exec ./eqserver >"$TMP/eqserver.out" 2>&1) &
SERVICE_PID=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$HTTP_PORT/" && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$TMP/eqserver.out" >&2; exit 1; }
  sleep 0.1
done

echo "commit: $(git -C "$ROOT" rev-parse --short HEAD); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$ROOT/bench/hostile_clients.py" "$HTTP_PORT" "$HTTPS_PORT" "$SERVICE_PID" admin admin123
