#!/usr/bin/python3
"""Thirty simulated days of a solar Pi on a duty cycle, with and without the
schedule's energy rules.

One site: a 4 Ah battery, a Pi drawing 400 mA up and 5 mA asleep, a 1.5 A
panel, ten sunny days, a week of dark weather (5 % of the sun), then sunny
again. Both policies read the same settings file (waking at 06:00 and 14:00,
up 2 hours each time); the energy rules add reserve_volts, recover_volts,
surplus_volts, surplus_solar_amps and surplus_max_up and nothing else.

The Pi's side is what systemd would do on it: from min_up after each boot
the schedule's service (`tarnlet --schedule-sleep --schedule-timer`) runs
every 5 minutes (the timer's OnUnitInactiveSec=); when it powers off, the
shutdown hook's `--schedule-kill-power` follows, and the board cuts the
power. Between runs `tarnlet-sim --pass` lets the world's time go by: the
battery charges and drains, and the board wakes the Pi on the RTC's alarm or
the battery's threshold, or cuts it at a brown-out.

    bench/energy.py [--build DIR] [--picture FILE] [--days N]

Prints a table: brown-outs, hours up, hours up in the sunny weeks, the
scheduled wakes served (the Pi up at the wake's time), and energy wasted
(hours with the battery full and the Pi off while the sun shone). Draws the
battery voltage and the Pi's up-time of both policies, one above the other,
into the picture (python3-matplotlib). A benchmark, not a test.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

START = 1780272000  # 2026-06-01 00:00:00 UTC
DAY = 86400
DARK = range(10, 17)  # the dark week: days 11 to 17
WAKE_HOURS = (6, 14)
MIN_UP_S = 300
RETRY_S = 300

SETTINGS = """low_battery_volts=11.50
battery_wake_volts=12.80
solar_wake_volts=0
power_off_delay_seconds=60
board_address=00
wake_at=*-*-* 06:00
wake_at=*-*-* 14:00
stay_up=2h
"""

RULES = """reserve_volts=11.90
recover_volts=12.40
surplus_volts=12.95
surplus_solar_amps=0.30
surplus_max_up=4h
"""


def world(days):
    sky = [5 if d in DARK else 100 for d in range(days)]
    return {
        "clock": {"unix_us": START * 1000000, "tz": "UTC0"},
        "uptime_us": 0,
        "energy": {
            "capacity_mah": 4000,
            "curve": [[0, 1100], [20, 1180], [50, 1220], [80, 1260], [100, 1300]],
            "draw_up_ma": 400,
            "draw_asleep_ma": 5,
            "panel_peak_ma": 1500,
            "sky": sky,
            "sky_from_unix_s": START,
            "brownout_cv": 1130,
            "charge_uah": 3000000,
        },
    }


class Pi:
    def __init__(self, sim, folder, settings, days):
        self.sim = sim
        self.world = os.path.join(folder, "world.json")
        self.settings = os.path.join(folder, "tarnlet.conf")
        with open(self.settings, "w") as f:
            f.write(settings)
        os.chmod(self.settings, 0o644)
        with open(self.world, "w") as f:
            json.dump(world(days), f)
        self.pass_time(0)  # the world as the simulator writes it
        self.samples = []  # (unix seconds, battery volts, up)
        self.up_spans = []  # [boot, end)
        self.booted_at = START

    def state(self):
        with open(self.world) as f:
            w = json.load(f)
        regs = w["boards"][0]["registers"] if "boards" in w else None
        volts = (regs[25] | regs[26] << 8) * 0.016129032258064516 if regs else None
        return w["clock"]["unix_us"] // 1000000, volts, w["energy"]

    def sample(self):
        t, volts, energy = self.state()
        self.samples.append((t, volts, energy["pi"] == "up"))
        return t, energy

    def tool(self, *args):
        return subprocess.run([self.sim, self.world, "--config", self.settings, *args],
                              capture_output=True, text=True)

    def pass_time(self, seconds):
        r = subprocess.run([self.sim, "--pass", str(seconds), self.world], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"tarnlet-sim --pass: {r.stderr}")
        words = r.stdout.split(maxsplit=1)
        return int(words[0]), words[1].strip() if len(words) > 1 else ""

    def run(self, end):
        up = True
        up_since = START
        t, _ = self.sample()
        while t < end:
            if up:
                uptime = t - up_since
                if uptime < MIN_UP_S:
                    t, event = self.pass_time(MIN_UP_S - uptime)
                else:
                    r = self.tool("--schedule-sleep", "--schedule-timer")
                    slept = r.returncode == 0 and r.stdout.startswith("Sleeping until")
                    if slept:
                        self.tool("--schedule-kill-power")
                    t, event = self.pass_time(RETRY_S)
                if event in ("power cut", "brown-out"):
                    self.up_spans.append((up_since, t))
                    up = False
            else:
                t, event = self.pass_time(min(1800, max(1, end - t)))
                if event.startswith("woke"):
                    up = True
                    up_since = t
            self.sample()
        if up:
            self.up_spans.append((up_since, t))
        return self.sample()[1]


def figures(pi, energy, days):
    wakes = [START + d * DAY + h * 3600 for d in range(days) for h in WAKE_HOURS]
    # A wake is served when the Pi is up within the minute after it.
    served = sum(1 for w in wakes if any(a <= w + 60 and w + 60 < b for a, b in pi.up_spans))
    sunny = [(START + d * DAY, START + (d + 1) * DAY) for d in range(days) if d not in DARK]
    sunny_up = sum(max(0, min(b, e) - max(a, s)) for a, b in pi.up_spans for s, e in sunny)
    return {
        "brown-outs": energy["brownouts"],
        "hours up": energy["up_s"] / 3600,
        "hours up, sunny days": sunny_up / 3600,
        "scheduled wakes served": f"{served} of {len(wakes)}",
        "hours full and asleep": energy["full_asleep_s"] / 3600,
    }


def draw(path, runs, days):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(len(runs), 1, figsize=(10, 6), sharex=True)
    for ax, (name, pi) in zip(axes, runs):
        t = [(s[0] - START) / DAY for s in pi.samples]
        v = [s[1] for s in pi.samples]
        for a, b in pi.up_spans:
            ax.axvspan((a - START) / DAY, (b - START) / DAY, color="tab:orange", alpha=0.35, lw=0)
        ax.axvspan(DARK.start, DARK.stop, color="grey", alpha=0.15, lw=0)
        ax.plot(t, v, color="tab:blue", lw=0.8)
        ax.set_ylabel("battery (V)")
        ax.set_title(f"{name}: battery voltage (line) and the Pi up (orange); the dark week in grey",
                     fontsize=9)
        ax.set_ylim(11.0, 13.2)
        ax.set_xlim(0, days)
    axes[-1].set_xlabel("day")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--picture", default=os.path.join(here, "..", "docs", "energy-bench.png"))
    ap.add_argument("--days", type=int, default=30)
    args = ap.parse_args()
    sim = os.path.join(args.build, "tarnlet-sim")
    end = START + args.days * DAY
    with tempfile.TemporaryDirectory() as tmp:
        policies = [("fixed schedule", SETTINGS), ("energy rules", SETTINGS + RULES)]
        pis = []
        for k, (name, settings) in enumerate(policies):
            folder = os.path.join(tmp, str(k))
            os.mkdir(folder)
            pis.append((name, Pi(sim, folder, settings, args.days)))
        with ThreadPoolExecutor(len(pis)) as pool:
            results = list(pool.map(lambda p: p[1].run(end), pis))
    rows = [figures(pi, energy, args.days) for (_, pi), energy in zip(pis, results)]
    names = [name for name, _ in pis]
    print(f"{'':26}" + "".join(f"{n:>18}" for n in names))
    for key in rows[0]:
        cells = "".join(f"{r[key]:>18.1f}" if isinstance(r[key], float) else f"{r[key]:>18}" for r in rows)
        print(f"{key:26}{cells}")
    draw(args.picture, pis, args.days)
    print(f"picture: {os.path.relpath(args.picture)}")


if __name__ == "__main__":
    main()
