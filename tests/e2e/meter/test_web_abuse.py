"""The web server under abuse on loopback, bounded in count and time: a
thousand connections, half-sent requests, a 1 MB header and 200 clients
that stall. Throughout, the readings are served and SCPI answers; after it
the meter's descriptors and memory are back where they were."""
import os
import socket
import threading
import time

from conftest import ScpiClient, http_get, scpi_port, wait_for

IDLE_TIMEOUT_S = 10  # the server drops a client that sends nothing for this long


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


class Watch(threading.Thread):
    """Asks for the readings and for *IDN? over SCPI every 200 ms and counts
    what failed."""

    def __init__(self, http, scpi):
        super().__init__(daemon=True)
        self.http = http
        self.scpi = scpi
        self.stop = threading.Event()
        self.asked = 0
        self.failures = []
        self.slowest = 0.0

    def run(self):
        client = ScpiClient(self.scpi)
        try:
            while not self.stop.is_set():
                start = time.monotonic()
                try:
                    status, _, body = http_get(self.http, "/api/readings", timeout=5)
                    if status != 200 or b'"channels"' not in body:
                        self.failures.append(f"readings: {status}")
                except OSError as e:
                    self.failures.append(f"readings: {e}")
                answer = client.ask("*IDN?")
                if not answer.startswith("TALVEK,"):
                    self.failures.append(f"*IDN?: {answer!r}")
                self.slowest = max(self.slowest, time.monotonic() - start)
                self.asked += 1
                self.stop.wait(0.2)
        finally:
            client.close()


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")  # close with a reset
    return s


def closed_by_server(s, limit):
    """Whether the server closes `s` within `limit` seconds (anything it
    sends first, such as an error answer, is read and dropped)."""
    s.settimeout(0.5)
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if s.recv(65536) == b"":
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


def test_abuse_leaves_the_meter_answering_and_its_resources_flat(web_meter):
    meter, sim, port = web_meter
    pid = meter.proc.pid
    watch = Watch(port, scpi_port(meter))
    # Warm up the paths once, so that their first allocations are in the baseline.
    for path in ("/", "/api/readings", "/lxi/identification", "/screen.png"):
        assert http_get(port, path)[0] == 200
    time.sleep(1)
    fds_before, rss_before = descriptors(pid), rss_kib(pid)
    watch.start()
    try:
        # A thousand connections, a hundred at a time: half send a request
        # and go without reading the answer, half send nothing.
        for batch in range(10):
            sockets = [connect(port) for _ in range(100)]
            for i, s in enumerate(sockets):
                if i % 2 == 0:
                    s.sendall(b"GET /api/readings HTTP/1.1\r\nHost: m\r\n\r\n")
            for s in sockets:
                s.close()

        # Half-sent requests: the server waits for the rest only so long.
        half = [connect(port) for _ in range(50)]
        for s in half:
            s.sendall(b"GET /api/readings HTTP/1.1\r\nHost: m\r\nX-Slow: ")
        assert all(closed_by_server(s, IDLE_TIMEOUT_S + 10) for s in half)
        for s in half:
            s.close()

        # A 1 MB header: refused (a 4xx answer or a closed connection).
        big = connect(port)
        try:
            big.sendall(b"GET / HTTP/1.1\r\nHost: m\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n")
        except OSError:
            pass  # the server may close while we are still sending
        big.settimeout(10)
        try:
            head = big.recv(64)
        except OSError:
            head = b""
        assert head == b"" or head[9:10] == b"4", head
        big.close()

        # 200 clients that connect and stall: the readings are still served
        # meanwhile, and the server drops them after its time-out.
        stalled = [connect(port) for _ in range(200)]
        time.sleep(2)
        assert http_get(port, "/api/readings")[0] == 200
        assert all(closed_by_server(s, IDLE_TIMEOUT_S + 10) for s in stalled)
        for s in stalled:
            s.close()
    finally:
        watch.stop.set()
        watch.join(timeout=30)

    assert watch.asked > 20, watch.asked
    assert not watch.failures, watch.failures[:10]
    print(f"{watch.asked} rounds of readings and *IDN? during the abuse, slowest {watch.slowest:.3f} s")
    # Descriptors back to where they were (the server's sockets are closed),
    # memory flat within a few megabytes of allocator slack.
    assert wait_for(lambda: descriptors(pid) <= fds_before + 2, timeout=30), (fds_before, descriptors(pid))
    rss_after = rss_kib(pid)
    print(f"descriptors {fds_before} -> {descriptors(pid)}, RSS {rss_before} -> {rss_after} KiB")
    assert rss_after - rss_before < 16 * 1024, (rss_before, rss_after)
    assert meter.running()
