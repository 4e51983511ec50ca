"""A private network namespace for the test process: the tests that need
port 111 (the portmapper) and broadcasts run there, reaching only addresses
the namespace itself has. Two addresses on a veth pair, so that a broadcast
sent on one end arrives at the other."""
import ctypes
import os
import subprocess

CLONE_NEWNET = 0x40000000
CLONE_NEWUSER = 0x10000000

# The addresses of the veth pair; the meter listens on every address.
ADDRESS_A = "10.77.0.1"
ADDRESS_B = "10.77.0.2"
BROADCAST = "10.77.0.255"


def _unshare(flags):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(flags) != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))


def enter_private_network():
    """Moves this process (and so every program it starts from now on) into
    a new network namespace with loopback and the veth pair. Returns None, or
    the reason it cannot be had (to skip with)."""
    if os.environ.get("R9050_IN_PRIVATE_NET") == "1":
        return None
    try:
        if os.geteuid() == 0:
            _unshare(CLONE_NEWNET)
        else:
            uid, gid = os.geteuid(), os.getegid()
            _unshare(CLONE_NEWUSER | CLONE_NEWNET)
            with open("/proc/self/setgroups", "w") as f:
                f.write("deny")
            with open("/proc/self/uid_map", "w") as f:
                f.write(f"0 {uid} 1")
            with open("/proc/self/gid_map", "w") as f:
                f.write(f"0 {gid} 1")
    except OSError as error:
        return f"no private network namespace ({error}); run as root or allow user namespaces"
    commands = [
        ["ip", "link", "set", "lo", "up"],
        ["ip", "link", "add", "r9050a", "type", "veth", "peer", "name", "r9050b"],
        ["ip", "addr", "add", f"{ADDRESS_A}/24", "broadcast", BROADCAST, "dev", "r9050a"],
        ["ip", "addr", "add", f"{ADDRESS_B}/24", "broadcast", BROADCAST, "dev", "r9050b"],
        ["ip", "link", "set", "r9050a", "up"],
        ["ip", "link", "set", "r9050b", "up"],
    ]
    for command in commands:
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            return f"cannot set up the private network: {' '.join(command)}: {done.stderr.strip()}"
    os.environ["R9050_IN_PRIVATE_NET"] = "1"
    return None
