#!/usr/bin/env python3
"""Prints the table of one scripts/bench run from its raw output folder."""
import os
import re
import sys
from pathlib import Path

CASES = ["read-map", "read-light", "read-list", "post", "booking", "floor"]
NAMES = {
    "read-map": "paged read, map",
    "read-light": "paged read, map, light query",
    "read-list": "paged read, list",
    "post": "single write",
    "booking": "booking (3 statements)",
    "floor": "HTTP floor (OPTIONS, no database)",
}


def parse(path):
    if not path.exists():
        return None
    out = {}
    for line in path.read_text(errors="replace").splitlines():
        if line.startswith(("EQRESULT", "EQRSS", "EQCPU")):
            for key, value in re.findall(r"(\w+)=([\d.]+)", line):
                out[key] = float(value)
    return out if "rps" in out else None


def cpu_per_request(run):
    """CPU time (user + system) per answered request in µs; '-' when not measured."""
    if "cpu_s" not in run or not run.get("requests"):
        return "-"
    return f"{run['cpu_s'] * 1e6 / run['requests']:.0f}"


def main():
    folder = Path(sys.argv[1])
    runs = {}
    for f in folder.glob("*-service.txt"):
        m = re.match(r"(.+)-(\d+)-service\.txt$", f.name)
        if m:
            runs[(m.group(1), int(m.group(2)))] = (parse(f), parse(folder / f.name.replace("service", "direct")))
    machine = (folder / "machine.txt").read_text().strip() if (folder / "machine.txt").exists() else ""
    print("```")
    print(machine)
    print("```")
    print()
    print("| case | conns | req/s | p50 ms | p99 ms | errors | non-2xx | peak RSS MB | CPU µs/req "
          "| direct req/s | direct p50 ms | direct p99 ms | direct CPU µs/req | rate ratio "
          "| p99 ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    order = sorted(runs, key=lambda k: (CASES.index(k[0]) if k[0] in CASES else 99, k[1]))
    ratios = {}
    for key in order:
        s, d = runs[key]
        if s is None:
            print(f"| {NAMES.get(key[0], key[0])} | {key[1]} | no result |")
            continue
        errors = int(s.get("errors", 0) + s.get("appfail", 0))
        row = [NAMES.get(key[0], key[0]), str(key[1]), f"{s['rps']:.0f}",
               f"{s['p50_us'] / 1000:.2f}", f"{s['p99_us'] / 1000:.2f}", str(errors),
               str(int(s.get("non2xx", 0))), f"{s.get('peak_kb', 0) / 1024:.1f}", cpu_per_request(s)]
        if d:
            rr = s["rps"] / d["rps"] if d["rps"] else 0
            pr = s["p99_us"] / d["p99_us"] if d["p99_us"] else 0
            ratios[key] = (rr, pr)
            row += [f"{d['rps']:.0f}", f"{d['p50_us'] / 1000:.2f}", f"{d['p99_us'] / 1000:.2f}",
                    cpu_per_request(d), f"{rr:.2f}", f"{pr:.2f}"]
        else:
            row += ["-"] * 6
        print("| " + " | ".join(row) + " |")

    # A request through the service costs at least the HTTP floor on top of the database work.
    # When the client waits for each answer before the next, the rate of a case can reach at
    # most direct p50 / (direct p50 + floor p50) of the direct client's (where the direct client
    # runs as many threads as there are connections, up to its 20).
    bounds = []
    for key in order:
        s, d = runs[key]
        floor = runs.get(("floor", key[1]), (None, None))[0]
        if s and d and floor and d["p50_us"] and key[1] <= 20:
            bound = d["p50_us"] / (d["p50_us"] + floor["p50_us"])
            bounds.append(f"{NAMES.get(key[0], key[0])} at {key[1]}: {bound:.2f}")
    if bounds:
        print()
        print("Highest rate ratio that the HTTP floor leaves (direct p50 / (direct p50 + floor "
              "p50)): " + "; ".join(bounds))

    repeats = [parse(p) for p in sorted(folder.glob("repeat-*.txt"))]
    repeats = [r for r in repeats if r]
    if repeats:
        print()
        print("Repeated 64-connection paged reads (memory): " + ", ".join(
            f"run {i + 1}: {r['rps']:.0f} req/s, peak {r.get('peak_kb', 0) / 1024:.1f} MB, "
            f"after {r.get('now_kb', 0) / 1024:.1f} MB" for i, r in enumerate(repeats)))

    print()
    print("Targets:")
    def check(label, ok):
        print(f"- {label}: {'met' if ok else 'MISSED'}")
    for case, least_at in (("read-map", ((8, 0.85), (64, 0.9))),
                           ("read-light", ((8, 0.85), (64, 0.9))),
                           ("read-list", ((8, 0.85), (64, 0.85)))):
        for n, least in least_at:
            if (case, n) in ratios:
                check(f"{NAMES[case]} {n} connections, rate >= {least} of direct "
                      f"({ratios[(case, n)][0]:.2f})", ratios[(case, n)][0] >= least)
    if ("read-map", 8) in ratios:
        check(f"paged read p99 at 8 connections <= 1.5 x direct ({ratios[('read-map', 8)][1]:.2f})",
              ratios[("read-map", 8)][1] <= 1.5)
    for case in ("read-map", "read-light", "read-list"):
        for n in (8, 64):
            s = runs.get((case, n), (None, None))[0]
            if s and cpu_per_request(s) != "-":
                check(f"service CPU per request, {NAMES[case]}, at {n} connections <= 200 µs "
                      f"({cpu_per_request(s)} µs)", float(cpu_per_request(s)) <= 200)
    if ("booking", 8) in ratios:
        check(f"booking 8 connections, rate >= 0.6 of direct ({ratios[('booking', 8)][0]:.2f})",
              ratios[("booking", 8)][0] >= 0.6)
    floor = runs.get(("floor", 64), (None, None))[0]
    if floor:
        cpus = os.cpu_count() or 0
        check(f"floor at 64 connections >= 100k req/s on 8 CPUs ({floor['rps']:.0f} req/s, "
              f"{cpus} CPUs)", floor["rps"] >= 100000)
    peaks = [s.get("peak_kb", 0) for (c, n), (s, _) in runs.items() if s and n == 64]
    peaks += [r.get("peak_kb", 0) for r in repeats]
    if peaks:
        check(f"peak RSS during 64-connection runs <= 64 MB ({max(peaks) / 1024:.1f} MB)",
              max(peaks) <= 64 * 1024)
    if len(repeats) >= 2:
        grow = repeats[-1].get("now_kb", 0) - repeats[0].get("now_kb", 0)
        check(f"no growth over repeated runs ({grow / 1024:+.1f} MB first to last)",
              grow <= 2 * 1024)
    bad = sum(int(s.get("errors", 0) + s.get("appfail", 0) + s.get("non2xx", 0))
              for s, _ in runs.values() if s)
    # Requests still waiting when a run ends are not counted by wrk; the service's own output
    # shows the ones that failed later.
    log = folder / "eqserver.out"
    waits = 0
    if log.exists():
        waits = sum(1 for line in log.read_text(errors="replace").splitlines()
                    if "timed out" in line)
    check(f"no errors, no non-2xx ({bad}; service output: {waits} lines with 'timed out')",
          bad == 0 and waits == 0)
    # The slow clients must not delay a normal request by more than the normal p99: the p99
    # with them exceeds the p99 without them by at most the p99 without them.
    without, with_slow = parse(folder / "slow-without.txt"), parse(folder / "slow-with.txt")
    if without and with_slow:
        base, loaded = without["p99_us"] / 1000, with_slow["p99_us"] / 1000
        slow_errors = int(with_slow.get("errors", 0) + with_slow.get("appfail", 0) +
                          with_slow.get("non2xx", 0))
        check(f"200 slow clients (one header line every 5 s) delay a normal request by at most "
              f"the normal p99 (paged read, 8 connections: p99 {loaded:.2f} ms with them, "
              f"{base:.2f} ms without; {with_slow['rps']:.0f} against {without['rps']:.0f} req/s; "
              f"{slow_errors} errors)", loaded - base <= base and slow_errors == 0)
        driver = folder / "slow-driver.txt"
        if driver.exists():
            for line in driver.read_text(errors="replace").splitlines():
                if line.startswith("EQSLOW"):
                    print(f"  slow clients: {line[7:]}")
    # Bookings side by side: every one booked, and the database holds exactly what was.
    side = folder / "side-by-side.txt"
    if side.exists():
        lines = side.read_text(errors="replace").splitlines()
        summary = next((l for l in lines if l.startswith("bookings=")), None)
        wrong = [l.strip() for l in lines if l.startswith("  ")]
        check(f"bookings side by side lose nothing ({summary or 'no summary'}"
              f"{'; ' + '; '.join(wrong[:3]) if wrong else ''})",
              summary is not None and " failures=0 " in summary and not wrong)


if __name__ == "__main__":
    main()
