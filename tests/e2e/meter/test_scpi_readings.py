"""Every reading the sensors make reaches the remote computer: the real meter
on the simulator with paced sensors (a C604 at 9600 baud on channel 1, a P804
on channel 2), read through pyvisa-py as a lab script would.

The simulator numbers its readings for these tests ("set SENSOR fwdstep 1":
each forward reading the sensor answers is one watt more than the one
before), so the values a client sees say which of the sensor's readings it
got, and the span between the first and the last says how many the sensor
made meanwhile."""
import random
import socket
import time

import pytest

from conftest import answer_channel_question, scpi_port, wait_for

pyvisa = pytest.importorskip("pyvisa")
serial = pytest.importorskip("serial")

STALE = "9.91E+37"
STALE_ERROR = '-230,"Data corrupt or stale;The sensor on the channel is not measuring"'
# Channel -> simulated sensor.
SENSORS = {1: "serial1", 2: "usb1"}


def start_two_paced_sensors(meter, sim):
    """The meter with the C604 on channel 1 and the P804 on channel 2, both
    measuring at their own (paced) rate; returns an open pyvisa instrument."""
    sim.start()
    meter.start()
    meter.wait_started()
    port = scpi_port(meter)
    assert sim.send("plug", "serial1", "C604") == "OK"
    answer_channel_question(15, "the channel dialog did not appear")
    assert sim.send("plug", "usb1", "P804") == "OK"  # the other channel: no question
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET",
                            read_termination="\r\n", write_termination="\n", timeout=5000)
    for channel in SENSORS:
        def reading():
            try:
                return inst.query(f"MEAS:AVER? {channel}") not in ("", STALE)
            except pyvisa.errors.VisaIOError:
                return False
        assert wait_for(reading, timeout=40), f"channel {channel} never measured:\n{meter.messages()[-2000:]}"
    inst.write("*CLS")
    return rm, inst


def control(sim, line):
    """One command on the simulator's control socket, without starting a
    client program: the change is made within a fraction of a millisecond of
    the answer, so a query sent right after meets the sensor's cycle at any
    point, also just after it fetched the old power."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(str(sim.root / "sim/control.sock"))
        s.sendall(line.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer.decode().strip()


def errors(inst):
    found = []
    while True:
        reply = inst.query("SYST:ERR?")
        if reply.startswith("0,"):
            return found
        found.append(reply)


def watts(reply):
    """A numbered reading: the serial sensor sends the square root of the
    power, so its squares come back within a few parts per million."""
    return round(float(reply))


@pytest.fixture
def paced(simulated_meter):
    meter, sim = simulated_meter
    rm, inst = start_two_paced_sensors(meter, sim)
    try:
        yield meter, sim, inst
    finally:
        inst.close()
        rm.close()


def test_meas_aver_answers_the_sensors_own_rate(paced):
    """Polling MEAS:AVER? as fast as it can for 10 s, a client sees nearly
    every reading the sensor made in those 10 s (the display pass's copy gave
    about 3 a second)."""
    meter, sim, inst = paced
    for channel, sensor in SENSORS.items():
        assert sim.send("set", sensor, "fwd", "1000") == "OK"
        assert sim.send("set", sensor, "fwdstep", "1") == "OK"
        time.sleep(0.5)
        seen = set()
        end = time.monotonic() + 10
        asked = 0
        while time.monotonic() < end:
            seen.add(watts(inst.query(f"MEAS:AVER? {channel}")))
            asked += 1
        assert sim.send("set", sensor, "fwdstep", "0") == "OK"
        made = max(seen) - min(seen) + 1  # the sensor's readings from the first seen to the last
        print(f"channel {channel} ({sensor}): {len(seen)} distinct of {made} readings, {asked} queries in 10 s")
        assert made > 100, f"the {sensor} made only {made} readings in 10 s"
        assert len(seen) >= 0.5 * made, f"{len(seen)} distinct readings seen of {made}"
        assert errors(inst) == []


def test_read_after_a_change_never_answers_the_old_value(paced):
    """READ:AVER? answers a reading whose cycle began after the query: right
    after the simulator's power changed it is always the new power."""
    meter, sim, inst = paced
    for channel, sensor in SENSORS.items():
        assert sim.send("set", sensor, "fwdstep", "0") == "OK"
        latencies = []
        for attempt in range(100):
            value = 200 + attempt
            # Back to back, each change would come right after the reading
            # that answered the previous READ, always at the same point of
            # the sensor's cycle; a pause puts it anywhere in the cycle.
            time.sleep(random.uniform(0.0, 0.05))
            assert control(sim, f"set {sensor} fwd {value}") == "OK"
            begin = time.monotonic()
            reply = inst.query(f"READ:AVER? {channel}")
            latencies.append(time.monotonic() - begin)
            assert reply != STALE, errors(inst)
            assert watts(reply) == value, f"attempt {attempt}: READ answered {reply} after the change to {value}"
        latencies.sort()
        print(f"channel {channel} ({sensor}): READ:AVER? median {latencies[50] * 1000:.0f} ms, "
              f"max {latencies[-1] * 1000:.0f} ms")
        # The reflected form waits the same way.
        assert sim.send("set", sensor, "rfl", "0.5") == "OK"
        assert float(inst.query(f"READ:REFL:AVER? {channel}")) == pytest.approx(0.5, rel=1e-5)
        assert errors(inst) == []


def test_the_block_query_returns_every_reading_once_in_order(paced):
    """FETC:AVER:ALL? answers the readings since the previous one: polled
    every half second (once after a longer pause), the blocks joined are the
    sensor's readings one after the other, none missing, none twice."""
    meter, sim, inst = paced
    for channel, sensor in SENSORS.items():
        assert sim.send("set", sensor, "fwd", "1000") == "OK"
        assert sim.send("set", sensor, "fwdstep", "1") == "OK"
        time.sleep(0.3)
        inst.query(f"FETC:AVER:ALL? {channel}")  # from here on
        values = []
        blocks = 0
        for pause in [0.5] * 6 + [1.5] + [0.5] * 3:
            time.sleep(pause)
            reply = inst.query(f"FETC:AVER:ALL? {channel}")
            if reply:
                values += [watts(v) for v in reply.split(",")]
            blocks += 1
        assert sim.send("set", sensor, "fwdstep", "0") == "OK"
        print(f"channel {channel} ({sensor}): {len(values)} readings in {blocks} blocks")
        assert len(values) > 100
        steps = [b - a for a, b in zip(values, values[1:])]
        assert all(step == 1 for step in steps), \
            [(i, values[i], values[i + 1]) for i, step in enumerate(steps) if step != 1][:10]
        assert errors(inst) == [], "nothing was dropped"


def test_a_silent_sensor_answers_stale_on_every_measurement_query(paced):
    """A sensor that stops answering: within the stale limit every
    measurement query of its channel answers 9.91E+37 with -230, while the
    other channel goes on; its numbers come back with its readings."""
    meter, sim, inst = paced
    assert sim.send("set", "serial1", "fwd", "16") == "OK"
    assert wait_for(lambda: inst.query("MEAS:AVER? 1") == "16", timeout=5)
    inst.query("FETC:AVER:ALL? 1")
    assert sim.send("fault", "serial1", "silent") == "OK"
    silent = time.monotonic()
    assert wait_for(lambda: inst.query("MEAS:AVER? 1") == STALE, timeout=6, step=0.05)
    print(f"stale over SCPI {time.monotonic() - silent:.2f} s after the sensor went silent")
    errors(inst)
    for query in ("MEAS:AVER? 1", "MEAS:REFL:AVER? 1", "MEAS:FREQ? 1", "MEAS:TEMP? 1", "READ:AVER? 1",
                  "READ:REFL:AVER? 1"):
        begin = time.monotonic()
        assert inst.query(query) == STALE, query
        assert errors(inst) == [STALE_ERROR], query
        if query.startswith("READ"):
            assert time.monotonic() - begin >= 1.9, "a READ waits for its reading first"
    # The block: what came before the silence, then the stale mark.
    inst.query("FETC:AVER:ALL? 1")
    errors(inst)
    assert inst.query("FETC:AVER:ALL? 1") == STALE
    assert errors(inst) == [STALE_ERROR]
    # The other channel is not affected.
    assert inst.query("MEAS:AVER? 2") != STALE
    assert errors(inst) == []
    assert sim.send("fault", "serial1", "none") == "OK"
    assert wait_for(lambda: inst.query("MEAS:AVER? 1") == "16", timeout=15)
    errors(inst)  # of the queries while it came back
    assert inst.query("READ:AVER? 1") == "16"
    assert errors(inst) == []


def test_a_waiting_read_does_not_hold_up_the_other_transport(paced):
    """While the TCP client's READ waits for a silent sensor, the RS-232
    client is answered."""
    meter, sim, inst = paced
    assert wait_for(lambda: "scpiSerialServerThread(): Starting..." in meter.messages())
    time.sleep(0.5)  # the server has set the line
    assert sim.send("fault", "serial1", "silent") == "OK"
    time.sleep(3.5)  # stale
    inst.write("*CLS")
    with serial.Serial(str(meter.root / "sim/rs232"), 9600, timeout=3) as term:
        inst.write("READ:AVER? 1")
        begin = time.monotonic()
        answered = []
        while time.monotonic() - begin < 1.5:
            term.write(b"MEAS:AVER? 2\n")
            answered.append((time.monotonic() - begin, term.readline().decode().strip()))
        assert len(answered) >= 5 and all(reply not in ("", STALE) for _, reply in answered), answered
        assert inst.read() == STALE
        assert time.monotonic() - begin >= 1.9
    assert errors(inst) == [STALE_ERROR]
