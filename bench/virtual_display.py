"""A display for the benchmarks that run the meter, as scripts/run has one:
the display of $DISPLAY when there is one, else a virtual display (Xvfb,
1024 x 768 like the panel) of the benchmark's own, ended with it.

    from virtual_display import display
    with display():
        ...  # the meter started here opens its window on it
"""
import contextlib
import os
import shutil
import subprocess
import sys


@contextlib.contextmanager
def display():
    if os.environ.get("DISPLAY"):
        yield os.environ["DISPLAY"]
        return
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        sys.exit("no display and no Xvfb (Debian package xvfb): the meter needs one")
    read_end, write_end = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    if not number:
        server.kill()
        server.wait()
        sys.exit("the virtual display did not start")
    os.environ["DISPLAY"] = f":{number}"
    try:
        yield os.environ["DISPLAY"]
    finally:
        os.environ.pop("DISPLAY", None)
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
