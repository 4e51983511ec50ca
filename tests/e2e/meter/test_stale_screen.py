"""What the real meter's screen shows when a sensor stops giving readings:
the simulator's faults on a serial and on a USB sensor. Within 3 s (the age
at which a reading stops counting as fresh) plus one display pass every value
turns to grey dashes and the channel says why; the graph records gaps; once
the fault is cleared the numbers come back.

The SensorManager trace tells what the displays show ("DisplayView: display
1 on screen: ... | FWD: " ---.--" W | ..." and 'DisplayView: display 1 notice
"No reading from the sensor"') and what the graph sampler records each second
("GraphSampler: channel 0 gap"). Screenshots go to build/artifacts/."""
import re
import time

import pytest

from conftest import answer_channel_question, screenshot, wait_for

# The full-screen CW view with its graph (the window's instance 1).
SINGLE_CW_GRAPH = 1
DASHES = "---.--"
SHOWN = re.compile(r'DisplayView: display (\d+) (on|off) screen: "([^"]*)" \| (\S+) "([^"]*)"')
NOTICE = re.compile(r'DisplayView: display (\d+) notice "([^"]*)"')
# The longest a display pass may take to come round (300 ms), with room for a
# busy machine to schedule the meter and this test.
PASS_AND_SLACK = 0.3 + 1.2


def start(meter, sim, port, model):
    sim.start((port, model))
    settings = meter.root / "etc/meterapp/TalvekApplicationSettings.conf"
    settings.parent.mkdir(parents=True, exist_ok=True)
    # CW view with its graph; the graph 0 .. 50 W (stored in mW), so that the
    # 25 W trace runs in the middle and its gaps show.
    settings.write_text("sensorPulseMode 0\ndisplayGraph 1\ngraphDisplayMinPower_ch1 0\n"
                        "graphDisplayMaxPower_ch1 50000\nlimitLineMin_ch1 10000\nlimitLineMax_ch1 40000\n"
                        "unit_ch1 0\ngraphDisplayMode_ch1 0\n")
    meter.trace("SensorManager")
    meter.start()
    meter.wait_started()
    # A lone sensor at start-up: the meter asks which channel it takes.
    answer_channel_question(20, "the channel question did not appear")


def last_fwd(meter, since):
    """(label, FWD text) of the last line of the full-screen graph view."""
    lines = [m for m in SHOWN.finditer(meter.stdout()[since:]) if int(m.group(1)) == SINGLE_CW_GRAPH]
    return (lines[-1].group(3), lines[-1].group(5)) if lines else None


def notices(meter, since):
    return [m.group(2) for m in NOTICE.finditer(meter.stdout()[since:]) if int(m.group(1)) == SINGLE_CW_GRAPH]


def showing_number(meter, since, value):
    shown = last_fwd(meter, since)
    if shown is None or DASHES in shown[1]:
        return False
    try:
        return abs(float(shown[1]) - value) < 1e-3
    except ValueError:
        return False


def graph_events(meter, since):
    return re.findall(r"GraphSampler: channel 0 (sample|gap)", meter.stdout()[since:])


def mark(meter):
    return len(meter.stdout())


def go_silent_and_back(meter, sim, port, fault, value, picture):
    """Sets the fault; checks the dashes, the notice and the gap; clears it
    and checks the numbers come back. Returns the seconds the screen took."""
    at = mark(meter)
    started = time.monotonic()
    assert sim.send("fault", port, fault) == "OK"

    def dashed():
        shown = last_fwd(meter, at)
        return shown is not None and DASHES in shown[1] and "No reading from the sensor" in notices(meter, at)

    assert wait_for(dashed, timeout=3.0 + PASS_AND_SLACK + 5, step=0.02), (fault, last_fwd(meter, at))
    seconds = time.monotonic() - started
    label, text = last_fwd(meter, at)
    assert label.startswith(("C60", "P80")), label  # the sensor is still named
    # Never a number while the fault lasts: from the first dashes on, every
    # line of the view shows dashes.
    first_dashes = meter.stdout().find(DASHES, at)
    assert wait_for(lambda: "gap" in graph_events(meter, at), timeout=5), graph_events(meter, at)
    time.sleep(1.5)  # a few more passes and gaps
    during = meter.stdout()[first_dashes:]
    fwd_texts = [m.group(5) for m in SHOWN.finditer(during) if int(m.group(1)) == SINGLE_CW_GRAPH]
    assert fwd_texts and all(DASHES in t for t in fwd_texts), fwd_texts
    events = graph_events(meter, first_dashes)
    assert events and set(events) == {"gap"}, events
    screenshot(picture)

    at = mark(meter)
    assert sim.send("fault", port, "none") == "OK"
    assert wait_for(lambda: showing_number(meter, at, value), timeout=90), last_fwd(meter, at)
    assert wait_for(lambda: "sample" in graph_events(meter, at), timeout=5)
    # The notice goes with the dashes.
    back = mark(meter)
    time.sleep(1.0)
    assert notices(meter, back) == []
    return seconds


@pytest.mark.parametrize("port,model,faults", [
    ("serial1", "C604", ["silent", "short", "babble"]),
    ("usb1", "P804", ["silent", "opc-never"]),
])
def test_a_sensor_without_readings_shows_dashes_and_a_gap(simulated_meter, port, model, faults):
    meter, sim = simulated_meter
    start(meter, sim, port, model)
    at = mark(meter)
    assert sim.send("set", port, "fwd", "25") == "OK"
    assert sim.send("set", port, "rfl", "0.25") == "OK"
    assert wait_for(lambda: showing_number(meter, at, 25.0), timeout=40), last_fwd(meter, at)
    assert wait_for(lambda: graph_events(meter, at).count("sample") >= 3, timeout=10)
    assert notices(meter, at) == []
    kind = "serial" if port.startswith("serial") else "usb"
    for fault in faults:
        seconds = go_silent_and_back(meter, sim, port, fault, 25.0, f"meter_{kind}_{fault}_no_reading.png")
        print(f"{port} {fault}: dashes after {seconds:.2f} s")
    time.sleep(3.0)  # a few more samples: the picture holds the trace on both sides of the gaps
    screenshot(f"meter_{kind}_readings_back.png")
    assert meter.running()


def test_the_pulse_view_shows_dashes_and_the_notice(simulated_meter):
    """A USB sensor in pulse mode (the full-screen pulse view, instance 6)."""
    meter, sim = simulated_meter
    sim.start(("usb1", "P804"))
    settings = meter.root / "etc/meterapp/TalvekApplicationSettings.conf"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text("sensorPulseMode 1\n")
    meter.trace("SensorManager")
    meter.start()
    meter.wait_started()
    answer_channel_question(20, "the channel question did not appear")
    assert wait_for(lambda: "pulse fwd" in meter.stdout() and "DisplayFSM: channel 0 Connecting -> Measuring"
                    in meter.messages(), timeout=40), meter.messages()[-2000:]
    pulse_notices = lambda since: re.findall(r'DisplayView: display 6 notice "([^"]*)"', meter.stdout()[since:])
    # Measuring: no notice once the first reading is in.
    at = mark(meter)
    time.sleep(1.0)
    assert pulse_notices(at) == []

    at = mark(meter)
    assert sim.send("fault", "usb1", "silent") == "OK"
    assert wait_for(lambda: "No reading from the sensor" in pulse_notices(at), timeout=3.0 + PASS_AND_SLACK + 5)
    time.sleep(0.7)
    screenshot("meter_pulse_silent_no_reading.png")
    assert sim.send("fault", "usb1", "none") == "OK"

    def quiet():
        since = mark(meter)
        time.sleep(1.0)
        return pulse_notices(since) == []

    assert wait_for(quiet, timeout=90), pulse_notices(at)[-3:]
    time.sleep(0.7)
    screenshot("meter_pulse_readings_back.png")
