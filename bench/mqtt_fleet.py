#!/usr/bin/env python3
"""The MQTT bridge's fleet and its cost per reading, on loopback.

Fleet: BRIDGES tarnlet-mqtt-sim bridges, each on a simulated Pi of its own
(its own world file, so its own board, bus lock and machine id), publish to
one Debian Mosquitto on 127.0.0.1 every INTERVAL seconds for DURATION
seconds; a mosquitto_sub at QoS 1 counts the state messages of each bridge,
and each bridge says on its stop how many it published. Every published
state must have arrived. Then the broker's and the bridges' memory (VmRSS and
its peak VmHWM from /proc).

One bridge: its memory, and the CPU time it spends per reading (user +
system from /proc/PID/stat over a run at a 1 s interval), with its idle cost
between readings (a run whose interval outlasts it); from both, its share of
a core at the default interval of 60 s. The real tarnlet-mqtt's memory is
shown too where it can run here: without a board every reading fails (no
device tree), so its CPU is not measured.

    bench/mqtt_fleet.py --build build                      200 bridges, 60 s, 2 s apart
    bench/mqtt_fleet.py --build build --bridges 20 --duration 10

A benchmark, not a test: it exits 1 only when a state went missing or a
bridge did not run.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def memory_kib(pid):
    """(VmRSS, VmHWM) in KiB."""
    got = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                got[key] = int(value.split()[0])
    return got.get("VmRSS", 0), got.get("VmHWM", 0)


def private_kib(pid):
    """(Pss, RssAnon) in KiB: the shared libraries' pages shared out, and the
    process's own memory alone."""
    got = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Pss", "Anonymous"):
                got[key] = int(value.split()[0])
    return got.get("Pss", 0), got.get("Anonymous", 0)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def wait_listening(port, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Broker:
    def __init__(self, scratch):
        self.port = free_port()
        conf = os.path.join(scratch, "mosquitto.conf")
        with open(conf, "w") as f:
            # As root mosquitto would run as its own user otherwise; no limit
            # on the messages queued for the counting client.
            f.write("user %s\npersistence false\nallow_anonymous true\nmax_queued_messages 0\n"
                    "listener %d 127.0.0.1\n" % ("root" if os.geteuid() == 0 else os.environ.get("USER", "nobody"),
                                                 self.port))
        self.proc = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if not wait_listening(self.port):
            raise SystemExit("mosquitto did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def settings_file(scratch, name, port, interval):
    path = os.path.join(scratch, name + ".conf")
    with open(path, "w") as f:
        f.write("mqtt_host=127.0.0.1\nmqtt_port=%d\nmqtt_interval=%d\nmqtt_topic_prefix=bench/%s\n"
                % (port, interval, name))
    return path


def start_bridge(build, scratch, name, port, interval, real=False):
    conf = settings_file(scratch, name, port, interval)
    if real:
        args = [os.path.join(build, "tarnlet-mqtt"), "--config", conf]
    else:
        args = [os.path.join(build, "tarnlet-mqtt-sim"), os.path.join(scratch, name + ".json"), "--config", conf]
    err = open(os.path.join(scratch, name + ".err"), "w+")
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err), err


def stop_bridge(proc, err):
    """The states the bridge says it published."""
    proc.send_signal(signal.SIGTERM)
    proc.wait(30)
    err.seek(0)
    said = err.read()
    m = re.search(r"stopped after (\d+) readings, (\d+) states published", said)
    return (int(m.group(1)), int(m.group(2))) if m else (None, None)


def fleet(build, scratch, bridges, interval, duration):
    broker = Broker(scratch)
    counted = os.path.join(scratch, "states.txt")
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                            "-t", "bench/+/state", "-F", "%t"], stdout=open(counted, "w"))
    time.sleep(0.5)
    names = ["b%03d" % k for k in range(bridges)]
    running = [start_bridge(build, scratch, n, broker.port, interval) for n in names]
    start = time.monotonic()
    time.sleep(duration / 2)
    middle = [memory_kib(p.pid) for p, _ in running]
    time.sleep(max(0, duration - (time.monotonic() - start)))
    end = [memory_kib(p.pid) for p, _ in running]
    rss = [max(a[0], b[0]) for a, b in zip(middle, end)]
    hwm = [b[1] for b in end]
    broker_mem = memory_kib(broker.proc.pid)
    results = [stop_bridge(p, e) for p, e in running]
    elapsed = time.monotonic() - start
    # What is on its way arrives: the counting client takes what it has.
    time.sleep(2)
    # Killed, not terminated: Debian's mosquitto_sub disconnects from inside
    # its SIGTERM handler and can deadlock there. It flushes every message.
    sub.kill()
    sub.wait(10)
    broker.stop()
    received = {}
    with open(counted) as f:
        for line in f:
            name = line.strip().split("/")[1]
            received[name] = received.get(name, 0) + 1
    published = sum(r[1] or 0 for r in results)
    lost = 0
    for name, (readings, states) in zip(names, results):
        if states is None:
            print("bridge %s: no count of its own (it did not stop as asked)" % name)
            lost += 1
            continue
        if received.get(name, 0) < states:
            print("bridge %s: published %d states, %d arrived" % (name, states, received.get(name, 0)))
            lost += states - received.get(name, 0)
    print("fleet: %d bridges, one every %d s, for %.0f s: %d states published, %d arrived at QoS 1, %d lost"
          % (bridges, interval, elapsed, published, sum(received.get(n, 0) for n in names), lost))
    print("fleet: bridge RSS median %.1f MiB, max %.1f MiB (peak VmHWM max %.1f MiB); all bridges %.0f MiB"
          % (statistics.median(rss) / 1024, max(rss) / 1024, max(hwm) / 1024, sum(rss) / 1024))
    print("fleet: broker RSS %.1f MiB (peak %.1f MiB)" % (broker_mem[0] / 1024, broker_mem[1] / 1024))
    return lost == 0


def shown(mem):
    rss, hwm, pss, anon = mem
    return "RSS %.1f MiB (peak %.1f MiB), PSS %.1f MiB, of its own (anonymous) %.1f MiB" % (
        rss / 1024, hwm / 1024, pss / 1024, anon / 1024)


def cpu_rate(build, scratch, name, port, interval, seconds):
    """CPU seconds per second of a bridge after its start, its memory, and
    the readings it made."""
    proc, err = start_bridge(build, scratch, name, port, interval)
    time.sleep(2)
    cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
    time.sleep(seconds)
    rate = (cpu_seconds(proc.pid) - cpu0) / (time.monotonic() - t0)
    rss, hwm = memory_kib(proc.pid)
    pss, anon = private_kib(proc.pid)
    readings, _ = stop_bridge(proc, err)
    return rate, (rss, hwm, pss, anon), readings


def one(build, scratch, seconds):
    broker = Broker(scratch)
    # Idle: the first reading, then none; busy: a reading a second.
    idle, _, _ = cpu_rate(build, scratch, "idle", broker.port, 86400, seconds)
    busy, mem, readings = cpu_rate(build, scratch, "one", broker.port, 1, seconds)
    per_reading = max(0.0, busy - idle)
    share = idle + per_reading / 60
    print("one bridge (tarnlet-mqtt-sim): %s; %.2f ms CPU per reading (%d readings), idle %.4f %% of a core;"
          " at mqtt_interval=60: %.4f %% of a core"
          % (shown(mem), per_reading * 1000, readings or 0, idle * 100, share * 100))
    real = os.path.join(build, "tarnlet-mqtt")
    if os.access(real, os.X_OK):
        proc, err = start_bridge(build, scratch, "real", broker.port, 60, real=True)
        time.sleep(2)
        mem = memory_kib(proc.pid) + private_kib(proc.pid)
        stop_bridge(proc, err)
        print("one bridge (tarnlet-mqtt, no board here): %s" % shown(mem))
    broker.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--bridges", type=int, default=200)
    ap.add_argument("--interval", type=int, default=2)
    ap.add_argument("--duration", type=float, default=60)
    ap.add_argument("--one-seconds", type=float, default=30)
    args = ap.parse_args()
    for tool in ("mosquitto", "mosquitto_sub"):
        if not shutil.which(tool):
            raise SystemExit("%s is missing (Debian's mosquitto, mosquitto-clients)" % tool)
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory(prefix="tarnlet-mqtt-bench-") as scratch:
        one(build, scratch, args.one_seconds)
        ok = fleet(build, scratch, args.bridges, args.interval, args.duration)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
