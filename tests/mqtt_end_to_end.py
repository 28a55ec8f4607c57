#!/usr/bin/env python3
"""tarnlet-mqtt-sim against a real Mosquitto on loopback, with mosquitto_sub
and mosquitto_pub as the clients: the discovery configs, the state, the
availability and the will, a broker that goes away and comes back, Home
Assistant's birth message, --forget, a board that stops answering, a
firmware update in progress, the commands, a password and TLS.

  mqtt_end_to_end.py BUILD_DIR

Exits 77 (skipped) where mosquitto, its clients or openssl are missing.
Every wait polls with a deadline; nothing leaves loopback.
"""
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
BRIDGE = os.path.join(BUILD, "tarnlet-mqtt-sim")
SIM = os.path.join(BUILD, "tarnlet-sim")
FIRMWARE_TOOL = os.path.join(BUILD, "tarnlet-demo-firmware")
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
for tool in (MOSQUITTO, shutil.which("mosquitto_sub"), shutil.which("mosquitto_pub"), shutil.which("openssl")):
    if not tool or not os.path.exists(tool):
        print("skipped: mosquitto, mosquitto-clients or openssl is missing")
        sys.exit(77)

WORK = tempfile.mkdtemp(prefix="tarnlet-mqtt-test-")
DEADLINE_S = 30
failures = []
processes = []

# Home Assistant's required fields and the units of its device classes.
REQUIRED = {
    "sensor": ["state_topic"],
    "binary_sensor": ["state_topic"],
    "select": ["command_topic", "options"],
    "switch": ["command_topic"],
}
UNITS = {"voltage": "V", "current": "A", "temperature": "°C", "timestamp": None}
ENTITIES = 18  # read-only entities
COMMAND_ENTITIES = 2


def path(name):
    return os.path.join(WORK, name)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def check(name, condition, detail=""):
    print(("ok - " if condition else "FAILED - ") + name + ("" if condition else ": " + str(detail)))
    if not condition:
        failures.append(name)


def poll(what, deadline_s=DEADLINE_S):
    """what() until it gives something true, or None at the deadline."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(0.1)
    return None


class Broker:
    def __init__(self, name, extra="", port=None):
        self.port = port or free_port()
        self.conf = path(name + ".conf")
        self.extra = extra
        self.name = name
        self.proc = None
        self.settled = port is not None  # a port the bridges were already told of

    def start(self):
        # free_port()'s port is free only until another test's client takes it
        # as its own local port: before the bridges know the port, a broker
        # that could not listen on it tries another one.
        for attempt in range(5):
            if self.launch():
                self.settled = True
                return
            if self.settled:
                break
            self.port = free_port()
        raise SystemExit("mosquitto did not start on port %d (see %s)" % (self.port, path(self.name + ".log")))

    def launch(self):
        with open(self.conf, "w") as f:
            # As root mosquitto would run as its own user, who cannot read the
            # test's private folder.
            f.write("user root\npersistence false\nlistener %d 127.0.0.1\n" % self.port + self.extra)
        self.proc = subprocess.Popen([MOSQUITTO, "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=open(path(self.name + ".log"), "a"))
        processes.append(self.proc)

        def listening():
            if self.proc.poll() is not None:
                return "exited"
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return "listening"
            except OSError:
                return None

        if poll(listening, 10) == "listening":
            return True
        self.proc.kill()
        self.proc.wait()
        return False

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def sub_args(broker, tls=None, auth=None):
    args = ["-h", "127.0.0.1", "-p", str(broker.port)]
    if tls:
        args = ["-h", "localhost", "-p", str(broker.port), "--cafile", tls]
    if auth:
        args += ["-u", auth[0], "-P", auth[1]]
    return args


# mosquitto_sub is never ended by a signal it handles: Debian's (2.0.11) calls
# mosquitto_disconnect() from its SIGALRM and SIGTERM handler, which deadlocks
# when the signal lands while the main loop holds the library's lock (seen
# here: -W 1 hung for good about one run in twenty). It is killed instead;
# it flushes each message as it prints it, so nothing printed is lost.
SUBACK = b"received SUBACK"
QUIET_S = 0.5


def retained(broker, topic="#", tls=None, auth=None):
    """{topic: payload} of the retained messages under `topic`: what the broker
    sends after its SUBACK until it has been quiet for QUIET_S."""
    proc = subprocess.Popen(["mosquitto_sub"] + sub_args(broker, tls, auth) +
                            ["-d", "-v", "-t", topic, "--retained-only"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    os.set_blocking(proc.stdout.fileno(), False)
    data, subscribed = b"", False
    end = time.monotonic() + 20
    last = time.monotonic()
    while time.monotonic() < end and not (subscribed and time.monotonic() - last > QUIET_S):
        chunk = proc.stdout.read()
        if chunk:
            data += chunk
            subscribed = subscribed or SUBACK in data
            last = time.monotonic()
        elif proc.poll() is not None:
            break  # a message that was not retained came, or the connection failed
        else:
            time.sleep(0.02)
    proc.kill()
    proc.wait()
    data += proc.stdout.read() or b""
    proc.stdout.close()
    text = data.decode()
    out = {}
    for line in text.splitlines():
        if line.startswith("Client ") or line.startswith("Subscribed (mid"):
            continue  # -d's own lines
        t, _, payload = line.partition(" ")
        out[t] = payload
    return out


class Listener:
    """mosquitto_sub in the background: every message on `topic` as it comes."""

    def __init__(self, broker, topic, retained_too=True):
        args = ["mosquitto_sub"] + sub_args(broker) + ["-v", "-t", topic]
        if not retained_too:
            args.append("-R")
        self.file = path("listen-%d.out" % len(processes))
        self.proc = subprocess.Popen(args, stdout=open(self.file, "w"), stderr=subprocess.DEVNULL)
        processes.append(self.proc)
        time.sleep(0.3)  # subscribed before the test acts (mosquitto_sub has no ready signal)

    def lines(self):
        with open(self.file) as f:
            return [l.rstrip("\n") for l in f if l.strip()]

    def stop(self):
        self.proc.kill()  # not SIGTERM: see retained()
        self.proc.wait(10)


def publish(broker, topic, payload, retain=False):
    subprocess.run(["mosquitto_pub"] + sub_args(broker) + ["-t", topic, "-m", payload, "-q", "1"] +
                   (["-r"] if retain else []), check=True, timeout=20)


def write_settings(name, broker, prefix, extra=""):
    p = path(name)
    with open(p, "w") as f:
        f.write("low_battery_volts=11.80\nbattery_wake_volts=12.80\nsolar_wake_volts=16.00\n"
                "power_off_delay_seconds=60\nboard_address=14\n"
                "mqtt_host=127.0.0.1\nmqtt_port=%d\nmqtt_interval=1\nmqtt_topic_prefix=%s\n%s"
                % (broker.port, prefix, extra))
    os.chmod(p, 0o644)
    return p


def write_world(name, world):
    p = path(name)
    tmp = p + ".tmp"
    with open(tmp, "w") as f:
        json.dump(world, f)
    os.replace(tmp, p)
    return p


def sim_lock_file(world, name):
    """The lock file `name` that runs on `world` take (the simulator's, named
    by the FNV-1a hash of the world's absolute path)."""
    h = 0xcbf29ce484222325
    where = os.path.join(os.path.realpath(os.path.dirname(world)), os.path.basename(world))
    for byte in where.encode():
        h = ((h ^ byte) * 0x100000001b3) & 0xffffffffffffffff
    return "/tmp/tarnlet-sim-%016x.buslock.%s" % (h, name)


def default_world():
    return {"boards": [{"address": 20}]}


class Bridge:
    def __init__(self, world, settings, *options):
        self.stderr = path("bridge-%d.err" % len(processes))
        self.proc = subprocess.Popen([BRIDGE, world, "--config", settings] + list(options),
                                     stdout=subprocess.DEVNULL, stderr=open(self.stderr, "w"))
        processes.append(self.proc)

    def errors(self):
        with open(self.stderr) as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        self.proc.wait(20)


def state_of(broker, prefix, **kw):
    text = retained(broker, prefix + "/state", **kw).get(prefix + "/state")
    return json.loads(text) if text else None


def config_fault(topic, text):
    """Why a discovery config is not what Home Assistant takes, or None."""
    try:
        c = json.loads(text)
    except ValueError as e:
        return "not JSON: %s" % e
    if not isinstance(c, dict):
        return "not an object"
    component = topic.split("/")[1]
    for key in REQUIRED.get(component, ["?"]) + ["unique_id", "name", "availability_topic", "device", "origin"]:
        if key not in c:
            return "no " + key
    if not c["device"].get("identifiers") or not c["origin"].get("name"):
        return "device without identifiers or origin without name"
    dc = c.get("device_class")
    if dc in UNITS and c.get("unit_of_measurement") != UNITS[dc]:
        return "device class %s with unit %r" % (dc, c.get("unit_of_measurement"))
    if c.get("state_class") not in (None, "measurement", "total", "total_increasing"):
        return "state_class " + c["state_class"]
    if not topic.endswith("/" + c["unique_id"].rsplit("_", 1)[-1] + "/config") and c["unique_id"].split("_")[-1] not in topic:
        return "unique_id does not match the topic"
    return None


def configs(broker, **kw):
    return {t: p for t, p in retained(broker, "homeassistant/#", **kw).items() if t.endswith("/config")}


def main():
    subprocess.run([FIRMWARE_TOOL, path("fw.bin")], check=True, capture_output=True, timeout=30)
    broker = Broker("plain", "allow_anonymous true\n")
    broker.start()

    # ---- start: configs, state, availability ------------------------------
    world = write_world("w1.json", default_world())
    settings = write_settings("s1.conf", broker, "tarnlet/pi1")
    bridge = Bridge(world, settings)
    found = poll(lambda: (lambda c: c if len(c) == ENTITIES else None)(configs(broker)))
    check("the bridge publishes one retained discovery config per entity", found, configs(broker).keys())
    faults = {t: config_fault(t, p) for t, p in (found or {}).items()}
    check("each config is a JSON object with the fields Home Assistant requires",
          found and not any(faults.values()), {t: f for t, f in faults.items() if f})
    check("no command entity without mqtt_commands",
          found and not any("/select/" in t or "/switch/" in t for t in found), list(found or {}))

    state = poll(lambda: state_of(broker, "tarnlet/pi1"))
    write_world("ref.json", default_world())
    status = json.loads(subprocess.run([SIM, path("ref.json"), "-i2c_addr", "14", "--json", "-status"],
                                       capture_output=True, text=True).stdout)
    check("the state holds every member of -status --json with its value",
          state and all(state.get(k) == v for k, v in status.items()), (state, status))
    nut = subprocess.run([SIM, path("ref.json"), "--nut-config", settings, "--nut"],
                         capture_output=True, text=True).stdout
    ups = [l.split(": ", 1)[1] for l in nut.splitlines() if l.startswith("ups.status: ")]
    check("the state's power status is NUT's", state and ups and state.get("ups_status") == ups[0],
          (state and state.get("ups_status"), ups))
    check("the state says no error and when it was read",
          state and state.get("error") is None and state.get("read_at_utc", "").endswith("Z"), state)
    check("the state has the RTC's time and the armed wake",
          state and "rtc_time" in state and "rtc_alarm" in (state.get("wake_up_sources") or {}), state)
    check("availability is online", retained(broker, "tarnlet/pi1/availability").get("tarnlet/pi1/availability")
          == "online")

    # ---- --settings --------------------------------------------------------
    r = subprocess.run([BRIDGE, world, "--config", settings, "--settings"], capture_output=True, text=True)
    check("--settings prints every key with where it came from, and where the password comes from",
          r.returncode == 0 and "%s:8\n" % settings in r.stdout and "mqtt_interval=1 " in r.stdout
          and "mqtt_discovery_prefix=homeassistant  default" in r.stdout and "MQTT password: none" in r.stdout,
          r.stdout + r.stderr)

    # ---- the schedule's next sleep and wake, as the schedule decides --------
    # 2026-01-15 12:00 UTC, up an hour; wake at 06:00, sleep at 20:00. Under a
    # reserve (the battery's 12.91 V below 13.00) the wake is the battery's,
    # which has no time.
    sched_world = dict(default_world(), clock={"unix_us": 1768478400 * 1000000, "tz": "UTC"})
    cases = [
        ("on the calendar", "", "2026-01-15T20:00:00Z", "2026-01-16T06:00:00Z"),
        ("under a reserve", "reserve_volts=13.00\nrecover_volts=13.50\n", "", None),
    ]
    for n, (what, extra, sleep, wake) in enumerate(cases):
        w = write_world("sched-%d.json" % n, sched_world)
        conf = write_settings("sched-%d.conf" % n, broker, "tarnlet/sched%d" % n,
                              "wake_at=*-*-* 06:00\nsleep_at=*-*-* 20:00\n" + extra)
        r = subprocess.run([BRIDGE, w, "--config", conf, "--once"], capture_output=True, text=True, timeout=60)
        s = state_of(broker, "tarnlet/sched%d" % n)
        check("the state's next sleep and wake %s are the schedule's" % what,
              r.returncode == 0 and s is not None and s.get("next_wake_utc") == wake and
              (s.get("next_sleep_utc") == sleep if sleep else s.get("next_sleep_utc") is not None),
              "%s %s" % (s, r.stderr))

    # ---- a reading beside another run's setting of the RTC -----------------
    # The RTC's setting lock held (a run setting its time, the oscillator
    # stopped meanwhile): the reading waits for it before it reads the RTC,
    # as every reader of the RTC does; held past the wait, the state has the
    # board's values and no RTC time rather than one read halfway, and the
    # bridge says why.
    w = write_world("rtc-held.json", default_world())
    conf = write_settings("rtc-held.conf", broker, "tarnlet/rtcheld")
    held_path = sim_lock_file(w, "tarnlet_rtc")
    with open(held_path, "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        r = subprocess.run([BRIDGE, w, "--config", conf, "--once"], capture_output=True, text=True, timeout=60)
    if os.path.exists(held_path):  # the world's last run removes the lock files it opened
        os.unlink(held_path)
    s = state_of(broker, "tarnlet/rtcheld")
    check("a reading waits out another run's setting of the RTC and reads no RTC time while it lasts",
          r.returncode == 0 and "lock tarnlet_rtc: held by another tarnlet run for 19990 ms" in r.stderr and
          s is not None and s.get("battery_v") == 12.91 and s.get("rtc_time") is None, "%s %s" % (s, r.stderr))

    # ---- the birth message -----------------------------------------------
    live = Listener(broker, "homeassistant/+/+/+/config", retained_too=False)
    publish(broker, "homeassistant/status", "online")
    again = poll(lambda: len(live.lines()) >= ENTITIES and live.lines())
    check("Home Assistant's birth message has every config published again", again, live.lines())
    live.stop()

    # ---- the board stops answering, and answers again --------------------
    faulty = default_world()
    faulty["faults"] = [{"addr": 20, "dir": "read", "times": 0, "effect": "nack"}]

    def offline_with_reason():
        # Each reading saves the world: an edit that a reading overwrote is made again.
        s = state_of(broker, "tarnlet/pi1")
        if s and s.get("error"):
            return s
        current = json.load(open(world))
        if not current.get("faults"):
            current["faults"] = faulty["faults"]
            write_world("w1.json", current)
        return None

    s = poll(offline_with_reason)
    check("a board that does not answer: the state's error says why",
          s and "does not answer" in s["error"] and "battery_v" not in s, s)
    check("a board that does not answer: availability offline",
          retained(broker, "tarnlet/pi1/availability").get("tarnlet/pi1/availability") == "offline")

    def online_again():
        s = state_of(broker, "tarnlet/pi1")
        if s and s.get("error") is None:
            return s
        current = json.load(open(world))
        if current.get("faults"):
            del current["faults"]
            write_world("w1.json", current)
        return None

    check("the board answers again: state and availability back", poll(online_again) and
          retained(broker, "tarnlet/pi1/availability").get("tarnlet/pi1/availability") == "online")
    check("the outage is said once on standard error",
          bridge.errors().count("the board gives no reading") == 1, bridge.errors())

    # ---- a firmware update in progress --------------------------------------
    update = subprocess.Popen([SIM, "--realtime", world, "-i2c_addr", "14", "-fw_update", path("fw.bin")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = poll(lambda: (lambda s: s if s and s.get("error") else None)(state_of(broker, "tarnlet/pi1")), 40)
    check("a firmware update in progress: the state says so", s and s["error"] == "firmware update in progress", s)
    update.wait(60)
    check("the firmware update worked beside the bridge", update.returncode == 0, update.returncode)
    check("after the update the board is online again",
          poll(lambda: (lambda s: s and s.get("error") is None)(state_of(broker, "tarnlet/pi1"))))

    # ---- commands without mqtt_commands ----------------------------------
    states = Listener(broker, "tarnlet/pi1/state", retained_too=False)
    before = bridge.errors()
    publish(broker, "tarnlet/pi1/fan/set", "100")
    # Two readings later the fan still runs at the world's 50%.
    poll(lambda: len(states.lines()) >= 2, 10)
    states.stop()
    s = state_of(broker, "tarnlet/pi1")
    check("without mqtt_commands a command is not taken", len(states.lines()) >= 2 and s
          and s.get("fan_percent") == 50 and bridge.errors() == before, (s, bridge.errors()))

    # ---- the broker stopped and started again -----------------------------
    broker.stop()
    poll(lambda: "connection to the broker is lost" in bridge.errors(), 10)
    broker.start()
    back = poll(lambda: (lambda c: c if len(c) == ENTITIES else None)(configs(broker)))
    check("after a broker restart the configs are published again", back)
    check("after a broker restart the state and availability are published again",
          poll(lambda: state_of(broker, "tarnlet/pi1")) and
          retained(broker, "tarnlet/pi1/availability").get("tarnlet/pi1/availability") == "online")
    errors = bridge.errors()
    check("the outage is one line on standard error, and the return another",
          errors.count("connection to the broker is lost") == 1 and errors.count("connected again") == 1, errors)

    # ---- the will --------------------------------------------------------
    bridge.stop(signal.SIGKILL)
    check("a killed bridge: the will says offline",
          poll(lambda: retained(broker, "tarnlet/pi1/availability").get("tarnlet/pi1/availability") == "offline",
               KEEPALIVE_WAIT_S))

    # ---- --forget ----------------------------------------------------------
    r = subprocess.run([BRIDGE, world, "--config", settings, "--forget"], capture_output=True, text=True, timeout=60)
    left = {t for t in retained(broker) if "tarnlet_" in t or t.startswith("tarnlet/pi1/")}
    check("--forget removes every config, the state and the availability",
          r.returncode == 0 and not left, (r.returncode, r.stdout, r.stderr, left))

    # ---- commands with mqtt_commands=yes -------------------------------------
    world2 = write_world("w2.json", default_world())
    settings2 = write_settings("s2.conf", broker, "tarnlet/pi2", "mqtt_commands=yes\n")
    bridge = Bridge(world2, settings2)
    c = poll(lambda: (lambda c: c if len(c) == ENTITIES + COMMAND_ENTITIES else None)(
        {t: p for t, p in configs(broker).items() if "/tarnlet_" in t and json.loads(p)["state_topic"] == "tarnlet/pi2/state"}))
    check("with mqtt_commands the fan's select and the charger's switch are published",
          c and any("/select/" in t for t in c) and any("/switch/" in t for t in c), c and list(c))
    sel = [json.loads(p) for t, p in (c or {}).items() if "/select/" in t]
    check("the fan's select offers -fan_speed's speeds", sel and sel[0]["options"] == ["off", "50", "75", "100"], sel)
    poll(lambda: state_of(broker, "tarnlet/pi2"))
    publish(broker, "tarnlet/pi2/fan/set", "100")
    check("a fan command is taken and its result published",
          poll(lambda: (lambda s: s and s.get("fan_percent") == 100)(state_of(broker, "tarnlet/pi2"))))
    # One at a time: of the commands that wait, the bridge takes the newest.
    refused = True
    for bad in ("7", "100abc", "0x64", "", "off please"):
        publish(broker, "tarnlet/pi2/fan/set", bad)
        line = "'%s' refused: not one of off, 50, 75, 100; nothing sent" % bad
        refused = refused and poll(lambda: line in bridge.errors(), 10)
    check("fan commands outside -fan_speed's values are refused, nothing sent",
          refused and state_of(broker, "tarnlet/pi2").get("fan_percent") == 100, bridge.errors())
    publish(broker, "tarnlet/pi2/fan/set", "off")
    check("the fan stopped with off", poll(lambda: (lambda s: s and "fan_percent" in s and s["fan_percent"] is None)(
        state_of(broker, "tarnlet/pi2"))))
    publish(broker, "tarnlet/pi2/charger/set", "OFF")
    check("the charger switched off", poll(lambda: (lambda s: s and s.get("charger_on") is False)(
        state_of(broker, "tarnlet/pi2"))))
    publish(broker, "tarnlet/pi2/charger/set", "ON")
    s = poll(lambda: (lambda s: s if s and s.get("charger_on") else None)(state_of(broker, "tarnlet/pi2")))
    check("the charger switched on again at the board's settings", s and s.get("charge_v") == 13.81, s)
    publish(broker, "tarnlet/pi2/charger/set", "on please")
    check("a charger command other than ON or OFF is refused",
          poll(lambda: "'on please' refused: not ON or OFF" in bridge.errors(), 10), bridge.errors())
    bridge.stop()
    check("a stopped bridge says offline itself",
          retained(broker, "tarnlet/pi2/availability").get("tarnlet/pi2/availability") == "offline")
    subprocess.run([BRIDGE, world2, "--config", settings2, "--forget"], capture_output=True, timeout=60)
    broker.stop()

    # ---- a password and TLS -------------------------------------------------
    tls_and_password()


KEEPALIVE_WAIT_S = 100  # the will goes out when the broker sees the socket close: at once here


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=60)


def make_ca(name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
            "-keyout", path(name + ".key"), "-out", path(name + ".pem"))


def tls_and_password():
    make_ca("ca")
    make_ca("otherca")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", path("server.key"),
            "-out", path("server.csr"))
    with open(path("san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", path("san.ext"), "-out", path("server.pem"))
    subprocess.run(["mosquitto_passwd", "-c", "-b", path("passwd"), "pi", "right horse"], check=True,
                   capture_output=True, timeout=30)
    os.chmod(path("passwd"), 0o600)
    port = free_port()
    broker = Broker("tls", "allow_anonymous false\npassword_file %s\ncafile %s\ncertfile %s\nkeyfile %s\n"
                    % (path("passwd"), path("ca.pem"), path("server.pem"), path("server.key")), port)
    broker.start()
    world = write_world("w3.json", default_world())
    for name, text in (("pw-right", "right horse\n"), ("pw-wrong", "wrong horse\n")):
        with open(path(name), "w") as f:
            f.write(text)
        os.chmod(path(name), 0o600)

    def settings_for(name, host, ca, password):
        p = write_settings(name, broker, "tarnlet/pi3", "mqtt_tls=yes\nmqtt_ca_file=%s\nmqtt_user=pi\n"
                           "mqtt_password_file=%s\n" % (path(ca), path(password)))
        with open(p) as f:
            text = f.read().replace("mqtt_host=127.0.0.1", "mqtt_host=" + host)
        with open(p, "w") as f:
            f.write(text)
        return p

    good = settings_for("s3.conf", "localhost", "ca.pem", "pw-right")
    bridge = Bridge(world, good)
    s = poll(lambda: state_of(broker, "tarnlet/pi3", tls=path("ca.pem"), auth=("pi", "right horse")))
    check("TLS with the CA and the right password: the state arrives", s and s.get("error") is None, bridge.errors())
    r = subprocess.run([BRIDGE, world, "--config", good, "--settings"], capture_output=True, text=True)
    check("--settings names the password's file, never the password",
          "MQTT password: from %s" % path("pw-right") in r.stdout and "horse" not in r.stdout, r.stdout)
    bridge.stop()

    cases = [
        ("a wrong password", "localhost", "ca.pem", "pw-wrong", "refuses the connection: Connection Refused: not authorised. (check mqtt_user and the password)"),
        ("a certificate from another CA", "localhost", "otherca.pem", "pw-right", "certificate verify failed"),
        ("a host name the certificate does not carry", "127.0.0.1", "ca.pem", "pw-right", "certificate verify failed"),
    ]
    for what, host, ca, password, line in cases:
        conf = settings_for("s4.conf", host, ca, password)
        bridge = Bridge(world, conf)
        said = poll(lambda: line in bridge.errors() and bridge.errors(), 20)
        check("%s: one clear line on standard error" % what,
              said and said.count(line) == 1 and "mqtt_ca_file" in said if "certificate" in line else said,
              bridge.errors())
        bridge.stop()
        r = subprocess.run([BRIDGE, world, "--config", conf, "--once"], capture_output=True, text=True,
                           timeout=60)
        check("%s: --once names the cause and exits 1, retrying nothing" % what,
              r.returncode == 1 and line in r.stderr and "retrying" not in r.stderr, r.stderr)

    os.chmod(path("pw-right"), 0o644)
    r = subprocess.run([BRIDGE, world, "--config", good], capture_output=True, text=True, timeout=30)
    check("a password file others may read is refused",
          r.returncode == 1 and "readable or writable by group or others; chmod 600 it" in r.stderr, r.stderr)
    bad = write_settings("s5.conf", broker, "tarnlet/pi3", "mqtt_password=right horse\n")
    r = subprocess.run([BRIDGE, world, "--config", bad], capture_output=True, text=True, timeout=30)
    check("a password in the settings file is refused", r.returncode == 1 and
          "mqtt_password: unknown" in r.stderr, r.stderr)
    broker.stop()


try:
    main()
finally:
    for p in processes:
        if p.poll() is None:
            p.kill()
            p.wait()
    if not failures:
        shutil.rmtree(WORK, ignore_errors=True)
    else:
        print("files kept in " + WORK)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
