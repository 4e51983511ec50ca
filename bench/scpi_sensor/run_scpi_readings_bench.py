#!/usr/bin/python3
"""Readings over SCPI at the sensor's own rate: the meter on the simulator
with paced sensors (a C604 at 9600 baud on channel 1, a P804 on channel 2),
one client on loopback. Reports figures; asserts nothing.

  bench/scpi_sensor/run_scpi_readings_bench.py [BUILD_DIR] [SECONDS] [TRIES]

Per sensor:
- rate: the sensor numbers its readings (simulator "fwdstep"); a client
  polls MEAS:AVER? as fast as it can for SECONDS; distinct readings seen per
  second against the readings the sensor made per second (the span of the
  numbers), and the ratio (goal at least 0.9);
- READ:AVER? latency: TRIES times, at a random point of the sensor's cycle,
  the simulator's power is changed and READ:AVER? asked; the time from the
  command to its answer (median, p95), in ms and in sensor cycles (goal:
  median at most 1.5 cycles); whether any answer carried the old power;
- freshness: as the earlier benchmark (run_scpi_sensor_bench.py), the time
  from a change of the simulator's power to the first MEAS:AVER? answer that
  carries it, client asking back to back (median, p95; goal p95 at most one
  sensor cycle plus 5 ms).
Then the MEAS:AVER? request-response rate of one client for SECONDS against
the meter and against a bare line-echo server (the floor), as
run_scpi_server_bench.sh does.

Needs meterapp, r9050-sim, scpi_echo_server and scpi_rr_client in BUILD_DIR
(default "build"), Xvfb (a private virtual display is started) and xdotool.
"""
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
SENSORS = {1: "serial1", 2: "usb1"}


def wait_for(predicate, timeout=30.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def control(path, line):
    """The simulator's control socket: one line in, one line out."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(str(path))
        s.sendall(line.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer.decode().strip()


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def ask(self, message):
        self.sock.sendall(message.encode() + b"\n")
        while b"\r\n" not in self.buffer:
            self.buffer += self.sock.recv(65536)
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def watts(reply):
    return round(float(reply))  # the serial sensor's squares come back within ppm


def rr(build, port, seconds):
    out = subprocess.run([str(build / "bench/scpi_server/scpi_rr_client"), str(port), str(seconds), "MEAS:AVER?"],
                         capture_output=True, text=True, timeout=seconds + 30)
    return out.stdout.strip()


def rate_of(line):
    found = re.search(r"([0-9.]+)/s", line)
    return float(found.group(1)) if found else float("nan")


def private_display(procs):
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        if not os.environ.get("DISPLAY"):
            sys.exit("needs Xvfb or a display")
        return os.environ["DISPLAY"]
    read_end, write_end = os.pipe()
    procs.append(subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                   "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True))
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        return ":" + announced.readline().strip()


def bench_rate(client, ctl, channel, sensor, seconds):
    assert control(ctl, f"set {sensor} fwd 1000") == "OK"
    assert control(ctl, f"set {sensor} fwdstep 1") == "OK"
    time.sleep(0.5)
    seen = set()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen.add(watts(client.ask(f"MEAS:AVER? {channel}")))
    assert control(ctl, f"set {sensor} fwdstep 0") == "OK"
    made = max(seen) - min(seen) + 1
    return len(seen) / seconds, made / seconds


def bench_read(client, ctl, channel, sensor, tries, cycle_ms):
    latencies = []
    old = 0
    for i in range(tries):
        time.sleep(random.uniform(0.0, 2 * cycle_ms / 1000))
        value = 2000 + i
        assert control(ctl, f"set {sensor} fwd {value}") == "OK"
        begin = time.perf_counter()
        reply = client.ask(f"READ:AVER? {channel}")
        latencies.append((time.perf_counter() - begin) * 1000)
        if reply == "9.91E+37" or watts(reply) != value:
            old += 1
    return latencies, old


def bench_freshness(client, ctl, channel, sensor, tries, cycle_ms):
    samples = []
    for i in range(tries):
        time.sleep(random.uniform(0.0, 2 * cycle_ms / 1000))
        value = 5000 + i
        assert control(ctl, f"set {sensor} fwd {value}") == "OK"
        changed = time.perf_counter()
        while True:
            reply = client.ask(f"MEAS:AVER? {channel}")
            if reply != "9.91E+37" and watts(reply) == value:
                break
            if time.perf_counter() - changed > 10:
                sys.exit(f"{value} was never answered on channel {channel}")
        samples.append((time.perf_counter() - changed) * 1000)
    return samples


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    tries = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    procs = []
    with tempfile.TemporaryDirectory(prefix="scpi-readings-bench-") as work:
        root = Path(work) / "root"
        root.mkdir()
        try:
            display = private_display(procs)
            sim_log = Path(work) / "sim.log"
            procs.append(subprocess.Popen([str(build / "sim/r9050-sim"), "--root", str(root), "--no-stdin"],
                                          stdout=open(sim_log, "w"), stderr=subprocess.STDOUT,
                                          start_new_session=True))
            assert wait_for(lambda: "READY" in sim_log.read_text()), "the simulator did not start"
            env = dict(os.environ, METER_ROOT=str(root), METER_SCPI_PORT="0", NO_AT_BRIDGE="1", DISPLAY=display)
            env.pop("GTK_MODULES", None)
            procs.append(subprocess.Popen([str(build / "meterapp/meterapp")], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, start_new_session=True))
            messages = root / "var/log/messages"
            found = wait_for(lambda: messages.exists() and
                             re.search(r"SCPI server listening on port (\d+)", messages.read_text(errors="replace")))
            assert found, "the meter did not start its SCPI server"
            port = int(found.group(1))
            ctl = root / "sim/control.sock"
            assert control(ctl, "plug serial1 C604") == "OK"
            answer = TOP / "scripts/answer-channel-dialog"
            assert wait_for(lambda: "ChannelDialog: asking" in messages.read_text(errors="replace")), \
                "no channel question"
            xenv = dict(os.environ, DISPLAY=display)
            assert wait_for(lambda: subprocess.run([str(answer)], env=xenv).returncode == 0), "no channel dialog"
            assert control(ctl, "plug usb1 P804") == "OK"
            client = Client(port)
            for channel in SENSORS:
                # "1" alone while the channel has no sensor yet, "9.91E+37;1" while it identifies.
                def measuring():
                    parts = client.ask(f"*CLS;MEAS:AVER? {channel};*OPC?").split(";")
                    return len(parts) == 2 and parts[0] != "9.91E+37"
                assert wait_for(measuring, timeout=60), f"channel {channel} never measured"

            for channel, sensor in SENSORS.items():
                seen, made = bench_rate(client, ctl, channel, sensor, seconds)
                cycle_ms = 1000 / made
                latencies, old = bench_read(client, ctl, channel, sensor, tries, cycle_ms)
                fresh = bench_freshness(client, ctl, channel, sensor, tries, cycle_ms)
                median = statistics.median(latencies)
                print(f"channel {channel} ({sensor}), paced, sensor cycle {cycle_ms:.1f} ms:")
                print(f"  MEAS:AVER? distinct fresh readings {seen:.1f}/s of {made:.1f}/s made "
                      f"(ratio {seen / made:.3f}, goal >= 0.9)")
                print(f"  READ:AVER? latency median {median:.1f} ms ({median / cycle_ms:.2f} cycles, goal <= 1.5), "
                      f"p95 {percentile(latencies, 0.95):.1f} ms, max {max(latencies):.1f} ms; "
                      f"old power answered {old} of {tries}")
                print(f"  freshness change -> MEAS:AVER? median {statistics.median(fresh):.1f} ms, "
                      f"p95 {percentile(fresh, 0.95):.1f} ms (goal <= {cycle_ms + 5:.1f} ms), max {max(fresh):.1f} ms")
            client.sock.close()

            meter_line = rr(build, port, seconds)
            echo_log = Path(work) / "echo.log"
            procs.append(subprocess.Popen([str(build / "bench/scpi_server/scpi_echo_server"), "0"],
                                          stdout=open(echo_log, "w"), stderr=subprocess.STDOUT,
                                          start_new_session=True))
            found = wait_for(lambda: re.search(r"listening on port (\d+)", echo_log.read_text()))
            assert found, "the echo server did not start"
            echo_line = rr(build, int(found.group(1)), seconds)
            print(f"MEAS:AVER? request-response for {seconds:g} s, one client (channel 1):")
            print(f"  meter     : {meter_line}")
            print(f"  line echo : {echo_line}")
            print(f"  ratio meter/echo: {rate_of(meter_line) / rate_of(echo_line):.3f}")
        finally:
            for p in reversed(procs):
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(timeout=10)


if __name__ == "__main__":
    main()
