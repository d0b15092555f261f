#!/usr/bin/env bash
# Books the README's demo stock-in from many clients at once: starts the demo (scripts/run) with
# its own database and base folder on free loopback ports, runs bench/concurrent_bookings.py
# against it (16 clients x 200 bookings unless other driver options are given), prints the
# driver's lines and stops the demo again. Exits non-zero when a booking failed or the database
# does not hold what was booked.
#
#   bench/concurrent_bookings.sh [--clients N] [--bookings N]
#
# EQ_RUN_BINARY: an eqserver that is already built (otherwise scripts/run builds build/eqserver).
source "$(dirname "$0")/../scripts/lib.sh"

TMP="$(mktemp -d "${TMPDIR:-/tmp}/eqbookings.XXXXXX")"
RUN_PID=""
cleanup() {
  trap '' HUP INT TERM QUIT
  if [ -n "$RUN_PID" ] && kill "$RUN_PID" 2>/dev/null; then
    wait "$RUN_PID" 2>/dev/null || true
  fi
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 131' QUIT

DB_PORT=""; eq_claim_port DB_PORT
HTTP_PORT=""; eq_claim_port HTTP_PORT
EQ_RUN_VAR="$TMP/var" EQ_DB_PORT="$DB_PORT" EQ_HTTP_PORT="$HTTP_PORT" "$ROOT/scripts/run" \
  >"$TMP/run.out" 2>&1 &
RUN_PID=$!
BASE="http://127.0.0.1:$HTTP_PORT"
# The first start may build the service and always loads the demo database.
for _ in $(seq 1 1200); do
  curl -s -o /dev/null "$BASE/" && break
  kill -0 "$RUN_PID" 2>/dev/null || { cat "$TMP/run.out" >&2; exit 1; }
  sleep 0.5
done
curl -s -o /dev/null "$BASE/" || { echo "the demo did not start" >&2; cat "$TMP/run.out" >&2; exit 1; }

python3 "$ROOT/bench/concurrent_bookings.py" "$BASE" --log-dir "$TMP/var/app/runtime/logs" \
  --mysql "mariadb --no-defaults --socket=$TMP/var/db/mysqld.sock -uroot -N eqdemo" "$@"
