"""The meter as a VXI-11 instrument, end to end, in a private network
namespace (port 111 and broadcasts, reaching only the namespace's own
addresses): pyvisa-py's TCPIP::<addr>::INSTR and ::inst0::INSTR, lxi scpi
without -r, the instrument searches of lxi discover and pyvisa-py, locks
between links, a query without a reply, device_clear, a portmapper already
running, and abuse that leaves the other interfaces answering with flat
resources. Figures are printed (run with -s to see them)."""
import os
import random
import re
import socket
import struct
import subprocess
import threading
import time

import pytest

from conftest import ANSWER, ScpiClient, scpi_port, wait_for
from netns import ADDRESS_A, ADDRESS_B, BROADCAST, enter_private_network

pyvisa = pytest.importorskip("pyvisa")
vxi11 = pytest.importorskip("pyvisa_py.protocols.vxi11")
rpc = pytest.importorskip("pyvisa_py.protocols.rpc")

IDN_START = "TALVEK,"
CORE_PROGRAM = 0x0607AF
END = 0x08
WAITLOCK = 0x01


@pytest.fixture(scope="module", autouse=True)
def private_network():
    reason = enter_private_network()
    if reason is not None:
        pytest.skip(reason)
    # In the private network the meter takes the device's port 111.
    os.environ["METER_VXI11_PORTMAP_PORT"] = "111"


def vxi11_ports(meter, timeout=20.0):
    found = wait_for(lambda: re.search(r"VXI-11 core channel on port (\d+), abort channel on port (\d+), "
                                       r"portmapper on port (\d+)", meter.messages()), timeout=timeout)
    assert found, "the VXI-11 server did not start:\n" + meter.messages()[-2000:]
    return tuple(int(g) for g in found.groups())


@pytest.fixture
def vxi_meter(simulated_meter):
    """The meter (no sensor) with its servers up: (meter, sim, scpi port,
    core port)."""
    meter, sim = simulated_meter
    sim.start()
    meter.start()
    meter.wait_started()
    port = scpi_port(meter)
    core, _, portmapper = vxi11_ports(meter)
    assert portmapper == 111
    return meter, sim, port, core


def open_instr(resource, timeout=5000):
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(resource, read_termination="\r\n", write_termination="\n", timeout=timeout)
    return rm, inst


class Link:
    """One VXI-11 link through pyvisa-py's own RPC client."""

    def __init__(self, host=ADDRESS_A, name="inst0", lock=False, lock_timeout=0):
        self.client = vxi11.CoreClient(host)
        error, self.lid, self.abort_port, self.max_recv = self.client.create_link(
            random.getrandbits(31), lock, lock_timeout, name)
        self.error = error

    def write(self, data, flags=END, lock_timeout=0, io_timeout=2000):
        return self.client.device_write(self.lid, io_timeout, lock_timeout, flags,
                                        data if isinstance(data, bytes) else data.encode())

    def read(self, size=1024, io_timeout=2000, lock_timeout=0, flags=0, term=0):
        return self.client.device_read(self.lid, size, io_timeout, lock_timeout, flags, term)

    def ask(self, message):
        error, _ = self.write(message + "\n")
        assert error == 0, error
        error, reason, data = self.read()
        assert error == 0, error
        return data.decode()

    def close(self):
        try:
            self.client.destroy_link(self.lid)
        finally:
            self.client.close()


def test_pyvisa_instr_and_inst0_answer_identity_and_the_sensors_reading(simulated_meter):
    meter, sim = simulated_meter
    sim.start(unpaced=True)
    meter.trace("SensorManager")
    meter.start()
    meter.wait_started()
    vxi11_ports(meter)
    assert sim.send("plug", "usb1", "P804") == "OK"
    assert wait_for(lambda: "ChannelDialog: asking for the channel of port 2" in meter.messages())
    assert wait_for(lambda: subprocess.run([str(ANSWER)]).returncode == 0, timeout=10)
    assert sim.send("set", "usb1", "fwd", "2.5") == "OK"
    for resource in (f"TCPIP::{ADDRESS_A}::INSTR", f"TCPIP::{ADDRESS_B}::inst0::INSTR",
                     f"TCPIP0::{ADDRESS_A}::inst0::INSTR"):
        rm, inst = open_instr(resource)
        try:
            assert inst.query("*IDN?").startswith(IDN_START)
            inst.timeout = 1000

            def reading():
                try:
                    return inst.query("MEAS:AVER?") == "2.5"
                except pyvisa.errors.VisaIOError:
                    return False
            assert wait_for(reading, timeout=30), "the sensor's reading never came over VXI-11"
            inst.write("*CLS")
            assert inst.query("MEAS:REFL:AVER?;:MEAS:FREQ?") == "0.01;1000"
            assert inst.query("SYST:ERR?") == '0,"No error"'
        finally:
            inst.close()
            rm.close()


def test_lxi_scpi_speaks_vxi11_and_the_searches_find_the_meter(vxi_meter):
    meter, _, _, core = vxi_meter
    done = subprocess.run(["lxi", "scpi", "-a", ADDRESS_A, "*IDN?"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(IDN_START)

    found = subprocess.run(["lxi", "discover", "-t", "2"], capture_output=True, text=True, timeout=60)
    print(found.stdout)
    # Both ends of the veth pair are this namespace's own, so the kernel may
    # answer both broadcasts from either address.
    assert re.search(rf'Broadcasting on interface r9050a\n  Found "{IDN_START}[^"]*" on address 10\.77\.0\.[12]\b',
                     found.stdout), found.stdout
    assert re.search(rf'Broadcasting on interface r9050b\n  Found "{IDN_START}[^"]*" on address 10\.77\.0\.[12]\b',
                     found.stdout), found.stdout

    # pyvisa-py's broadcast GETPORT, the call its instrument search sends.
    search = rpc.BroadcastUDPPortMapperClient(BROADCAST)
    search.set_timeout(1.0)
    replies = search.get_port((CORE_PROGRAM, 1, rpc.IPPROTO_TCP, 0))
    search.close()
    answered = {address for (port, (address, _)) in replies if port == core}
    assert answered & {ADDRESS_A, ADDRESS_B}, replies


def test_list_resources_finds_the_meter(vxi_meter):
    import pyvisa_py.tcpip as tcpip
    import inspect
    if "return []" in inspect.getsource(tcpip.TCPIPInstrSession.list_resources):
        pytest.skip("this pyvisa-py has no TCPIP instrument search (its list_resources() returns nothing); "
                    "its broadcast call is checked in test_lxi_scpi_speaks_vxi11_and_the_searches_find_the_meter")
    rm = pyvisa.ResourceManager("@py")
    try:
        found = rm.list_resources("TCPIP?*::INSTR")
    finally:
        rm.close()
    assert any(ADDRESS_A in r or ADDRESS_B in r for r in found), found


def test_portmapper_answers_getport_dump_and_errors_over_tcp(vxi_meter):
    _, _, _, core = vxi_meter
    pmap = rpc.TCPPortMapperClient(ADDRESS_A)
    try:
        assert pmap.get_port((CORE_PROGRAM, 1, rpc.IPPROTO_TCP, 0)) == core
        assert pmap.get_port((100003, 3, rpc.IPPROTO_TCP, 0)) == 0
        assert (CORE_PROGRAM, 1, rpc.IPPROTO_TCP, core) in pmap.dump()
    finally:
        pmap.close()
    udp = rpc.UDPPortMapperClient(ADDRESS_B)
    try:
        assert udp.get_port((CORE_PROGRAM, 1, rpc.IPPROTO_TCP, 0)) == core
    finally:
        udp.close()


def test_links_share_the_error_queue_with_the_socket_and_have_buffers_of_their_own(vxi_meter):
    _, _, port, _ = vxi_meter
    a, b = Link(), Link(ADDRESS_B)
    links = [a, b] + [Link() for _ in range(6)]
    try:
        assert all(link.error == 0 for link in links)
        extra = Link()
        assert extra.error == 9, "a ninth link is out of resources"
        extra.client.close()
        assert Link(name="gpib0,1").error == 21
        # Half a message on link a does not mix with link b's.
        assert a.write("SYST:ERR", flags=0)[0] == 0
        assert b.ask("*IDN?").startswith(IDN_START)
        assert a.write("?\n")[0] == 0
        assert a.read()[2] == b'0,"No error"\r\n'
        # An error made over VXI-11 is read over the socket, and the reverse.
        assert b.write("NO:SUCH:CMD\n")[0] == 0
        sock = ScpiClient(port)
        try:
            assert sock.ask("SYST:ERR?").startswith("-113,")
            sock.send("ALSO:BAD\n")
            assert sock.ask("*OPC?") == "1"
        finally:
            sock.finish()
        assert a.ask("SYST:ERR?").startswith("-113,")
        # The status byte has MAV while a reply waits for this link only.
        a.write("*CLS\n")
        a.write("*IDN?\n")
        assert a.client.device_read_stb(a.lid, 0, 0, 1000) == (0, 0x10)
        assert b.client.device_read_stb(b.lid, 0, 0, 1000) == (0, 0)
        assert a.read()[1] == 0x04
        # A long reply comes in reads of requestSize.
        a.write("*IDN?\n")
        parts = []
        while True:
            error, reason, data = a.read(size=7)
            assert error == 0
            parts.append(data)
            if reason & 0x04:
                break
            assert reason == 0x01 and len(data) == 7
        assert b"".join(parts).startswith(IDN_START.encode()) and len(parts) > 3
    finally:
        for link in links:
            link.close()


def test_a_lock_makes_another_link_wait_then_time_out_and_ends_with_the_connection(vxi_meter):
    holder, other = Link(), Link(ADDRESS_B)
    try:
        assert holder.client.device_lock(holder.lid, 0, 0) == 0
        start = time.monotonic()
        error, _ = other.write("*IDN?\n", flags=END | WAITLOCK, lock_timeout=700)
        waited = time.monotonic() - start
        assert error == 11 and 0.6 < waited < 5, (error, waited)
        assert other.write("*IDN?\n")[0] == 11, "without waitlock: refused at once"
        assert other.client.device_lock(other.lid, WAITLOCK, 300) == 11
        assert holder.ask("*IDN?").startswith(IDN_START), "the holder goes on"

        # A waiting link gets the device as soon as the holder unlocks.
        result = {}
        waiter = threading.Thread(target=lambda: result.update(
            lock=other.client.device_lock(other.lid, WAITLOCK, 10000)))
        waiter.start()
        time.sleep(0.3)
        assert holder.client.device_unlock(holder.lid) == 0
        waiter.join(timeout=10)
        assert result.get("lock") == 0
        assert holder.client.device_unlock(holder.lid) == 12
        # The lock ends with its connection: the holder's client vanishes.
        other.client.close()
        third = Link(lock=True, lock_timeout=3000)
        assert third.error == 0, "the vanished link's lock was released"
        third.close()
    finally:
        holder.close()


def test_a_query_without_reply_times_out_and_the_link_goes_on(vxi_meter):
    rm, inst = open_instr(f"TCPIP::{ADDRESS_A}::INSTR", timeout=400)
    try:
        inst.write("*CLS")
        start = time.monotonic()
        with pytest.raises(pyvisa.errors.VisaIOError) as raised:
            inst.read()
        assert raised.value.error_code == pyvisa.constants.StatusCode.error_timeout
        assert 0.3 < time.monotonic() - start < 3
        inst.timeout = 5000
        assert inst.query("*IDN?").startswith(IDN_START)
        assert inst.query("SYST:ERR?") == '0,"No error"'
    finally:
        inst.close()
        rm.close()


def test_device_clear_drops_a_half_written_message(vxi_meter):
    link = Link()
    try:
        assert link.write("SYST:IDEN", flags=0) == (0, 9)
        assert link.client.device_clear(link.lid, 0, 0, 1000) == 0
        assert link.ask("*OPC?") == "1\r\n"
        assert link.ask("SYST:ERR?") == '0,"No error"\r\n'
        # Without the clear the two halves would have made one bad header.
        link.write("SYST:IDEN", flags=0)
        link.write("*OPC?\n")
        assert link.read(io_timeout=300)[0] == 15
        assert link.ask("SYST:ERR?").startswith("-10"), "one bad message of the two halves"
    finally:
        link.close()
    rm, inst = open_instr(f"TCPIP::{ADDRESS_A}::INSTR")
    try:
        inst.write_raw(b"*IDN")  # pyvisa's writes carry END; a clear still leaves the next query clean
        inst.clear()
        assert inst.query("*IDN?").startswith(IDN_START)
    finally:
        inst.close()
        rm.close()


# ---- Abuse ----

def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def quiet_fd_count(pid):
    counts = []
    for _ in range(10):
        counts.append(fd_count(pid))
        time.sleep(0.05)
    return min(counts)


def settled_fd_count(pid, baseline):
    wait_for(lambda: fd_count(pid) <= baseline, timeout=10.0)
    return fd_count(pid)


def call_header(xid, program, version, procedure):
    return struct.pack(">10I", xid, 0, 2, program, version, procedure, 0, 0, 0, 0)


def record(message, last=True):
    return struct.pack(">I", (0x80000000 if last else 0) | len(message)) + message


def test_abuse_leaves_every_interface_answering_with_flat_resources(vxi_meter):
    meter, _, port, core = vxi_meter
    pid = meter.proc.pid

    def socket_answers():
        c = ScpiClient(port)
        try:
            return c.ask("*IDN?").startswith(IDN_START)
        finally:
            c.finish()

    def vxi_answers():
        link = Link()
        try:
            return link.ask("*IDN?").startswith(IDN_START)
        finally:
            link.close()

    assert socket_answers() and vxi_answers()
    time.sleep(1.0)
    base_rss = rss_kib(pid)
    base_fds = quiet_fd_count(pid)
    figures = []

    def checkpoint(name):
        assert meter.running(), f"the meter ended during {name}"
        assert socket_answers(), f"the socket did not answer after {name}"
        assert vxi_answers(), f"VXI-11 did not answer after {name}"
        figures.append((name, rss_kib(pid), settled_fd_count(pid, base_fds)))

    # A client that connects and says nothing holds up nobody.
    silent = socket.create_connection((ADDRESS_A, core), timeout=5)
    half = socket.create_connection((ADDRESS_A, core), timeout=5)
    half.sendall(record(call_header(1, CORE_PROGRAM, 1, 10))[:10])
    assert socket_answers() and vxi_answers()

    start = time.monotonic()
    link_client = vxi11.CoreClient(ADDRESS_A)
    for i in range(1000):
        error, lid, _, _ = link_client.create_link(i, False, 0, "inst0")
        assert error == 0
        assert link_client.destroy_link(lid) == 0
    link_client.close()
    checkpoint(f"1000 create/destroy cycles ({time.monotonic() - start:.1f} s)")

    # The same over connections that vanish with their link open.
    for i in range(50):
        c = vxi11.CoreClient(ADDRESS_B)
        assert c.create_link(i, i % 2 == 0, 0, "inst0")[0] == 0
        c.close()
    checkpoint("50 connections gone with their links (half of them locked)")

    rng = random.Random(9050)
    start = time.monotonic()
    for i in range(200):
        s = socket.create_connection((ADDRESS_A, core), timeout=5)
        message = call_header(i, CORE_PROGRAM, 1, 11) + struct.pack(">5I", 1, 0, 0, END, 4000) + b"x" * 4000
        framed = record(message)
        s.sendall(framed[:rng.randrange(1, len(framed))])
        if i % 2:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # reset, not close
        s.close()
    checkpoint(f"200 connections dropped mid-record ({time.monotonic() - start:.1f} s)")

    garbage = [
        record(b""),
        record(b"\x00\x00"),
        record(call_header(5, CORE_PROGRAM, 7, 10)),  # version mismatch
        record(call_header(6, 12345, 1, 10)),  # program unavailable
        record(call_header(7, CORE_PROGRAM, 1, 77)),  # procedure unavailable
        record(call_header(8, CORE_PROGRAM, 1, 11) + b"\xff\xff\xff\xff"),  # garbage arguments
        record(struct.pack(">6I", 9, 0, 5, CORE_PROGRAM, 1, 10)),  # RPC version 5
        record(struct.pack(">2I", 10, 1)),  # a reply sent to the server
        record(call_header(11, CORE_PROGRAM, 1, 10), last=False) + record(b"\x00" * 8),
    ]
    for message in garbage:
        s = socket.create_connection((ADDRESS_A, core), timeout=5)
        s.sendall(message)
        s.shutdown(socket.SHUT_WR)
        while s.recv(4096):
            pass
        s.close()
    for _ in range(100):
        s = socket.create_connection((ADDRESS_A, core), timeout=5)
        s.sendall(record(bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 300)))))
        s.shutdown(socket.SHUT_WR)
        while s.recv(4096):
            pass
        s.close()
    s = socket.create_connection((ADDRESS_A, core), timeout=5)
    s.sendall(struct.pack(">I", 0xFFFFFFFF) + b"x" * 1000)  # a 2 GB fragment
    assert s.recv(16) == b"", "an oversized record closes the connection"
    s.close()
    checkpoint("garbage records, random records and a 2 GB fragment mark")

    for _ in range(200):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.sendto(bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 200))), (ADDRESS_A, 111))
        udp.close()
    checkpoint("200 random datagrams to the portmapper")

    silent.close()
    half.close()
    checkpoint("the silent clients gone")

    print()
    print(f"baseline: RSS {base_rss} KiB, {base_fds} descriptors")
    for name, rss, fds in figures:
        print(f"after {name}: RSS {rss} KiB ({rss - base_rss:+d}), {fds} descriptors ({fds - base_fds:+d})")
    assert figures[-1][2] == base_fds
    assert figures[-1][1] - base_rss < 4096, "memory grew by more than 4 MiB"


# ---- A portmapper already running ----

class FakeRpcbind:
    """A stand-in for the system's rpcbind on 111/UDP: answers NULL and
    records SET and UNSET."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 111))
        self.tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("0.0.0.0", 111))
        self.tcp.listen(1)
        self.calls = []
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.sock.settimeout(0.2)
        while self.running:
            try:
                data, peer = self.sock.recvfrom(1500)
            except socket.timeout:
                continue
            xid, _, _, program, version, procedure = struct.unpack(">6I", data[:24])
            args = struct.unpack(">4I", data[40:56]) if procedure in (1, 2) else ()
            self.calls.append((procedure, args))
            self.sock.sendto(struct.pack(">6I", xid, 1, 0, 0, 0, 0) + (struct.pack(">I", 1) if args else b""), peer)

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()
        self.tcp.close()


def test_a_running_portmapper_gets_the_registration(simulated_meter):
    meter, sim = simulated_meter
    fake = FakeRpcbind()
    try:
        sim.start()
        meter.start()
        meter.wait_started()
        core, _, portmapper = vxi11_ports(meter)
        assert portmapper == 0, "the meter does not run a portmapper of its own"
        assert "registered with the portmapper running on port 111" in meter.messages()
        assert (1, (CORE_PROGRAM, 1, 6, core)) in fake.calls
        assert fake.calls[0][0] == 0, "a NULL call asks whether one runs"
        # The core channel itself answers at the registered port.
        client = rpc.RawTCPClient(ADDRESS_A, CORE_PROGRAM, 1, core)
        client.connect()
        client.close()
    finally:
        fake.close()


def test_the_portmapper_port_can_move(simulated_meter, monkeypatch):
    meter, sim = simulated_meter
    monkeypatch.setenv("METER_VXI11_PORTMAP_PORT", "1111")
    sim.start()
    meter.start()
    meter.wait_started()
    core, _, portmapper = vxi11_ports(meter)
    assert portmapper == 1111
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    s.sendto(call_header(77, 100000, 2, 3) + struct.pack(">4I", CORE_PROGRAM, 1, 6, 0), (ADDRESS_A, 1111))
    reply = s.recv(100)
    s.close()
    assert struct.unpack(">7I", reply) == (77, 1, 0, 0, 0, 0, core)
