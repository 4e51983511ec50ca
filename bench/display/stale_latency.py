#!/usr/bin/python3
"""How long the meter's screen keeps showing a sensor's last numbers after the
sensor goes silent: for one serial sensor (paced as a real one) and then one
USB sensor, TRIES times each, the time from the simulator's `fault SENSOR
silent` to the first display pass that shows the dashes and the notice (read
from the meter's SensorManager trace, polled every 5 ms), then the fault is
cleared and the numbers awaited again. A reading counts as fresh for 3 s, so
the floor is 3 s minus the age of the last reading when the fault came; a
display pass comes every 300 ms. Reports only; asserts nothing. Run under a
display (xvfb-run -a).

usage: stale_latency.py BUILD_DIR [TRIES]"""
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
NOTICE = re.compile(r'DisplayView: display 0 notice "No reading from the sensor"')
NUMBER = re.compile(r'DisplayView: display 0 on screen: "[^"]*" \| FWD: "\s*[0-9.]+"')


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, min(len(ordered) - 1, round(fraction * len(ordered)) - 1))]


def run(build, port, model, tries):
    sim_bin, meter_bin = build / "sim/r9050-sim", build / "meterapp/meterapp"
    with tempfile.TemporaryDirectory(prefix="meter-bench-") as scratch:
        root = Path(scratch) / "root"
        root.mkdir()
        sim_log, out_path = Path(scratch) / "sim.log", Path(scratch) / "out.txt"
        sim = subprocess.Popen([str(sim_bin), "--root", str(root), "--no-stdin", f"--{port}", model],
                               stdout=open(sim_log, "w"), stderr=subprocess.STDOUT, start_new_session=True)
        while "READY" not in sim_log.read_text():
            time.sleep(0.05)
        (root / "tmp").mkdir(exist_ok=True)
        (root / "tmp/debug").touch()
        (root / "tmp/logConfig").write_text("SensorManager\n")
        settings = root / "etc/meterapp/TalvekApplicationSettings.conf"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text("sensorPulseMode 0\ndisplayGraph 0\n")
        env = dict(os.environ, METER_ROOT=str(root), METER_SCPI_PORT="0", NO_AT_BRIDGE="1")
        meter = subprocess.Popen([str(meter_bin)], env=env, stdout=open(out_path, "w"), stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        send = lambda *c: subprocess.run([str(sim_bin), "--send", str(root / "sim/control.sock"), *c],
                                         capture_output=True, text=True)
        output = lambda: out_path.read_text(errors="replace")
        try:
            deadline = time.time() + 40
            while time.time() < deadline and not NUMBER.search(output()):
                subprocess.run([str(TOP / "scripts/answer-channel-dialog")], capture_output=True)
                time.sleep(0.3)
            latencies, recoveries = [], []
            for _ in range(tries):
                seen = len(output())
                t0 = time.monotonic()
                send("fault", port, "silent")
                while time.monotonic() - t0 < 20:
                    if NOTICE.search(output()[seen:]):
                        latencies.append(time.monotonic() - t0)
                        break
                    time.sleep(0.005)
                seen = len(output())
                t1 = time.monotonic()
                send("fault", port, "none")
                while time.monotonic() - t1 < 120:
                    if NUMBER.search(output()[seen:]):
                        recoveries.append(time.monotonic() - t1)
                        break
                    time.sleep(0.02)
                # Off the sensor's and the display pass's rhythm.
                time.sleep(1.0 + random.uniform(0.0, 0.5))
            print(f"{port} {model}: silent to dashes over {len(latencies)} of {tries} tries: "
                  f"median {statistics.median(latencies):.2f} s, p95 {percentile(latencies, 0.95):.2f} s, "
                  f"min {min(latencies):.2f} s, max {max(latencies):.2f} s; "
                  f"numbers back after clearing: median {statistics.median(recoveries):.2f} s, "
                  f"max {max(recoveries):.2f} s")
        finally:
            for p in (meter, sim):
                os.killpg(p.pid, 9)
                p.wait()


def main():
    build = Path(sys.argv[1])
    tries = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    run(build, "serial1", "C604", tries)
    run(build, "usb1", "P804", tries)


if __name__ == "__main__":
    main()
