"""vcfg and vprop as an administrator must be able to trust them: files that
can hold passwords stay closed, every failure is a failure, the layers
commit writes always merge again, nothing is nested deeper than the loader
reads, and writers running at the same time lose nothing."""
import json
import os
import resource
import signal
import stat
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import VCFG, Scratch, read_json, write_json
from test_generate import script

VPROP = os.environ.get("VPROP", "")


def run(s, *args, preexec=None, cwd=None, env_file=True, stdout=subprocess.PIPE):
    env = dict(os.environ)
    env.pop("VCFG_ENVFILE", None)
    if env_file:
        env["VCFG_ENVFILE"] = s.conf
    p = subprocess.run([VCFG, *args], cwd=cwd or s.root, env=env, stdout=stdout, stderr=subprocess.PIPE,
                       text=True, timeout=120, preexec_fn=preexec)
    return p.returncode, p.stdout, p.stderr


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def file_texts(s):
    texts = {}
    for folder, _, names in os.walk(s.root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                texts[os.path.relpath(path, s.root)] = f.read()
    return texts


def test_files_are_created_closed_and_keep_a_tightened_mode(merged_scratch):
    s = merged_scratch
    merged = s.path("deviceSpecific.json")
    # Merged files written by this version are their owner's alone.
    os.unlink(merged)
    assert run(s, "merge", "deviceSpecific")[0] == 1
    assert mode(merged) == 0o600
    # A mode the administrator chose survives every later save.
    os.chmod(merged, 0o640)
    assert run(s, "set", "-N", "net.extra", "1")[0] == 1
    assert mode(merged) == 0o640
    assert run(s, "commit")[0] == 1
    assert mode(s.path("layers", "deviceSpecific", "net.vcfg")) == 0o600
    out = s.path("out.txt")
    assert run(s, "get", "-o", out, "system.hostname")[0] == 0
    assert mode(out) == 0o600


def test_a_failing_write_leaves_no_partial_file(merged_scratch):
    s = merged_scratch
    merged = s.path("deviceSpecific.json")
    before = open(merged).read()

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))

    status, _, err = run(s, "set", "-N", "system.big", json.dumps("x" * 4000), preexec=small_files)
    assert status == 2, err
    assert open(merged).read() == before
    assert not os.path.exists(merged + ".new")


def generator_that_writes(s, what):
    return script(s, "gen.sh", "#!/bin/sh\n" + what + "\n")


def test_programs_are_found_beside_the_configuration_and_told_which_it_is(merged_scratch, tmp_path_factory):
    s = merged_scratch
    generator_that_writes(s, 'echo "$VCFG_ENVFILE" > "$(dirname "$0")/seen"')
    s.subsystems = [dict(r, cfgGenExec="./gen.sh") for r in s.subsystems]
    s.write_conf()
    conf = read_json(s.conf)
    for domain in conf["vcfg"]["domain"].values():
        domain["dirIn"] = s.path(domain["dirIn"])
        domain["confOut"] = s.path(domain["confOut"])
    write_json(s.conf, conf)
    elsewhere = str(tmp_path_factory.mktemp("elsewhere"))
    # Started from another folder, with the configuration named relatively.
    status, _, err = run(s, "-e", os.path.relpath(s.conf, elsewhere), "generate", "net", cwd=elsewhere,
                         env_file=False)
    assert (status, err) == (0, "")
    assert open(s.path("seen")).read() == os.path.realpath(s.conf) + "\n"


def test_write_errors_of_the_output_are_failures(merged_scratch):
    s = merged_scratch
    assert run(s, "get", "-o", "/dev/full", "system")[0] == 2
    # A closed pipe, the reader gone, SIGPIPE ignored by whoever started us.
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        status, _, err = run(s, "get", "system", stdout=write_end,
                             preexec=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    finally:
        os.close(write_end)
    assert status == 2, err


@pytest.mark.skipif(not VPROP, reason="vprop is not built")
def test_vprop_output_write_errors_are_failures(tmp_path):
    conf = tmp_path / "vprop.conf"
    write_json(conf, {"vprop": {"subsystem": {"0": {"name": "display", "description": "d", "dirIn": "",
                                                    "confOut": str(tmp_path / "display.json")}}}})
    write_json(tmp_path / "display.json", {"display": {"brightness": 5}})
    p = subprocess.run([VPROP, "get", "-e", str(conf), "-s", "display", "-o", "/dev/full"], capture_output=True)
    assert p.returncode == 2
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        p = subprocess.run([VPROP, "get", "-e", str(conf), "-s", "display"], stdout=write_end,
                           stderr=subprocess.PIPE, preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    finally:
        os.close(write_end)
    assert p.returncode == 2


@pytest.mark.parametrize("code", [1, 3, 200])
def test_a_failing_generator_is_never_read_as_changed(merged_scratch, code):
    s = merged_scratch
    generator_that_writes(s, f"exit {code}")
    s.subsystems = [dict(r, cfgGenExec=s.path("gen.sh")) for r in s.subsystems]
    s.write_conf()
    for command in ("generate", "apply"):
        status, _, err = run(s, command, "net")
        assert status == 2, (command, err)
        assert f'*** Error 0x{code << 8:08x} generating "net" configuration!\n' in err


def test_children_are_waited_for_and_inherit_no_descriptor(merged_scratch):
    s = merged_scratch
    out = s.path("out.txt")
    generator_that_writes(s, "find /proc/self/fd -mindepth 1 -printf '%f %l\\n' > \"$(dirname \"$0\")/fds\"")
    s.subsystems = [dict(r, cfgGenExec=s.path("gen.sh")) for r in s.subsystems]
    s.write_conf()
    status, _, err = run(s, "generate", "-o", out, "net",
                         preexec=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
    assert status == 0, open(out).read()
    fds = [l.split(" ", 1) for l in open(s.path("fds")).read().splitlines()]
    leaked = [fd for fd, target in fds if int(fd) > 2 and target == os.path.realpath(out)]
    assert leaked == []


def layer_texts(s):
    return {k: v for k, v in file_texts(s).items() if k.startswith("layers")}


UNEXPRESSIBLE = [  # the change, and a word of the refusal
    pytest.param(("delete", "services.sshd"), "Improper deletion of property \"services\"",
                 id="subsystems-last-property-deleted"),
    pytest.param(("set", "-N", "system.deleted", "true"), "Illegal attempt to delete subsystem \"system\"",
                 id="subsystem-deleted-by-marker"),
    pytest.param(("set", "-N", "net.eth0.extra", '{"deleted": true}'), 'Improper use of "deleted"',
                 id="value-holding-a-marker"),
    pytest.param(("set", "-N", "net.eth0", '{"mode": "dhcp", "mtu": 1500, "x": {"deleted": true}}'),
                 'Improper use of "deleted"', id="nested-value-holding-a-marker"),
    pytest.param(("delete", "system.logLevel"), "Improper deletion of property \"system.logLevel\"",
                 id="scalar-of-the-domain-below-deleted"),
]


@pytest.mark.parametrize("change, message", UNEXPRESSIBLE)
def test_set_and_delete_refuse_what_commit_could_not_write(merged_scratch, change, message):
    s = merged_scratch
    before = file_texts(s)
    status, _, err = run(s, *change)
    assert status == 2 and message in err, err
    assert file_texts(s) == before
    # Everything still commits and merges.
    assert run(s, "commit")[0] in (0, 1)
    assert run(s, "merge")[:2] in ((0, ""), (1, ""))


COMMIT_REFUSALS = [  # a hand edit of the merged file, and a word of the refusal
    pytest.param(lambda t: t["system"].update(logLevel="three"), "change type of property \"system.logLevel\"",
                 id="type-change"),
    pytest.param(lambda t: t["system"].pop("motd"), "Improper deletion of property \"system.motd\"",
                 id="scalar-deleted"),
    pytest.param(lambda t: t.update(services={}), "Improper deletion of property \"services\"",
                 id="subsystem-emptied"),
    pytest.param(lambda t: t["net"].update(deleted=True), "Improper use of \"deleted\"", id="marker-in-merged"),
]


@pytest.mark.parametrize("edit, message", COMMIT_REFUSALS)
def test_commit_writes_nothing_it_cannot_express(merged_scratch, edit, message):
    s = merged_scratch
    merged = s.path("deviceSpecific.json")
    tree = read_json(merged)
    tree["net"] = dict(tree["net"], addedHere=1)  # a good difference beside the bad one
    edit(tree)
    write_json(merged, tree)
    before = layer_texts(s)
    status, _, err = run(s, "commit")
    assert status == 2 and message in err, err
    assert layer_texts(s) == before
    assert run(s, "merge")[0] in (0, 1)


def test_set_refuses_what_the_loader_could_not_read_back(merged_scratch):
    s = merged_scratch
    before = file_texts(s)
    # The root object, the objects along the path and the value's own
    # containers together: 1001 levels each.
    long_path = ".".join(["p"] * 1001)
    for args in (("set", "-N", long_path, "1"), ("set", "-N", "system.a.b", "[" * 998 + "]" * 998),
                 ("set", "-N", "-s", "system", "a.b", "[" * 998 + "]" * 998)):
        status, _, err = run(s, *args)
        assert status == 2 and "nesting deeper than 1000 levels" in err, (args[2][:20], err)
    assert file_texts(s) == before
    # Just within the limit is stored and reads back.
    fits = "[" * 997 + "]" * 997
    assert run(s, "set", "-N", "system.a.b", fits)[0] == 1
    assert run(s, "get", "system.a.b")[0] == 0


@pytest.mark.parametrize("where", ["configuration", "schema"])
def test_deeply_nested_configuration_files_are_refused(scratch, where):
    s = scratch
    deep = '{"vcfg": {"unknown": ' + '{"a": ' * 200000 + "1" + "}" * 200000 + "}}"
    target = s.conf if where == "configuration" else s.conf + ".schema"
    if where == "schema":
        write_json(s.conf + ".schema", {})
    with open(target, "w") as f:
        f.write(deep)
    status, _, err = run(s, "-S") if where == "schema" else run(s, "domain")
    assert status == 2, err
    assert "nesting deeper than 1000 levels" in err


def test_concurrent_writers_lose_no_acknowledged_change(merged_scratch):
    """Bounded: 6 rounds of 4 writers of one domain at once."""
    s = merged_scratch
    acknowledged = {}

    def writer(key, value):
        status, _, err = run(s, "set", "-N", f"net.{key}", str(value))
        return key, value, status, err

    for round_ in range(6):
        jobs = [(f"k{round_}_{i}", round_ * 10 + i) for i in range(4)]
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda job: writer(*job), jobs))
        for key, value, status, err in results:
            assert status in (0, 1, 2), err
            if status in (0, 1):
                acknowledged[key] = value
        tree = read_json(s.path("deviceSpecific.json"))  # loads: never torn
        for key, value in acknowledged.items():
            assert tree["net"].get(key) == value, (key, sorted(tree["net"]))
    assert len(acknowledged) == 24
    assert not [n for n in os.listdir(s.root) if n.endswith(".new")]
