"""USB sensors that misbehave under the real meter on the simulator: a sensor
restarted by a fault keeps its identity and the configuration applied before,
and a sensor swapped into the other socket within one detection pass is
identified and measured, never shown with the old sensor's numbers.

The meter's display state machine writes each reading it shows to its
standard output (SensorManager category); the sensor's own view of what it
was sent comes from the simulator's `received` and `count` commands."""
import math
import re
import subprocess
import time

from conftest import ANSWER, ScpiClient, channel_dialog_open, scpi_port, screenshot, wait_for

STALE = "9.91E+37"


def readings(meter, port, since=0):
    """Forward readings the screen showed for `port` (e.g. "USB2")."""
    return [float(v) for v in re.findall(rf"DisplayFSM: channel \d port {port} (?:CW|pulse) fwd (\S+) W",
                                         meter.stdout()[since:])]


def received(sim, sensor="usb1"):
    """The commands a USB sensor received since the last reset: {header: n}."""
    answer = sim.send("received", sensor).split()
    assert answer[0] == "OK", answer
    return dict(item.rsplit("=", 1) for item in answer[2:])


def count(sim, header, sensor="usb1"):
    answer = sim.send("count", sensor, header).split()
    assert answer[0] == "OK", answer
    return int(answer[1])


def answer_dialogs_until(predicate, timeout=30):
    def step():
        if channel_dialog_open():
            subprocess.run([str(ANSWER)], check=False)
        return predicate()
    return wait_for(step, timeout=timeout)


def start(meter, sim, *sensors):
    sim.start(*sensors, unpaced=True)
    meter.trace("SensorManager")
    meter.start()
    meter.wait_started()


def test_a_restarted_usb_sensor_keeps_its_label_and_the_configuration_applied_before(simulated_meter):
    meter, sim = simulated_meter
    start(meter, sim)
    client = ScpiClient(scpi_port(meter))
    assert sim.send("plug", "usb1", "P804") == "OK"
    assert answer_dialogs_until(lambda: readings(meter, "USB1")), meter.messages()[-2000:]
    client.send("SYST:PULS 1\n")
    assert client.ask("SYST:PULS?") == "1"
    time.sleep(1.5)  # the handler has switched to pulse measuring
    for line in ("TRIG:LEV:AUTO 0", "TRIG:LEV 500 MW", "TRIG:DEL 1 MS"):
        client.send(line + "\n")
    client.send("SYST:PULS:CONF:COMM\n")
    assert client.ask("SYST:ERR?") == '0,"No error"'
    assert sim.send("scpi", "usb1", "TRIG:DEL?") == "OK 0.001"
    assert sim.send("received", "usb1", "reset") == "OK"
    resets = count(sim, "*RST")

    # The measurement never completes: after the handler's limit (60 s) it
    # restarts the sensor, which *RST puts back to its power-on settings.
    assert sim.send("fault", "usb1", "opc-never") == "OK"
    identities = []
    identify = "SYST:IDEN:SENS?;SENS:SN?;FWR?"
    restarted = wait_for(lambda: identities.append(client.ask(identify)) or count(sim, "*RST") > resets,
                         timeout=90, step=0.5)
    assert restarted, "the handler did not restart the sensor"
    assert sim.send("fault", "usb1", "none") == "OK"
    # A value the sensor measures only now: the screen shows it once the
    # restarted sensor measures again.
    assert sim.send("set", "usb1", "fwd", "42") == "OK"
    assert wait_for(lambda: 42.0 in readings(meter, "USB1"), timeout=30), "no reading after the restart"
    identities.append(client.ask(identify))
    screenshot("usb-restart-keeps-label.png")

    # The identity (what the sensor's label is made of) stayed the sensor's
    # all along, during the restart too.
    assert set(identities) == {"P804;80412345;1.02.03"}, identities
    # What the user applied was sent again after the reset, and is kept.
    commands = received(sim)
    assert commands.get("*RST") == "1", commands
    for header in ("TRIG:LEV:AUTO", "TRIG:LEV", "TRIG:DEL"):
        assert commands.get(header) == "1", (header, commands)
    assert sim.send("scpi", "usb1", "TRIG:DEL?") == "OK 0.001"
    assert sim.send("scpi", "usb1", "TRIG:LEV?") == "OK 0.5"
    assert client.ask("TRIG:DEL?") == "0.001"
    assert "USB sensor 2 was restarted" in meter.messages()
    client.close()


def test_a_usb_sensor_swapped_within_one_pass_is_identified_and_measured(simulated_meter):
    meter, sim = simulated_meter
    start(meter, sim)
    assert sim.send("plug", "usb1", "P804", "80411111") == "OK"
    assert sim.send("set", "usb1", "fwd", "100") == "OK"
    assert answer_dialogs_until(lambda: 100.0 in readings(meter, "USB1")), meter.stdout()[-2000:]
    # The other sensor goes into the other socket, and the first comes out,
    # within 100 ms: one detection pass sees both.
    assert sim.send("set", "usb2", "fwd", "3") == "OK"
    since = len(meter.stdout())
    logged = len(meter.messages())
    assert sim.send("plug", "usb2", "P803", "80322222") == "OK"
    time.sleep(0.05)
    assert sim.send("pull", "usb1") == "OK"

    def new_sensor_measured():
        shown = readings(meter, "USB1", since) + readings(meter, "USB2", since)
        return 3.0 in shown
    assert answer_dialogs_until(new_sensor_measured, timeout=30), meter.stdout()[since:][-3000:]
    screenshot("usb-quick-swap.png")
    # Under the new sensor's label the old numbers never appeared: every
    # reading shown since the swap on a view of the new sensor is its own.
    for port in ("USB1", "USB2"):
        shown = readings(meter, port, since)
        if 3.0 in shown:
            first = shown.index(3.0)
            assert all(v == 3.0 or math.isnan(v) for v in shown[first:]), (port, shown)
            assert 100.0 not in shown, (port, shown)
    # The display saw the new sensor come: a channel connecting to it.
    assert re.search(r"DisplayFSM: channels .*Connecting port USB\d", meter.messages()[logged:]), \
        meter.messages()[logged:]
