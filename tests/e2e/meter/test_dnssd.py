"""DNS-SD announcements in a private network namespace (root, unshare -n -m)
with a veth pair, a D-Bus system bus and an avahi-daemon of the test's own
(configuration in the scratch folder; /run is a private tmpfs, nothing of
the host is touched). The meters there use the device's ports (80, 5025).

The outer test re-runs this file inside the namespace; the inner tests run
only there."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import Meter, wait_for

INNER = os.environ.get("R9050_DNSSD_NETNS") == "1"
ADDRESS = "10.77.0.1"
NAME = "R9050 000000000"  # the identity of a device root without identity file

BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONF = """[server]
host-name=r9050-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=veth0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
"""


def test_announcements_in_a_private_network():
    if INNER:
        pytest.skip("the outer test")
    for tool in ("unshare", "ip", "dbus-daemon", "avahi-daemon", "avahi-browse"):
        if shutil.which(tool) is None:
            pytest.skip(f"needs {tool}")
    if os.geteuid() != 0:
        pytest.skip("needs root for a private network namespace")
    probe = subprocess.run(["unshare", "-n", "-m", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip(f"no private network namespace here: {probe.stderr.strip()}")
    env = dict(os.environ, R9050_DNSSD_NETNS="1")
    inner = subprocess.run(["unshare", "-n", "-m", "--propagation", "private", "/usr/bin/python3", "-m", "pytest",
                            "-q", "-p", "no:cacheprovider", "-rs", __file__],
                           env=env, cwd=Path(__file__).parent, capture_output=True, text=True, timeout=500)
    print(inner.stdout[-6000:], inner.stderr[-2000:])
    assert inner.returncode == 0, inner.stdout[-6000:]
    ran = re.search(r"(\d+) passed", inner.stdout)
    assert ran and int(ran.group(1)) >= 4, inner.stdout[-3000:]


def run(*command):
    subprocess.run(command, check=True, capture_output=True)


class Lan:
    """The namespace's network, bus and Avahi daemon."""

    def __init__(self, scratch: Path):
        self.scratch = scratch
        self.bus = None
        self.avahi = None

    def up(self):
        run("ip", "link", "set", "lo", "up")
        run("ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1")
        run("ip", "addr", "add", f"{ADDRESS}/24", "dev", "veth0")
        run("ip", "addr", "add", "10.77.0.2/24", "dev", "veth1")
        run("ip", "link", "set", "veth0", "up", "multicast", "on")
        run("ip", "link", "set", "veth1", "up", "multicast", "on")
        # A private /run: the bus socket and the daemon's pid file and socket.
        run("mount", "-t", "tmpfs", "tmpfs", "/run")
        os.makedirs("/run/dbus")
        os.makedirs("/run/avahi-daemon")
        (self.scratch / "bus.conf").write_text(BUS_CONF)
        (self.scratch / "avahi-daemon.conf").write_text(AVAHI_CONF)
        self.bus = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile",
                                     f"--config-file={self.scratch / 'bus.conf'}"],
                                    stdout=subprocess.DEVNULL, stderr=open(self.scratch / "bus.log", "w"))
        assert wait_for(lambda: os.path.exists("/run/dbus/system_bus_socket"), timeout=10), "no bus"

    def start_avahi(self):
        log = self.scratch / "avahi.log"
        self.avahi = subprocess.Popen(["avahi-daemon", "-f", str(self.scratch / "avahi-daemon.conf"),
                                       "--no-drop-root", "--no-chroot", "--no-rlimits", "--no-proc-title"],
                                      stdout=subprocess.DEVNULL, stderr=open(log, "w"))
        assert wait_for(lambda: "Server startup complete" in log.read_text(), timeout=20), log.read_text()

    def stop_avahi(self):
        if self.avahi is not None and self.avahi.poll() is None:
            self.avahi.terminate()
            self.avahi.wait(timeout=10)
        self.avahi = None

    def down(self):
        self.stop_avahi()
        if self.bus is not None and self.bus.poll() is None:
            self.bus.terminate()
            self.bus.wait(timeout=10)
        subprocess.run(["ip", "link", "del", "veth0"], capture_output=True)
        subprocess.run(["umount", "/run"], capture_output=True)


@pytest.fixture
def lan():
    if not INNER:
        pytest.skip("runs inside the private network namespace")
    with tempfile.TemporaryDirectory(prefix="meter-dnssd-") as scratch:
        net = Lan(Path(scratch))
        net.up()
        try:
            yield net
        finally:
            net.down()


@pytest.fixture
def meters():
    """Starts meters on roots of their own; all are killed at the end."""
    started = []
    with tempfile.TemporaryDirectory(prefix="meter-dnssd-roots-") as scratch:
        def start(name, http=None, scpi=None, portmap="0"):
            root = Path(scratch) / name / "root"
            root.mkdir(parents=True)
            m = Meter(root)
            m.prepare_device()
            m.extra_env = {"METER_HTTP_PORT": http, "METER_SCPI_PORT": scpi, "METER_VXI11_PORTMAP_PORT": portmap}
            m.start()
            m.wait_started()
            started.append(m)
            return m
        try:
            yield start
        finally:
            for m in started:
                m.kill()


def browse(service):
    """avahi-browse's resolved entries of `service`: name -> (port, TXT)."""
    out = subprocess.run(["avahi-browse", "-rpt", service], capture_output=True, text=True, timeout=30).stdout
    found = {}
    for line in out.splitlines():
        fields = line.split(";")
        if fields[0] == "=" and len(fields) >= 10:
            name = fields[3].replace("\\032", " ").replace("\\040", "(").replace("\\041", ")")
            name = re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), fields[3])
            found[name] = (int(fields[8]), fields[9])
    return found


def announced(service, name, port=None):
    entry = browse(service).get(name)
    return entry is not None and (port is None or entry[0] == port)


def test_the_meter_is_announced_with_its_txt_records(lan, meters):
    lan.start_avahi()
    # Port 111 is free in the private network: the meter's own portmapper.
    meter = meters("one", portmap="111")
    assert wait_for(lambda: announced("_lxi._tcp", NAME, 80), timeout=20), browse("_lxi._tcp")
    for service, port in (("_lxi._tcp", 80), ("_http._tcp", 80), ("_scpi-raw._tcp", 5025), ("_vxi-11._tcp", 111)):
        assert wait_for(lambda: announced(service, NAME, port), timeout=10), (service, browse(service))
        txt = browse(service)[NAME][1]
        for record in ('"txtvers=1"', '"Manufacturer=TALVEK"', '"Model=R9050"', '"SerialNumber=000000000"',
                       '"FirmwareVersion=unknown: '):
            assert record in txt, (service, txt)
    # lxi-tools finds it by mDNS.
    if shutil.which("lxi"):
        out = subprocess.run(["lxi", "discover", "-m", "-t", "3"], capture_output=True, text=True, timeout=30)
        print(out.stdout)
        assert ADDRESS in out.stdout or NAME in out.stdout, out.stdout + out.stderr
    assert "USER_WARNING:  Network announcements" not in meter.messages()


def test_a_second_meter_gets_a_name_of_its_own_and_power_off_withdraws(lan, meters):
    lan.start_avahi()
    first = meters("first")
    assert wait_for(lambda: announced("_lxi._tcp", NAME), timeout=20), browse("_lxi._tcp")
    second = meters("second", http="8080", scpi="5026")
    assert wait_for(lambda: announced("_lxi._tcp", NAME + " (2)", 8080), timeout=20), browse("_lxi._tcp")
    assert announced("_scpi-raw._tcp", NAME + " (2)", 5026)
    assert announced("_lxi._tcp", NAME, 80)

    # The power key: the second meter powers off and leaves the network.
    with open(second.root / "dev/input/event0", "w") as key:
        key.write("\n")
    assert wait_for(lambda: not announced("_lxi._tcp", NAME + " (2)"), timeout=15), browse("_lxi._tcp")
    assert wait_for(lambda: not second.running(), timeout=15)
    assert "DNS-SD: announcements withdrawn" in second.messages()
    assert announced("_lxi._tcp", NAME, 80)


def test_without_a_daemon_the_meter_warns_once_and_announces_when_it_comes(lan, meters):
    meter = meters("early")
    assert wait_for(lambda: "USER_WARNING:  Network announcements (DNS-SD) are not available" in meter.messages(),
                    timeout=15), meter.messages()[-2000:]
    time.sleep(6)  # the meter tries again meanwhile, without a second warning
    assert meter.messages().count("Network announcements (DNS-SD) are not available") == 1
    lan.start_avahi()
    assert wait_for(lambda: announced("_lxi._tcp", NAME, 80), timeout=30), browse("_lxi._tcp")
    # The daemon restarts: the meter announces itself again.
    lan.stop_avahi()
    lan.start_avahi()
    assert wait_for(lambda: announced("_lxi._tcp", NAME, 80), timeout=30), browse("_lxi._tcp")
    assert meter.running()
    assert meter.messages().count("Network announcements (DNS-SD) are not available") == 1


def test_the_web_server_is_on_port_80_in_the_namespace(lan, meters):
    from conftest import http_get
    lan.start_avahi()
    meter = meters("web")

    def answers():
        try:
            return http_get(80, "/lxi/identification", host=ADDRESS)[0] == 200
        except OSError:
            return False
    assert wait_for(answers, timeout=10), meter.messages()[-2000:]
    body = http_get(80, "/lxi/identification", host=ADDRESS)[2].decode()
    assert "TCPIP::" in body
