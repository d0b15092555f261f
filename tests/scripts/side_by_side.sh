#!/usr/bin/env bash
# Runs N copies of the given test programs at once, R rounds, on one private MariaDB, and names
# every copy that failed: a check that the process tests do not collide with each other (ports,
# databases, files) or depend on a quiet machine. Not run by ctest.
#
#   tests/scripts/side_by_side.sh test_app            # 8 copies x 5 rounds of build/tests/test_app
#   N=4 R=2 BUILD=build-asan tests/scripts/side_by_side.sh test_app test_http
#   KEEP=/tmp/failed GTEST_FILTER='HostileClients.*' tests/scripts/side_by_side.sh test_app
# KEEP names a folder that receives the output of every failed copy.
source "$(dirname "$0")/../../scripts/lib.sh"
BUILD="$(cd "${BUILD:-$ROOT/build}" && pwd)"
N="${N:-8}"
R="${R:-5}"
TMP="$(mktemp -d "${TMPDIR:-/tmp}/eqside.XXXXXX")"
mkdir "$TMP/tmp"
export TMPDIR="$TMP/tmp"
trap 'eq_db_stop; rm -rf "$TMP"' EXIT
PORT=""
eq_claim_port PORT
eq_db_start "$TMP/db" "$PORT" eqtest eqtest-pass
eq_db_grant_all eqtest
export EQ_TEST_DB_HOST=127.0.0.1 EQ_TEST_DB_PORT="$PORT" EQ_TEST_DB_USER=eqtest \
  EQ_TEST_DB_PASSWORD=eqtest-pass EQ_TEST_DB_SOCKET="$EQ_DB_SOCKET"
cd "$BUILD"
failed=0
for r in $(seq 1 "$R"); do
  pids=()
  for i in $(seq 1 "$N"); do
    for p in "$@"; do
      (set +e; "$BUILD/tests/$p" >"$TMP/$p.$r.$i.log" 2>&1; echo $? >"$TMP/$p.$r.$i.rc") &
      pids+=($!)
    done
  done
  wait "${pids[@]}"
  for f in "$TMP"/*."$r".*.rc; do
    [ "$(cat "$f")" = 0 ] && continue
    failed=$((failed + 1))
    echo "failed: ${f%.rc} ($(grep -c '^\[  FAILED  \].*ms)$' "${f%.rc}.log") tests)"
    grep '^\[  FAILED  \].*ms)$' "${f%.rc}.log"
    if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP" && cp "${f%.rc}.log" "$KEEP/"; fi
  done
  echo "round $r of $R: $failed failed copies so far"
done
[ "$failed" = 0 ]
