#!/usr/bin/python3
"""*IDN? request-response rate of the meter over VXI-11 against its raw SCPI
socket in the same run, and the idle CPU of the server threads. Reports
figures; asserts nothing.

  xvfb-run -a -s "-screen 0 1024x768x24" bench/vxi11/run_vxi11_bench.py [BUILD_DIR] [SECONDS]

One client each on loopback with TCP_NODELAY, one request at a time, for
SECONDS: scpi_rr_client (C++) sends "*IDN?\\n" to the socket and reads the
line; vxi11_rr_client (C++) makes the two RPC calls of a query
(device_write with END, device_read) on one link, straight to the core
channel's port (the portmapper is moved to a port of the system's choice, so
no private network is needed). Then the same with two small Python clients.
The VXI-11 rate is given as a fraction of the socket rate.

Idle CPU: with one socket client and one VXI-11 link open and silent, the
user and system time of the threads scpiTcpServer, vxi11Server and vxi11Conn
over 5 s (clock ticks, from /proc).

Needs the targets meterapp, r9050-sim, scpi_rr_client and vxi11_rr_client in BUILD_DIR (default "build") and
a display.
"""
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
CORE = 0x0607AF


def wait_for(predicate, timeout=30.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


class SocketClient:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def ask(self, message):
        self.sock.sendall(message + b"\n")
        while b"\r\n" not in self.buffer:
            self.buffer += self.sock.recv(4096)
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line


class Vxi11Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.xid = 0
        self.prepared = {}
        name = b"inst0"
        body = struct.pack(">iII", 1, 0, 0) + struct.pack(">I", len(name)) + name + b"\0" * 3
        error, self.lid = struct.unpack(">iI", self.call(10, body)[:8])
        assert error == 0, error

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def call(self, procedure, body):
        self.xid += 1
        message = struct.pack(">10I", self.xid, 0, 2, CORE, 1, procedure, 0, 0, 0, 0) + body
        self.sock.sendall(struct.pack(">I", 0x80000000 | len(message)) + message)
        reply = b""
        while True:
            (mark,) = struct.unpack(">I", self.recv_exact(4))
            reply += self.recv_exact(mark & 0x7FFFFFFF)
            if mark & 0x80000000:
                break
        return reply[24:]  # past xid, type, status, verifier, accept status

    def ask(self, message):
        # The two records of a query are built once per message text; the
        # server does not need a new xid per call.
        records = self.prepared.get(message)
        if records is None:
            data = message + b"\n"
            pad = b"\0" * ((4 - len(data) % 4) % 4)
            write = self.frame(11, struct.pack(">5I", self.lid, 1000, 0, 0x08, len(data)) + data + pad)
            read = self.frame(12, struct.pack(">6I", self.lid, 1024, 1000, 0, 0, 0))
            records = self.prepared[message] = (write, read)
        self.sock.sendall(records[0])
        self.reply()
        self.sock.sendall(records[1])
        result = self.reply()[24:]
        error, _, length = struct.unpack(">iII", result[:12])
        assert error == 0, error
        return result[12:12 + length].rstrip(b"\r\n")

    def frame(self, procedure, body):
        message = struct.pack(">10I", 1, 0, 2, CORE, 1, procedure, 0, 0, 0, 0) + body
        return struct.pack(">I", 0x80000000 | len(message)) + message

    def reply(self):
        """One reply record (one fragment, as the meter sends), read with as
        few calls as the kernel allows."""
        data = self.sock.recv(65536)
        while len(data) < 4 or len(data) < 4 + (struct.unpack(">I", data[:4])[0] & 0x7FFFFFFF):
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data[4:]


def rate(client, seconds):
    count = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        assert client.ask(b"*IDN?").startswith(b"TALVEK,")
        count += 1
    return count / seconds


def thread_ticks(pid, names):
    ticks = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            comm = Path(f"/proc/{pid}/task/{task}/comm").read_text().strip()
            fields = Path(f"/proc/{pid}/task/{task}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if comm in names:
            ticks[f"{comm}/{task}"] = int(fields[11]) + int(fields[12])  # utime + stime
    return ticks


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else TOP / "build").resolve()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    with tempfile.TemporaryDirectory(prefix="vxi11-bench-") as scratch:
        root = Path(scratch) / "root"
        root.mkdir()
        sim = subprocess.Popen([str(build / "sim/r9050-sim"), "--root", str(root), "--no-stdin"],
                               stdout=open(Path(scratch) / "sim.log", "w"), stderr=subprocess.STDOUT,
                               start_new_session=True)
        wait_for(lambda: "READY" in (Path(scratch) / "sim.log").read_text())
        env = dict(os.environ, METER_ROOT=str(root), METER_SCPI_PORT="0", METER_VXI11_PORTMAP_PORT="0",
                   NO_AT_BRIDGE="1")
        meter = subprocess.Popen([str(build / "meterapp/meterapp")], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            messages = root / "var/log/messages"
            log = lambda: messages.read_text(errors="replace") if messages.exists() else ""
            scpi = wait_for(lambda: re.search(r"SCPI server listening on port (\d+)", log()))
            core = wait_for(lambda: re.search(r"VXI-11 core channel on port (\d+)", log()))
            if not scpi or not core:
                print("the meter's servers did not start")
                return 1
            scpi_port, core_port = int(scpi.group(1)), int(core.group(1))
            clients = {"raw socket": [str(build / "bench/scpi_server/scpi_rr_client"), str(scpi_port)],
                       "VXI-11": [str(build / "bench/vxi11/vxi11_rr_client"), str(core_port)]}
            rates = {}
            if all(Path(c[0]).exists() for c in clients.values()):
                for name, command in clients.items():
                    subprocess.run(command + ["0.5"], capture_output=True)  # warm up
                    out = subprocess.run(command + [str(seconds)], capture_output=True, text=True).stdout
                    print(f"C client, *IDN? over the {name}: {out.strip()}")
                    found = re.search(r"rate (\d+)/s", out)
                    rates[name] = int(found.group(1)) if found else 0
                if rates.get("raw socket"):
                    print(f"  VXI-11 / socket: {rates['VXI-11'] / rates['raw socket']:.2f} (two RPC calls a query)")
            sock, vxi = SocketClient(scpi_port), Vxi11Client(core_port)
            rate(sock, 0.5)
            rate(vxi, 0.5)  # warm up both
            socket_rate = rate(sock, seconds)
            vxi_rate = rate(vxi, seconds)
            print(f"Python client, *IDN? over the raw socket: {socket_rate:8.0f} queries/s")
            print(f"Python client, *IDN? over VXI-11:         {vxi_rate:8.0f} queries/s "
                  f"({vxi_rate / socket_rate:.2f} x the socket)")

            names = {"scpiTcpServer", "vxi11Server", "vxi11Conn"}
            time.sleep(1.0)
            before = thread_ticks(meter.pid, names)
            time.sleep(5.0)
            after = thread_ticks(meter.pid, names)
            hz = os.sysconf("SC_CLK_TCK")
            print(f"idle CPU over 5 s with one socket client and one link open ({hz} ticks/s):")
            for name in sorted(after):
                print(f"  {name}: {after[name] - before.get(name, after[name])} ticks")
        finally:
            os.killpg(meter.pid, signal.SIGKILL)
            os.killpg(sim.pid, signal.SIGKILL)
            meter.wait()
            sim.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
