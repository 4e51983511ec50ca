#!/usr/bin/python3
"""Ten browsers' worth of polling of the meter's web server: each client asks
/api/readings 5 times a second and /screen.png once a second over one
kept-alive connection, as the welcome page does, for SECONDS (default 60).
Reports the meter's extra CPU share of one core over the same time without
clients, its resident memory before and after, and the /api/readings latency
(median and 99th percentile). Reports only; asserts nothing. Run under a
display (xvfb-run -a), with the simulator's C604 on Serial1.

With "changing" (the default) the simulator's forward power changes every
half second, with and without clients, so that the screen changes as it does
with a live signal; "static" keeps it still (the meter then re-uses the
screen's last PNG).

usage: web_poll.py BUILD_DIR [SECONDS] [CLIENTS] [changing|static]"""
import http.client
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


class Client(threading.Thread):
    """One browser: readings at 5 Hz and the screen at 1 Hz."""

    def __init__(self, port, seconds, latencies, errors):
        super().__init__(daemon=True)
        self.port, self.seconds = port, seconds
        self.latencies, self.errors = latencies, errors

    def get(self, connection, path):
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
        if response.status != 200:
            raise OSError(f"{path}: {response.status}")
        return body

    def run(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        start = time.monotonic()
        tick = 0
        while time.monotonic() - start < self.seconds:
            try:
                t0 = time.monotonic()
                self.get(connection, "/api/readings")
                self.latencies.append(time.monotonic() - t0)
                if tick % 5 == 0:
                    self.get(connection, "/screen.png")
            except (OSError, http.client.HTTPException) as e:
                self.errors.append(str(e))
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            tick += 1
            time.sleep(max(0.0, start + tick * 0.2 - time.monotonic()))
        connection.close()


def main():
    build = Path(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    clients = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    changing = (sys.argv[4] if len(sys.argv) > 4 else "changing") == "changing"
    sim_bin, meter_bin = build / "sim/r9050-sim", build / "meterapp/meterapp"
    with tempfile.TemporaryDirectory(prefix="meter-web-bench-") as scratch:
        root = Path(scratch) / "root"
        root.mkdir()
        sim_log = Path(scratch) / "sim.log"
        sim = subprocess.Popen([str(sim_bin), "--root", str(root), "--no-stdin", "--serial1", "C604"],
                               stdout=open(sim_log, "w"), stderr=subprocess.STDOUT, start_new_session=True)
        while "READY" not in sim_log.read_text():
            time.sleep(0.05)
        env = dict(os.environ, METER_ROOT=str(root), METER_SCPI_PORT="0", METER_HTTP_PORT="0", NO_AT_BRIDGE="1")
        meter = subprocess.Popen([str(meter_bin)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        messages = root / "var/log/messages"
        try:
            port = None
            deadline = time.time() + 30
            while time.time() < deadline and port is None:
                found = re.search(r"web server: listening on port (\d+)",
                                  messages.read_text(errors="replace") if messages.exists() else "")
                port = int(found.group(1)) if found else None
                time.sleep(0.1)
            if port is None:
                sys.exit("the web server did not start")
            # Answer the channel question; the readings are then measured.
            deadline = time.time() + 20
            while time.time() < deadline and b'"fresh":true' not in readings(port):
                subprocess.run([str(TOP / "scripts/answer-channel-dialog")], capture_output=True)
                time.sleep(0.5)
            time.sleep(2)
            stop_changes = threading.Event()

            def change_readings():
                watts = 10.0
                while not stop_changes.wait(0.5):
                    watts = 10.0 + (watts - 9.0) % 5.0
                    subprocess.run([str(sim_bin), "--send", str(root / "sim/control.sock"), "set", "serial1", "fwd",
                                    f"{watts:.2f}"], capture_output=True)

            changer = threading.Thread(target=change_readings, daemon=True)
            if changing:
                changer.start()

            idle_seconds = min(20.0, seconds)
            cpu0, t0 = cpu_seconds(meter.pid), time.monotonic()
            time.sleep(idle_seconds)
            idle_share = (cpu_seconds(meter.pid) - cpu0) / (time.monotonic() - t0)
            rss_before = rss_mib(meter.pid)

            latencies, errors = [], []
            threads = [Client(port, seconds, latencies, errors) for _ in range(clients)]
            cpu0, t0 = cpu_seconds(meter.pid), time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            load_share = (cpu_seconds(meter.pid) - cpu0) / (time.monotonic() - t0)
            rss_after = rss_mib(meter.pid)
            stop_changes.set()
        finally:
            for process in (meter, sim):
                try:
                    os.killpg(process.pid, 9)
                except ProcessLookupError:
                    pass
                process.wait()

    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] if latencies else float("nan")
    print(f"clients: {clients} x (/api/readings 5 Hz + /screen.png 1 Hz) for {seconds:.0f} s, "
          f"{'changing' if changing else 'static'} screen")
    print(f"meter CPU idle:        {100 * idle_share:6.2f} % of one core")
    print(f"meter CPU with clients: {100 * load_share:6.2f} % of one core (extra {100 * (load_share - idle_share):.2f} %)")
    print(f"meter RSS:             {rss_before:.1f} MiB before, {rss_after:.1f} MiB after")
    print(f"/api/readings:         {len(latencies)} answers, median {1000 * statistics.median(latencies):.2f} ms, "
          f"p99 {1000 * p99:.2f} ms")
    print(f"errors:                {len(errors)}" + (f" (first: {errors[0]})" if errors else ""))


def readings(port):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/api/readings")
        body = connection.getresponse().read()
        connection.close()
        return body
    except (OSError, http.client.HTTPException):
        return b""


if __name__ == "__main__":
    main()
