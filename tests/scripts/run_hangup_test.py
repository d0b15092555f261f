#!/usr/bin/python3
"""scripts/run on a terminal that goes away, and after a run that was killed.

First a build for a deployment's base folder is refused before anything starts. Then starts
scripts/run in a pseudo-terminal on a fresh folder with the eqserver that is already built,
checks that the fresh demo serves a report workbook, that a second scripts/run refuses to share
the running service and database, and then closes the terminal (the kernel sends SIGHUP): the
script must stop the service and the database, leaving no process and no server files behind.
Last, a run killed with SIGKILL leaves both running, and the next run names both and how to stop
them.

Arguments: <eqserver executable> <source folder>.
"""
import datetime
import fcntl
import json
import os
import pty
import random
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

DEADLINE = 300  # seconds for each wait below; a wait ends as soon as its condition holds


_held_port_locks = []  # open until this process ends: closing one would free its port


def free_port():
    """A loopback port outside the kernel's ephemeral range that no other test process holds.

    Ports found by binding to port 0 come from the ephemeral range, where an outgoing
    connection of another process may take them before the server binds; each port here is
    claimed with a lock file in the folder the test programs and scripts use too.
    """
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(v) for v in f.read().split())
    first, last = (10000, low - 1) if low - 1 - 10000 >= 65535 - high - 1 else (high + 1, 65535)
    folder = "/tmp/eq-test-ports"
    os.makedirs(folder, exist_ok=True)
    try:
        os.chmod(folder, 0o1777)
    except OSError:
        pass
    count = last - first + 1
    start = random.randrange(count)
    for i in range(count):
        port = first + (start + i) % count
        lock = open(os.path.join(folder, str(port)), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("127.0.0.1", port))
        except OSError:
            lock.close()
            continue
        _held_port_locks.append(lock)
        return port
    raise RuntimeError("no free loopback port left to claim")


class Terminal:
    """The parent side of the pseudo-terminal; read while waiting so that it never fills up."""

    def __init__(self, fd):
        self.fd = fd
        self.output = bytearray()

    def pump(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                self.output.extend(os.read(self.fd, 65536))
            except OSError:
                time.sleep(seconds)

    def text(self):
        return self.output.decode("utf-8", "replace")

    def wait_for(self, what, check, seconds=DEADLINE):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if check():
                return
            self.pump(0.2)
        raise AssertionError("timed out waiting for " + what + ":\n" + self.text())


def wait_until(what, check, seconds=DEADLINE):
    end = time.monotonic() + seconds
    while not check():
        assert time.monotonic() < end, "timed out waiting for " + what
        time.sleep(0.2)


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie of an exited child counts as gone.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


def service_pids(app):
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/cwd" % entry) == app and \
                    os.path.basename(os.readlink("/proc/%s/exe" % entry)) == "eqserver":
                pids.append(int(entry))
        except OSError:
            pass
    return pids


def post(port, path, body, token=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path),
                                 data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    if token:
        req.add_header("token", token)
    try:
        with urllib.request.urlopen(req, timeout=60) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def main():
    binary, source = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="eq-run-hangup-")
    var = os.path.join(work, "var")
    app = os.path.join(var, "app")
    http_port, db_port = free_port(), free_port()
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp)
    env = dict(os.environ, EQ_RUN_BINARY=binary, EQ_RUN_VAR=var, EQ_HTTP_PORT=str(http_port),
               EQ_DB_PORT=str(db_port), TMPDIR=tmp)
    env.pop("TZ", None)  # scripts/run chooses the time zone itself
    run = ["/bin/bash", os.path.join(source, "scripts/run")]

    def run_refused(extra_env):
        done = subprocess.run(run, env=dict(env, **extra_env), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=DEADLINE)
        assert done.returncode != 0, done
        return done.stderr.decode()

    # A build made for a deployment's base folder would serve that folder's settings, ports and
    # database: refused before anything is prepared or started.
    deployed = os.path.join(work, "eqserver")
    with open(deployed, "w") as f:
        f.write("#!/bin/sh\n# eqserver-base-folder=/srv/eqserver/\nexit 0\n")
    os.chmod(deployed, 0o755)
    err = run_refused({"EQ_RUN_BINARY": deployed})
    assert deployed + " was built for the base folder /srv/eqserver/ (EQ_BASE_PATH)" in err, err
    assert not os.path.exists(var), os.listdir(var)

    pid, fd = pty.fork()
    if pid == 0:
        os.execve("/bin/bash", ["bash", os.path.join(source, "scripts/run")], env)
    term = Terminal(fd)
    text = term.text
    killed = None
    try:
        def serving():
            if not alive(pid):
                raise AssertionError("scripts/run ended early:\n" + text())
            return listening(http_port)
        term.wait_for("the service", serving)
        db_pid = int(open(os.path.join(var, "db/mysqld.pid")).read())
        services = service_pids(app)
        assert len(services) == 1, services

        # The fresh demo serves the workbook of today; the purchase export finds its tables.
        status, _, body = post(http_port, "/auth", {"username": "admin", "password": "admin123"})
        assert status == 200, body
        token = json.loads(body)["data"]["token"]
        today = datetime.date.today().isoformat()
        status, headers, body = post(http_port, "/authdata/downloadmailreport",
                                     {"name": "DownloadMailReportJY", "date": today}, token)
        assert status == 200, (status, body[:200], text())
        assert headers["Content-Type"].startswith(
            "application/vnd.openxmlformats-officedocument.spreadsheetml"), headers
        assert body[:2] == b"PK", body[:20]
        assert os.path.isfile(os.path.join(
            app, "uploads/Downloadmailreport", today + "集团设备指标.xlsx"))
        status, _, body = post(http_port, "/authdata/downloadmailreport", {"name": "sssss"}, token)
        assert status == 404, body
        term.pump(0.5)
        assert os.path.isfile(os.path.join(tmp, "采购明细.xlsx")), text()
        assert "doesn't exist" not in text(), text()

        # A second scripts/run on the same folder refuses the service and the database it did
        # not start.
        err = run_refused({"EQ_HTTP_PORT": str(free_port())})
        assert "the service eqserver (pid %d)" % services[0] in err, err
        assert "a MariaDB (pid %d)" % db_pid in err, err
        assert "(kill %d %d)" % (services[0], db_pid) in err, err
        assert alive(db_pid), "the second run stopped the first run's database"
        assert alive(services[0]), "the second run stopped the first run's service"

        # Closing the terminal hangs it up. A real terminal's login shell sends SIGHUP again, so
        # the hang-up is repeated until the script has ended: a second signal must not cut its
        # stop short.
        os.close(fd)
        end = time.monotonic() + DEADLINE
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            assert time.monotonic() < end, "scripts/run still running after the hang-up"
            os.kill(pid, signal.SIGHUP)
            time.sleep(0.05)
        pid = 0
        for p in [db_pid] + services:
            end = time.monotonic() + 60
            while alive(p):
                assert time.monotonic() < end, "process %d outlived the hang-up" % p
                time.sleep(0.2)
        leftovers = [f for f in ("db/mysqld.pid", "db/mysqld.sock", "eqserver.pid")
                     if os.path.exists(os.path.join(var, f))]
        assert not leftovers, leftovers
        assert not service_pids(app)

        # Killed with SIGKILL, a run leaves the service and the database running (each in a
        # session of its own); the next run names both, and stopping them as it says frees the
        # folder and the ports.
        killed = subprocess.Popen(run, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the service of the run to be killed",
                   lambda: killed.poll() is not None or listening(http_port))
        assert killed.poll() is None, killed.returncode
        killed.kill()
        killed.wait()
        db_pid = int(open(os.path.join(var, "db/mysqld.pid")).read())
        services = service_pids(app)
        assert len(services) == 1, services
        err = run_refused({})
        assert "the service eqserver (pid %d) on %s" % (services[0], app) in err, err
        assert "a MariaDB (pid %d) on %s/db" % (db_pid, var) in err, err
        assert "stop them first (kill %d %d) and start again" % (services[0], db_pid) in err, err
        for p in [services[0], db_pid]:
            os.kill(p, signal.SIGTERM)
        for p in [services[0], db_pid]:
            wait_until("process %d to end" % p, lambda: not alive(p), 60)
        assert not listening(http_port)
    finally:
        if killed and killed.poll() is None:
            killed.kill()
            killed.wait()
        if pid:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        try:
            db_pid = int(open(os.path.join(var, "db/mysqld.pid")).read())
            os.kill(db_pid, signal.SIGKILL)
        except (OSError, ValueError):
            pass
        for s in service_pids(app):
            os.kill(s, signal.SIGKILL)
        subprocess.run(["rm", "-rf", work])
    print("ok")


if __name__ == "__main__":
    main()
