# Shared by scripts/run, scripts/test and scripts/bench. Source it; do not run it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TZ="${TZ:-Asia/Shanghai}"

# systemd: the tests check the unit that `eqserver install` writes with systemd-analyze (no
# running systemd needed).
EQ_PACKAGES=(build-essential cmake ninja-build pkg-config git ca-certificates tzdata openssl
  libcpp-httplib-dev libmariadb-dev mariadb-server mariadb-client nlohmann-json3-dev
  libtomlplusplus-dev libcurl4-openssl-dev libpugixml-dev libxlsxwriter-dev libzip-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-jwt wrk curl libboost1.81-dev
  libvips-dev libgif-dev systemd)

# Installs the Debian packages that are missing (needs root or sudo).
eq_install_packages() {
  local missing=()
  for p in "${EQ_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  # The package scripts must not start the system's own MariaDB service.
  $SUDO env DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# eq_build <build dir> [cmake options...]
eq_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}

# eq_claim_port <variable>: sets <variable> to a loopback port that nothing listens on and that
# no other run of these scripts or of the tests holds. A port found by binding to port 0 comes
# from the kernel's ephemeral range, where any outgoing connection may take it before our server
# binds it; these ports lie outside that range, and each is claimed with a lock file (the same
# folder the test programs use) that this shell holds until it ends. Not in a subshell: the lock
# would go with it.
EQ_PORT_LOCKS=/tmp/eq-test-ports
eq_claim_port() {
  local var="$1" low high first last count start i port fd
  read -r low high </proc/sys/net/ipv4/ip_local_port_range || { low=32768; high=60999; }
  if [ $((low - 1 - 10000)) -ge $((65535 - high - 1)) ]; then first=10000; last=$((low - 1))
  else first=$((high + 1)); last=65535; fi
  count=$((last - first + 1))
  mkdir -p "$EQ_PORT_LOCKS"
  chmod 1777 "$EQ_PORT_LOCKS" 2>/dev/null || true
  start=$(( (RANDOM * 32768 + RANDOM) % count ))
  for ((i = 0; i < count; i++)); do
    port=$((first + (start + i) % count))
    exec {fd}>>"$EQ_PORT_LOCKS/$port" || continue
    if flock -n "$fd" && python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' "$port" 2>/dev/null; then
      printf -v "$var" '%s' "$port"
      return 0
    fi
    exec {fd}>&-
  done
  echo "no free loopback port left to claim" >&2
  return 1
}

# eq_running_pid <pid file> <process name pattern>: prints the pid that the file names and
# succeeds when that process still runs under that name (a pid file left by a crash may name an
# unrelated process by now).
eq_running_pid() {
  local pid
  pid="$(cat "$1" 2>/dev/null || true)"
  [ -n "$pid" ] && grep -qx "$2" "/proc/$pid/comm" 2>/dev/null && echo "$pid"
}

# eq_db_start <folder> <port> <user> <password>
# Starts a private MariaDB with its data in <folder>/data, listening on 127.0.0.1:<port> and the
# socket <folder>/mysqld.sock; creates <user> with <password> on first start.
eq_db_start() {
  local dir="$1" port="$2" user="$3" pass="$4"
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  EQ_DB_DIR="$dir"
  EQ_DB_SOCKET="$dir/mysqld.sock"
  # A server still running on this folder was started by someone else (or left behind by a run
  # that was killed): starting a second one would fail on its files, and using it would leave
  # it running after we stop. Refuse, and say how to stop it.
  local old
  if old="$(eq_running_pid "$dir/mysqld.pid" 'mariadbd\|mysqld')"; then
    echo "a MariaDB (pid $old) is already running on $dir and was not started by this script;" \
      "stop it first (kill $old) and start again" >&2
    return 1
  fi
  local fresh=0
  if [ ! -d "$dir/data/mysql" ]; then
    fresh=1
    mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$dir/data" \
      --auth-root-authentication-method=socket --skip-test-db --force >"$dir/install.log" 2>&1 ||
      { cat "$dir/install.log" >&2; return 1; }
  fi
  local mysqld
  mysqld="$(command -v mariadbd || echo /usr/sbin/mariadbd)"
  # In a session of its own: a hang-up or Ctrl-\ of the terminal reaches the script, which
  # stops the server in order, and never the server directly.
  setsid "$mysqld" --no-defaults --user="$(id -un)" --datadir="$dir/data" --socket="$EQ_DB_SOCKET" \
    --pid-file="$dir/mysqld.pid" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --log-error="$dir/error.log" --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci --default-time-zone=+08:00 --max-connections=1000 \
    --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 --skip-log-bin \
    >/dev/null 2>&1 &
  EQ_DB_PID=$!
  for _ in $(seq 1 120); do
    if mariadb-admin --no-defaults --socket="$EQ_DB_SOCKET" -uroot ping >/dev/null 2>&1; then break; fi
    if ! kill -0 "$EQ_DB_PID" 2>/dev/null; then cat "$dir/error.log" >&2; return 1; fi
    sleep 0.5
  done
  if [ "$fresh" = 1 ]; then
    mariadb --no-defaults --socket="$EQ_DB_SOCKET" -uroot <<SQL
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$pass';
CREATE USER '$user'@'localhost' IDENTIFIED BY '$pass';
SQL
  fi
}

# eq_db_grant_service <database> <user>: what the service needs on its own database, nothing
# more (no FILE, no grant option, no other database). EXECUTE: the standards edits call stored
# procedures; CREATE TEMPORARY TABLES and LOCK TABLES: named SQL of a deployment may use them.
eq_db_grant_service() {
  local name="$1" user="$2" host
  for host in 127.0.0.1 localhost; do
    # Revoked first: demo databases made before this grant gave the user everything.
    echo "REVOKE ALL PRIVILEGES, GRANT OPTION FROM '$user'@'$host';"
    echo "GRANT SELECT, INSERT, UPDATE, DELETE, EXECUTE, CREATE TEMPORARY TABLES, LOCK TABLES" \
      "ON \`$name\`.* TO '$user'@'$host';"
  done | mariadb --no-defaults --socket="$EQ_DB_SOCKET" -uroot
}

# eq_db_grant_all <user>: every privilege, for the test and benchmark users that create and drop
# databases of their own.
eq_db_grant_all() {
  local user="$1" host
  for host in 127.0.0.1 localhost; do
    echo "GRANT ALL PRIVILEGES ON *.* TO '$user'@'$host';"
  done | mariadb --no-defaults --socket="$EQ_DB_SOCKET" -uroot
}

eq_db_stop() {
  if [ -n "${EQ_DB_PID:-}" ] && kill -0 "$EQ_DB_PID" 2>/dev/null; then
    kill "$EQ_DB_PID" 2>/dev/null || true
    for _ in $(seq 1 120); do kill -0 "$EQ_DB_PID" 2>/dev/null || break; sleep 0.5; done
    # Never left running: a server that ignores the request for a minute is killed.
    kill -9 "$EQ_DB_PID" 2>/dev/null || true
  fi
  EQ_DB_PID=""
}

# eq_mysql <database or ""> : the client on the private socket as root.
eq_mysql() {
  mariadb --no-defaults --socket="$EQ_DB_SOCKET" -uroot ${1:+"$1"}
}
