"""The meter's controls as a screen reader or a remote test sees them from
outside the process, over the accessibility bus (AT-SPI): the picture
buttons by the name of what they do, never a nameless "push button", and the
battery picture by the state it shows."""
import os
import shutil
import subprocess

import pytest

from conftest import wait_for

gi = pytest.importorskip("gi")
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


@pytest.fixture
def accessibility_bus():
    """A session bus and an accessibility bus of the test's own."""
    if shutil.which("dbus-daemon") is None or not os.path.exists(LAUNCHER):
        pytest.skip("needs dbus-daemon and at-spi2-core")
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = daemon.stdout.readline().strip()
    saved = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        yield address
    finally:
        for p in (launcher, daemon):
            p.kill()
            p.wait()
        if saved is None:
            os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        else:
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = saved


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:  # gone meanwhile
        return False


def shown(node):
    """The node and everything shown under it."""
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None and showing(child):
            yield from shown(child)


def meter_app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "meterapp":
            return app
    return None


def names(app, role):
    return [n.get_name() for n in shown(app) if n.get_role() == role]


def press(app, name):
    node = wait_for(lambda: next((n for n in shown(app) if n.get_role() == Atspi.Role.PUSH_BUTTON
                                  and n.get_name() == name), None))
    assert node is not None, f'no shown button "{name}"'
    Atspi.Action.do_action(node, 0)


def test_picture_buttons_and_battery_have_names(simulated_meter, accessibility_bus):
    meter, sim = simulated_meter
    sim.start(("serial1", "C604"))
    env = meter.env()
    env.pop("NO_AT_BRIDGE")  # this test is the screen reader
    meter.proc = subprocess.Popen([os.environ["METERAPP"]], env=env, stdout=open(meter.stdout_path, "w"),
                                  stderr=open(meter.stderr_path, "w"), start_new_session=True)
    meter.wait_started()
    app = wait_for(meter_app)
    assert app is not None, "the meter is not on the accessibility bus"

    # The channel question is answered by its button's name.
    press(app, "OK")
    assert wait_for(lambda: "Range up" in names(app, Atspi.Role.PUSH_BUTTON)), names(app, Atspi.Role.PUSH_BUTTON)
    buttons = names(app, Atspi.Role.PUSH_BUTTON)
    for name in ("Settings", "Range up", "Range down", "Automatic range"):
        assert name in buttons, buttons
    # Each range button of the two shown rows, by name.
    assert buttons.count("Range up") == 2 and buttons.count("Automatic range") == 2, buttons

    pictures = [n for n in names(app, Atspi.Role.ICON) + names(app, Atspi.Role.IMAGE) if n]
    assert any(p.startswith(("Battery", "No battery", "On mains power")) for p in pictures), pictures

    press(app, "Settings")
    assert wait_for(lambda: "About" in names(app, Atspi.Role.PUSH_BUTTON))
    buttons = names(app, Atspi.Role.PUSH_BUTTON)
    for name in ("Ethernet settings", "RS-232 settings", "About"):
        assert name in buttons, buttons
