"""The meter's web page in a real browser (headless Chromium) against the
simulator: the live readings follow the sensor, a stale reading shows
dashes, the identification document holds the LXI fields, /screen.png is
the meter's screen, and nothing can be changed over HTTP."""
import struct
import tempfile
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import ARTIFACTS, Browser, http_get, readings_json, wait_for

LXI = "{http://www.lxistandard.org/InstrumentIdentification/1.0}"

ROWS = ("Array.from(document.querySelectorAll('#channel1 tr'))"
        ".map(r => Array.from(r.cells).map(c => c.textContent).join('|'))")


# How many pixels of the screen picture on the page are not black.
LIT_PIXELS = """(() => {
  const image = document.getElementById('screenImage');
  const canvas = document.createElement('canvas');
  canvas.width = 1024; canvas.height = 768;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0, 1024, 768);
  const d = context.getImageData(0, 0, 1024, 768).data;
  let lit = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 0) lit++;
  return lit;
})()"""


@pytest.fixture
def browser():
    with tempfile.TemporaryDirectory(prefix="meter-browser-") as scratch:
        b = Browser(Path(scratch))
        try:
            yield b
        finally:
            b.close()


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:16]
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def test_the_page_follows_the_sensor_and_shows_stale_readings_as_dashes(web_meter, browser):
    meter, sim, port = web_meter
    browser.open(f"http://127.0.0.1:{port}/")
    assert wait_for(lambda: any(r.startswith("Forward|") for r in browser.evaluate(ROWS) or []), timeout=20), \
        browser.evaluate("document.body.innerText")

    # The simulator changes the forward power: the API has it as soon as the
    # sensor has measured it, and the page within a second after that. Three
    # changes, and the quickest counts, so that a moment of a loaded machine
    # does not decide; a page that does not refresh fails all three.
    sim.send("set", "serial1", "rfl", "0.25")
    lags = []
    for watts in (24, 26, 25):
        sim.send("set", "serial1", "fwd", str(watts))
        changed = time.monotonic()
        assert wait_for(lambda: abs(readings_json(port)["channels"][0]["readings"]["forward"]["value"] - watts)
                        < 0.01, timeout=10, step=0.02)
        in_api = time.monotonic()
        assert wait_for(lambda: f"Forward|{watts}.00|W" in browser.evaluate(ROWS), timeout=5, step=0.02), \
            browser.evaluate(ROWS)
        lags.append(time.monotonic() - in_api)
        print(f"simulator change -> API {in_api - changed:.3f} s -> page {lags[-1]:.3f} s")
    assert min(lags) < 1.0, f"the page took {lags} s to follow the readings"
    rows = browser.evaluate(ROWS)
    assert "Reflected|250.0|mW" in rows, rows
    assert "VSWR|1.22|" in rows, rows  # rho = sqrt(0.25 / 25) = 0.1, as the screen shows it

    # The sensor, as the screen names it, and the screen picture on the page.
    sensor = browser.evaluate("document.querySelector('#channel1 .sensor').textContent")
    assert "C604" in sensor and "port Serial1" in sensor, sensor
    assert wait_for(lambda: browser.evaluate(
        "document.getElementById('screenImage').naturalWidth") == 1024, timeout=10)
    time.sleep(1.2)  # the next screen picture holds the new values
    assert browser.evaluate(LIT_PIXELS) > 5000, "the screen on the page is dark"
    browser.screenshot(ARTIFACTS / "web_page.png")

    # A sensor that stops answering: its readings go stale, the API says so
    # and the page shows dashes as the screen does.
    sim.send("fault", "serial1", "silent")
    assert wait_for(lambda: not readings_json(port)["channels"][0]["fresh"], timeout=10)
    stale = readings_json(port)["channels"][0]
    assert stale["readings"]["forward"]["fresh"] is False
    assert wait_for(lambda: "Forward|----|W" in browser.evaluate(ROWS), timeout=5), browser.evaluate(ROWS)
    browser.screenshot(ARTIFACTS / "web_page_stale.png")
    sim.send("fault", "serial1", "none")
    assert wait_for(lambda: "Forward|25.00|W" in browser.evaluate(ROWS), timeout=20), browser.evaluate(ROWS)


def test_readings_api_gives_si_units_and_the_display_units(web_meter):
    meter, sim, port = web_meter
    sim.send("set", "serial1", "fwd", "0.5")
    assert wait_for(lambda: abs(readings_json(port)["channels"][0]["readings"]["forward"]["value"] - 0.5) < 1e-4,
                    timeout=10)
    data = readings_json(port)
    channel = data["channels"][0]
    assert channel["sensor"]["model"].startswith("C604")
    assert channel["sensor"]["port"] == "Serial1"
    assert channel["readings"]["forward"]["unit"] == "W"
    assert channel["readings"]["frequency"]["unit"] == "Hz"
    assert data["display"]["power"] in ("W", "dBm")
    assert data["display"]["match_type"] in ("VSWR", "RL", "RHO")
    assert data["channels"][1]["sensor"] is None
    assert data["meter"]["manufacturer"] == "TALVEK"


def test_identification_document_holds_the_lxi_fields(web_meter):
    meter, sim, port = web_meter
    status, headers, body = http_get(port, "/lxi/identification")
    assert status == 200
    assert headers["Content-Type"].startswith("text/xml")
    root = ET.fromstring(body)
    assert root.tag == LXI + "LXIDevice"
    names = [child.tag.replace(LXI, "") for child in root]
    assert names == ["Manufacturer", "Model", "SerialNumber", "FirmwareRevision", "ManufacturerDescription",
                     "HomepageURL", "DriverURL", "UserDescription", "IdentificationURL", "Interface",
                     "LXIVersion"], names
    assert root.find(LXI + "Manufacturer").text == "TALVEK"
    assert root.find(LXI + "Model").text == "R9050"
    # The same identity as *IDN? gives.
    assert root.find(LXI + "SerialNumber").text.strip() != ""
    interface = root.find(LXI + "Interface")
    assert interface.get("InterfaceType") == "LXI" and interface.get("InterfaceName") == "eth0"
    assert interface.get("{http://www.w3.org/2001/XMLSchema-instance}type") == "NetworkInformation"
    addresses = [e.text for e in interface.findall(LXI + "InstrumentAddressString")]
    assert any(a.startswith("TCPIP::") and a.endswith("::SOCKET") for a in addresses), addresses
    for field in ("Hostname", "IPAddress", "SubnetMask", "MACAddress", "Gateway", "DHCPEnabled", "AutoIPEnabled"):
        assert interface.find(LXI + field) is not None, field


def test_screen_png_is_the_screen_and_changes_with_it(web_meter):
    meter, sim, port = web_meter
    status, headers, before = http_get(port, "/screen.png")
    assert status == 200 and headers["Content-Type"] == "image/png"
    assert png_size(before) == (1024, 768)
    sim.send("set", "serial1", "fwd", "42")
    assert wait_for(lambda: abs(readings_json(port)["channels"][0]["readings"]["forward"]["value"] - 42) < 0.01,
                    timeout=10)
    # A new picture within a couple of seconds (a display pass, then about
    # one picture a second while it is asked for).
    pictures = []
    assert wait_for(lambda: pictures.append(http_get(port, "/screen.png")[2]) or pictures[-1] != before,
                    timeout=5, step=0.25)
    after = pictures[-1]
    assert png_size(after) == (1024, 768)
    (ARTIFACTS / "web_screen.png").write_bytes(after)


@pytest.mark.parametrize("method", ["POST", "PUT", "DELETE", "PATCH"])
def test_nothing_can_be_changed_over_http(web_meter, method):
    import urllib.error
    import urllib.request
    meter, sim, port = web_meter
    request = urllib.request.Request(f"http://127.0.0.1:{port}/api/readings", data=b"{}", method=method)
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen(request, timeout=5)
    assert refused.value.code == 405
    assert refused.value.headers["Allow"] == "GET, HEAD"
    assert http_get(port, "/nothing-here")[0] == 404


def test_pulse_mode_shows_the_pulse_values_of_a_usb_sensor(simulated_meter, browser):
    from conftest import ScpiClient, plug_and_answer, scpi_port
    meter, sim = simulated_meter
    sim.start()
    meter.start()
    meter.wait_started()
    port = plug_and_answer(meter, sim, "usb1", "P804")
    scpi = ScpiClient(scpi_port(meter))
    try:
        scpi.send("SYST:PULS 1\n")
        assert scpi.ask("SYST:PULS?") == "1"
    finally:
        scpi.close()
    assert wait_for(lambda: (readings_json(port)["channels"][0]["pulse"] or {}).get("gate") is not None, timeout=20)
    browser.open(f"http://127.0.0.1:{port}/")
    assert wait_for(lambda: "Gate mean|500.0|mW" in (browser.evaluate(ROWS) or []), timeout=20), \
        browser.evaluate(ROWS)
    rows = browser.evaluate(ROWS)
    for row in ("Forward|1.000|W", "Period|1.000|ms", "Width|100.0|\u00b5s", "PRF|1.0000|kHz",
                "Duty cycle|10.00|%", "Gate max|2000.0|mW", "Gate min|0.0|mW"):
        assert row in rows, (row, rows)
    sensor = browser.evaluate("document.querySelector('#channel1 .sensor').textContent")
    assert "P804" in sensor and "port USB1" in sensor, sensor
    time.sleep(1.2)
    browser.screenshot(ARTIFACTS / "web_page_pulse.png")
