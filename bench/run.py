#!/usr/bin/env python3
"""Times tarnlet's commands on the simulated Pi against their protocol floor.

Each command runs through `tarnlet-sim --realtime` on a fresh world with no
trace, RUNS times; the table shows the median wall time of those runs (the
process start, the simulator's loading and saving of its world included).
The floor comes from one traced run of the same command on virtual time: the
sum of the sleeps the tool asked for (the board's pauses, the waits of each
command, the status polls), plus whatever wire time of a transfer at its
SCL = 250 MHz / DIV (9 bit times a byte, the address byte included) was not
already spent inside those sleeps. A transfer is only seen to end by polling
its status, and every poll sleeps first, so that remainder is 0 in practice:
the wire time is shown as a column of its own, for information.

Between the timed runs the runner replays the traced run's sleeps here, one
after the other with the same minimal timer slack as the tool: what the
sleeps alone take on this machine, where every wake-up comes somewhat late
(the timer interrupt, the scheduler, on a VM the hypervisor). Wall time less
that replay is what the tool and the simulator add: their CPU work, the
system calls of each transaction and the process start.

    bench/run.py                      the whole table, five runs a command
    bench/run.py --only status,fw_update --runs 3 --records 40
    bench/run.py --quick              one run of each on a tiny workload (CI)

A benchmark, not a test: it checks only that each realtime run ends with
the exit status and output of its traced run, and never judges a time.
"""

import argparse
import ctypes
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

# Bit times of one byte on the wire and the BSC core clock, in Hz.
BIT_TIMES_PER_BYTE = 9
CORE_CLOCK_HZ = 250_000_000

FIRMWARE_RECORD = 67
FIRMWARE_FULL = 32 * 1024  # 489 whole records and a 5-byte tail
QUICK_RECORDS = 2


def firmware_image(size):
    """A firmware file of `size` bytes: records with distinct page headers
    and page bytes that differ from record to record."""
    out = bytearray()
    k = 0
    while len(out) < size:
        out += bytes([0x10, k >> 8 & 0xFF, k & 0xFF])
        out += bytes((k * 7 + i * 13 + 1) & 0xFF for i in range(FIRMWARE_RECORD - 3))
        k += 1
    return bytes(out[:size])


def commands(scratch, firmware_size):
    """(name, world, arguments) of every command in the table. A world of
    None is the simulator's default world, created by the run itself."""
    firmware = os.path.join(scratch, "firmware.bin")
    with open(firmware, "wb") as f:
        f.write(firmware_image(firmware_size))
    records = firmware_size // FIRMWARE_RECORD
    if firmware_size % 1024 == 0:
        fw_name = "-fw_update (%d KiB, %d records)" % (firmware_size // 1024, records)
    else:
        fw_name = "-fw_update (%d records)" % records
    return [
        ("-sw_rev", None, ["-sw_rev"]),
        ("-status", None, ["-status"]),
        ("-battery_v", None, ["-battery_v"]),
        ("-charger_on 14.4 2.5", None, ["-charger_on", "14.4", "2.5"]),
        ("-rtc_status", None, ["-rtc_status"]),
        ("-rtc_set_time_from_pi", None, ["-rtc_set_time_from_pi"]),
        ("-set_wake_up_sources 5.5 12.5 600", None,
         ["-set_wake_up_sources", "5.5", "12.5", "600"]),
        ("-i2c_find (board at 0x40)", {"boards": [{"address": 0x40}]}, ["-i2c_find"]),
        ("-i2c_change_addr 41", None, ["-i2c_change_addr", "41"]),
        (fw_name, None, ["-fw_update", firmware]),
    ]


def spawn(argv, out_path):
    """Runs argv with standard output to out_path; returns (wall seconds,
    exit code, peak RSS in KiB). The clock runs from just before the spawn
    to just after the wait: the process start is included."""
    with open(out_path, "wb") as out, open(os.devnull, "rb") as devnull:
        actions = [(os.POSIX_SPAWN_DUP2, devnull.fileno(), 0),
                   (os.POSIX_SPAWN_DUP2, out.fileno(), 1)]
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    return wall, os.waitstatus_to_exitcode(status), usage.ru_maxrss


def read(path):
    with open(path, "rb") as f:
        return f.read()


def put_world(path, world):
    if os.path.exists(path):
        os.unlink(path)
    if world is not None:
        with open(path, "w") as f:
            json.dump(world, f)


PR_SET_TIMERSLACK = 29
PR_GET_TIMERSLACK = 30


def timer_slack(ns=None):
    """Sets this process's timer slack to `ns` nanoseconds; returns the slack
    it had (None where prctl cannot be reached)."""
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None
    zero = ctypes.c_ulong(0)
    old = prctl(PR_GET_TIMERSLACK, zero, zero, zero, zero)
    if ns is not None:
        prctl(PR_SET_TIMERSLACK, ctypes.c_ulong(ns), zero, zero, zero)
    return old if old >= 0 else None


def replay(sleeps):
    """Sleeps each of `sleeps` (microseconds) in turn with the minimal timer
    slack the tool sets for itself; the seconds it took. The slack goes back
    afterwards: children inherit it, and the tool must set its own."""
    old = timer_slack(1)
    start = time.perf_counter()
    for us in sleeps:
        time.sleep(us / 1e6)
    took = time.perf_counter() - start
    if old is not None:
        timer_slack(old)
    return took


def floor_of(trace):
    """(floor, sleeps, wire, transactions) in microseconds from a trace."""
    sleeps = 0.0
    wire = 0.0
    uncovered = 0.0
    transactions = 0
    pending = None  # [wire time of the last transfer, sleeps seen since it]
    for e in trace:
        op = e["op"]
        if op == "sleep":
            sleeps += e["us"]
            if pending:
                pending[1] += e["us"]
            continue
        if pending:
            uncovered += max(0.0, pending[0] - pending[1])
            pending = None
        if op == "lock":
            transactions += 1
        elif op in ("write", "read"):
            # A transfer that failed went no further than its address byte.
            sent = len(e["bytes"]) if e["result"] == "ok" else 0
            us = (sent + 1) * BIT_TIMES_PER_BYTE * e["div"] * 1e6 / CORE_CLOCK_HZ
            wire += us
            pending = [us, 0.0]
    if pending:
        uncovered += max(0.0, pending[0] - pending[1])
    return sleeps + uncovered, sleeps, wire, transactions


def measure(sim, scratch, name, world, args, runs):
    world_path = os.path.join(scratch, "world.json")
    out_path = os.path.join(scratch, "stdout")

    traced = dict(world or {})
    traced["trace"] = []
    put_world(world_path, traced)
    _, want_code, _ = spawn([sim, world_path] + args, out_path)
    want_out = read(out_path)
    with open(world_path) as f:
        trace = json.load(f)["trace"]
    floor, sleeps, wire, transactions = floor_of(trace)
    asked = [e["us"] for e in trace if e["op"] == "sleep"]
    del trace

    walls, replays = [], []
    for _ in range(runs):
        put_world(world_path, world)
        wall, code, _ = spawn([sim, "--realtime", world_path] + args, out_path)
        got = read(out_path)
        if code != want_code or got != want_out:
            sys.exit("run.py: %s: the realtime run ended with %d and printed\n%s\n"
                     "but the traced run ended with %d and printed\n%s"
                     % (name, code, got.decode(errors="replace"), want_code,
                        want_out.decode(errors="replace")))
        walls.append(wall * 1e6)
        replays.append(replay(asked) * 1e6)
    return {"name": name, "transactions": transactions, "wall": statistics.median(walls),
            "floor": floor, "sleeps": sleeps, "wire": wire,
            "replay": statistics.median(replays)}


def ms(us):
    return "%.3f" % (us / 1000)


def print_table(rows, runs):
    print("| command | transactions | wall (ms) | floor (ms) | wall - floor (ms) "
          "| wall / floor | wire time (ms) | sleeps alone (ms) | wall - sleeps alone (ms) |")
    print("|---|--:|--:|--:|--:|--:|--:|--:|--:|")
    for r in rows:
        ratio = "%.3f" % (r["wall"] / r["floor"]) if r["floor"] > 0 else "-"
        print("| `%s` | %d | %s | %s | %s | %s | %s | %s | %s |"
              % (r["name"], r["transactions"], ms(r["wall"]), ms(r["floor"]),
                 ms(r["wall"] - r["floor"]), ratio, ms(r["wire"]), ms(r["replay"]),
                 ms(r["wall"] - r["replay"])))
    print()
    print("wall: median of %d realtime run%s; sleeps alone: median of as many replays "
          "of the traced sleeps" % (runs, "" if runs == 1 else "s"))


def process_start(tarnlet, scratch, runs):
    """Median wall times of `tarnlet -sw_rev` and /bin/true, interleaved."""
    true = shutil.which("true") or "/bin/true"
    out = os.path.join(scratch, "stdout")
    tool, base = [], []
    for _ in range(runs):
        tool.append(spawn([tarnlet, "-sw_rev"], out)[0])
        base.append(spawn([true], out)[0])
    return statistics.median(tool) * 1e6, statistics.median(base) * 1e6


def peak_rss(argv, scratch):
    """The peak RSS in KiB that GNU time reports for argv, or None without
    it. (A spawn from here would report this interpreter's RSS: the child
    starts out in its address space.)"""
    gnu_time = "/usr/bin/time"
    if not os.access(gnu_time, os.X_OK):
        return None
    report = os.path.join(scratch, "time")
    spawn([gnu_time, "-v", "-o", report] + argv, os.path.join(scratch, "stdout"))
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                return line.rsplit(":", 1)[1].strip()
    return None


def machine():
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith(("model name", "Model")):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores, Linux %s" % (model, os.cpu_count() or 0, os.uname().release)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(here, "..", "build"),
                   help="the build tree holding tarnlet and tarnlet-sim (default: ./build)")
    p.add_argument("--runs", type=int, default=5, help="realtime runs a command (default 5)")
    p.add_argument("--only", help="comma-separated options without their dash, "
                   "e.g. status,fw_update")
    p.add_argument("--records", type=int,
                   help="firmware records for -fw_update (default: a 32 KiB file, 489 records)")
    p.add_argument("--quick", action="store_true",
                   help="one run of each command, a %d-record firmware file" % QUICK_RECORDS)
    a = p.parse_args()

    sim = os.path.abspath(os.path.join(a.build, "tarnlet-sim"))
    tarnlet = os.path.abspath(os.path.join(a.build, "tarnlet"))
    for exe in (sim, tarnlet):
        if not os.access(exe, os.X_OK):
            sys.exit("run.py: %s is missing: build first (cmake --build build)" % exe)
    runs = 1 if a.quick else a.runs
    if runs < 1:
        sys.exit("run.py: --runs must be at least 1")
    wanted = set(w.lstrip("-") for w in a.only.split(",")) if a.only else None

    # The simulator saves its world after every run with an fsync: on a
    # memory file system that costs nothing, so the times stay the tool's.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    scratch = tempfile.mkdtemp(prefix="tarnlet-bench-", dir=shm)
    try:
        # The process start first, while this interpreter is still small.
        if not wanted:
            tool, base = process_start(tarnlet, scratch, 20 if a.quick else 400)
        rows = []
        records = a.records if a.records is not None else QUICK_RECORDS if a.quick else None
        size = FIRMWARE_FULL if records is None else records * FIRMWARE_RECORD
        for name, world, args in commands(scratch, size):
            if wanted and args[0].lstrip("-") not in wanted:
                continue
            rows.append(measure(sim, scratch, name, world, args, runs))
            print("run.py: %s done" % name, file=sys.stderr, flush=True)
        print("machine: %s" % machine())
        print()
        print_table(rows, runs)
        if not wanted:
            print("process start: `tarnlet -sw_rev` %s ms, `/bin/true` %s ms, ratio %.2f"
                  % (ms(tool), ms(base), tool / base))
        if not wanted and not a.quick:
            rss = peak_rss([tarnlet, "-status"], scratch)
            if rss:
                print("peak RSS of `tarnlet -status` (real platform, from /usr/bin/time -v): "
                      "%s KiB" % rss)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
