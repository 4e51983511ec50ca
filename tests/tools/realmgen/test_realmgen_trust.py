"""realmgen as an administrator must be able to trust it as root: secrets
readable by root (and the web server) alone, no directory handed over that
realmgen did not make for the user, no link followed, nothing inherited
from the caller's environment, every failed piece of work in the exit
status. Run as the other realmgen end-to-end tests are: as root inside a
private mount namespace over scratch account files."""
import grp
import json
import os
import shutil
from concurrent.futures import ThreadPoolExecutor

import pytest

from realm_sandbox import Scratch, namespace_problem
from test_realmgen_e2e import GROUPS, cli_realm, config, digest, owner_mode, verifies, well_formed

PROBLEM = namespace_problem()
pytestmark = pytest.mark.skipif(PROBLEM is not None, reason=str(PROBLEM))

MODES = [pytest.param(False, id="debian"), pytest.param(True, id="busybox")]


@pytest.fixture(params=MODES)
def box(request):
    s = Scratch(busybox=request.param)
    yield s
    s.cleanup()


@pytest.fixture
def debian_box():
    s = Scratch(busybox=False)
    yield s
    s.cleanup()


def user(uid, **fields):
    u = {"primaryGroup": "devs", "uidNumber": uid, "loginShell": "/bin/sh", "status": "active", "comment": "c"}
    u.update(fields)
    return u


def cli_only(users):
    return config({"cli": cli_realm(users, {"devs": GROUPS["devs"]})}, web=False)


def web_only(users):
    return config({"web": {"service": "websvr", "users": users}})


def script(box, rel, text):
    path = box.path(rel)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def real_awk(box):
    """A copy of the real awk for wrappers that take the place of /usr/bin/awk
    (a link the bind mount follows)."""
    real = box.path("real-awk")
    shutil.copy2("/usr/bin/awk", real)
    return real


def test_new_secret_files_are_closed_and_tightened_ones_stay_so(debian_box):
    box = debian_box
    www = grp.getgrnam("www-data").gr_gid
    out = box.path("out.txt")
    users = {"wendy": {"status": "active", "userPassword": "pw1"}}
    r = box.run(web_only(users), "-o", out)
    assert r.returncode == 0, open(out).read()
    # Created by realmgen: HA1 values log in as they are; only the web
    # server's group may read them. The -o file may hold anything.
    for rel in ("etc/lighttpd/.htdigest", "etc/lighttpd/.htpasswd"):
        assert owner_mode(box.path(rel)) == (0, www, 0o640), rel
    assert owner_mode(out)[2] == 0o600
    # A mode the administrator tightened survives the next change.
    os.chmod(box.path("etc/lighttpd/.htdigest"), 0o600)
    os.chown(box.path("etc/lighttpd/.htpasswd"), 0, 0)
    users["wendy"]["userPassword"] = "pw2"
    users["will"] = {"status": "active", "userPassword": "pw3"}
    assert box.run(web_only(users)).returncode == 0
    assert owner_mode(box.path("etc/lighttpd/.htdigest")) == (0, www, 0o600)
    assert owner_mode(box.path("etc/lighttpd/.htpasswd")) == (0, 0, 0o640)
    assert "wendy:web:" + digest("wendy", "web", "pw2") in box.lines("etc/lighttpd/.htdigest")
    # The shadow file keeps its owner and mode through a field edit.
    shadow_before = owner_mode(box.path("etc/shadow"))
    default = "$6$abcdefgh$" + "x" * 86
    r = box.run(cli_only({"sue": user(3401, userPasswordHash={"cli": default})}))
    assert r.returncode == 0, r.stderr
    assert box.shadow()["sue"][1] == default
    assert owner_mode(box.path("etc/shadow")) == shadow_before
    assert not [n for n in os.listdir(box.path("etc")) if n.startswith(("shadow.", "pwd_hash"))
                and n != "shadow.bak"]


TAKEOVER = [  # where the home directory is moved to, who owns it before, and whether the user gets it
    pytest.param("/usr/local/bin", 0, False, id="system-directory"),
    pytest.param("/home/other", 4321, False, id="another-users-directory"),
    pytest.param("/home/victim", 0, False, id="root-owned-directory"),
    pytest.param("/home/own", 3411, True, id="the-users-own-directory"),
    pytest.param("/home/fresh/sub", None, True, id="made-by-realmgen"),
]


@pytest.mark.parametrize("target, owner, taken", TAKEOVER)
def test_only_a_directory_realmgen_made_or_the_user_owns_is_handed_over(box, target, owner, taken):
    users = {"mal": user(3411, homeDirectory="/home/mal")}
    assert box.run(cli_only(users)).returncode == 0
    where = box.path("localbin") if target == "/usr/local/bin" else box.home(target)
    if owner is not None and target != "/usr/local/bin":
        os.mkdir(where)
        os.chown(where, owner, owner)
        os.chmod(where, 0o755)
    before = owner_mode(where) if owner is not None else None
    users["mal"]["homeDirectory"] = target
    r = box.run(cli_only(users))
    if taken:
        assert r.returncode == 0, r.stderr
        assert owner_mode(where)[:2] == (3411, 2001)
        assert box.passwd()["mal"][5] == target
        if owner is None:
            assert owner_mode(where)[2] == 0o750
            assert owner_mode(os.path.dirname(where)) == (0, 0, 0o755)
    else:
        assert r.returncode == 2, r.stderr
        assert owner_mode(where) == before, r.stderr
        assert f"*** Error refusing \"{target}\": not a directory realmgen made or the user owns\n" in r.stderr
        assert box.passwd()["mal"][5] == "/home/mal"
    well_formed(box)


def test_directories_are_made_without_following_links_or_the_callers_umask(box):
    users = {"mal": user(3421, homeDirectory="/home/mal")}
    assert box.run(cli_only(users)).returncode == 0
    victim = box.home("/home/victim")
    os.mkdir(victim)
    os.chmod(victim, 0o755)
    # The user owns /home/mal and puts a link to a directory of root's there.
    os.symlink("/home/victim", box.home("/home/mal/sub"))
    users["mal"]["homeDirectory"] = "/home/mal/sub/new"
    r = box.run(cli_only(users))
    assert r.returncode == 2
    assert not os.path.exists(os.path.join(victim, "new")), r.stderr
    assert owner_mode(victim) == (0, 0, 0o755)
    assert "*** Error refusing \"/home/mal/sub/new\": a link or not a directory on the way\n" in r.stderr
    # A caller with umask 0 still gets directories nobody else can write.
    users["mal"]["homeDirectory"] = "/home/staff/mal"
    r = box.run(cli_only(users), preexec=lambda: os.umask(0))
    assert r.returncode == 0, r.stderr
    assert owner_mode(box.home("/home/staff")) == (0, 0, 0o755)
    assert owner_mode(box.home("/home/staff/mal")) == (3421, 2001, 0o750)
    assert owner_mode(box.home("/home/staff/mal/.ssh")) == (0, 0, 0o2700)


WEB_REFUSALS = [  # how the web setup is spoiled, and the message
    pytest.param("world-writable", "*** Error with directory for Web password file \"/etc/lighttpd/.htdigest\"!\n",
                 id="directory-writable-by-others"),
    pytest.param("user-owned", "*** Error with directory for Web password file \"/etc/lighttpd/.htdigest\"!\n",
                 id="directory-owned-by-a-user"),
    pytest.param("colon", "*** Error creating default password hash entry for user \"wes\" in web realm \"web\"!\n",
                 id="colon-in-default-hash"),
    pytest.param("empty", "*** Error creating default password hash entry for user \"wes\" in web realm \"web\"!\n",
                 id="empty-default-hash"),
]


@pytest.mark.parametrize("spoil, message", WEB_REFUSALS)
def test_web_password_files_are_written_only_where_and_what_is_safe(debian_box, spoil, message):
    box = debian_box
    lighttpd = box.path("etc/lighttpd")
    hashes = {"web": digest("wes", "web", "d"), "htpasswd": "$apr1$salt$hash"}
    if spoil == "world-writable":
        os.chmod(lighttpd, 0o777)
    elif spoil == "user-owned":
        os.chown(lighttpd, 4321, 4321)
    else:
        hashes["web"] = "ab:cd" if spoil == "colon" else ""
    r = box.run(web_only({"wes": {"status": "active", "userPasswordHash": hashes}}))
    assert r.returncode == 2, r.stderr
    assert message in r.stderr
    assert not os.path.exists(box.path("etc/lighttpd/.htdigest"))
    # No work file is left behind either.
    assert not [n for n in os.listdir(lighttpd) if n.startswith((".htdigest.", ".htpasswd."))]


@pytest.mark.parametrize("hash_", ["", "plaintext"], ids=["empty", "not-a-hash"])
def test_a_default_cli_hash_that_is_no_hash_is_refused(box, hash_):
    users = {"ned": user(3431, userPasswordHash={"cli": "$6$abcdefgh$" + "y" * 86})}
    assert box.run(cli_only(users)).returncode == 0
    before = box.shadow()["ned"][1]
    users["ned"]["userPasswordHash"] = {"cli": hash_}
    r = box.run(cli_only(users))
    assert r.returncode == 2
    assert "*** Error the default password hash of cli user \"ned\" is not a password hash!\n" in r.stderr
    assert box.shadow()["ned"][1] == before
    well_formed(box)


def test_programs_get_a_fixed_environment_and_vcfg_the_callers_configuration(debian_box):
    box = debian_box
    script(box, "localbin/vcfg",
           "#!/bin/sh\n{ printf 'vcfg'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo;"
           " env | sort | sed 's/^/  env /'; } >> /usr/local/bin/vcfg.log\nexit 1\n")
    os.makedirs(box.path("usrbin"), exist_ok=True)
    script(box, "usrbin/awk", f"#!/bin/sh\nenv | sort > /usr/local/bin/awk.env\nexec {real_awk(box)} \"$@\"\n")
    web = {" bob ": {"status": "active", "userPassword": "pw"}, "ok": {"status": "active", "userPassword": "pw"}}
    # An existing digest line is changed through awk.
    with open(box.path("etc/lighttpd/.htdigest"), "w") as f:
        f.write("ok:web:0123\n")
    r = box.run(web_only(web), extra_env={"LEAKED_SECRET": "x", "REALMGEN_KEY": "root", "AWKPATH": "/tmp",
                                          "VCFG_ENVFILE": "/etc/staging.conf"})
    assert r.returncode == 0, r.stderr
    awk_env = box.lines("localbin/awk.env")
    assert awk_env, r.stderr
    names = [l.split("=", 1)[0] for l in awk_env]
    assert "LEAKED_SECRET" not in names and "AWKPATH" not in names
    assert names.count("REALMGEN_KEY") == 1 and "REALMGEN_KEY=root" not in awk_env
    log = box.vcfg_log()
    calls = [l for l in log if l.startswith("vcfg")]
    # The clean-up edits the configuration realmgen was run on ...
    assert "  env VCFG_ENVFILE=/etc/staging.conf" in log
    assert not any("LEAKED_SECRET" in l for l in log)
    # ... and finds a name with blanks round it, which a bare path would lose.
    assert any('[accessmgr.web.users." bob ".userPassword]' in c for c in calls), calls
    assert any("[accessmgr.web.users.ok.userPassword]" in c for c in calls), calls


IGNORING_SIGCHLD = ("import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
                    "os.execv(sys.argv[1], sys.argv[1:])")


def test_an_ignored_sigchld_from_the_caller_changes_nothing(box):
    users = {"ida": user(3441, homeDirectory="/home/ida", userPassword="pw-ida")}
    cfg = box.path("config.json")
    with open(cfg, "w") as f:
        json.dump(cli_only(users), f)
    # Ignored right before realmgen starts (the namespace tools reset it).
    r = box.run_command(["/usr/bin/python3", "-c", IGNORING_SIGCHLD, os.environ["REALMGEN"], cfg])
    assert "*** Error" not in r.stderr, r.stderr
    assert verifies(box.shadow()["ida"][1], "pw-ida")


def failing_passwd(box):
    os.remove(box.path("sbin/passwd"))
    script(box, "sbin/passwd", "#!/bin/sh\nexit 1\n")


def failing_vcfg(box):
    script(box, "localbin/vcfg", "#!/bin/sh\nexit 3\n")


def short_awk(box):
    # An editor that loses the end of the file yet reports success.
    os.makedirs(box.path("usrbin"), exist_ok=True)
    script(box, "usrbin/awk", f"#!/bin/sh\n{real_awk(box)} \"$@\" | head -n 3\n")


FAILURES = [  # what breaks, the change asked for, and a message that names it
    pytest.param(failing_passwd, {"status": "locked"}, "*** Error Locking account for user \"fay\"!\n",
                 id="lock"),
    pytest.param(failing_vcfg, {"userPassword": "pw-new"}, "*** Error defaulting property ",
                 id="clear-text-clean-up"),
    pytest.param(short_awk, {"comment": "new comment", "userPasswordHash": {"cli": "$6$x$" + "z" * 86}},
                 "*** Error updating fay field \"fay\"!\n", id="short-account-file"),
]


@pytest.mark.parametrize("breaker, change, message", FAILURES)
def test_failed_work_ends_with_2_and_leaves_the_files_whole(breaker, change, message):
    box = Scratch(busybox=True)
    try:
        users = {"fay": user(3451, homeDirectory="/home/fay", userPasswordHash={"cli": "$6$x$" + "w" * 86})}
        assert box.run(cli_only(users)).returncode == 0
        files = {rel: box.lines(rel) for rel in ("etc/passwd", "etc/shadow", "etc/group")}
        breaker(box)
        users["fay"].update(change)
        r = box.run(cli_only(users))
        assert r.returncode == 2, r.stderr
        assert message in r.stderr
        if breaker is short_awk:
            assert {rel: box.lines(rel) for rel in files} == files
        well_formed(box)
    finally:
        box.cleanup()


def test_web_lines_stay_when_the_account_files_cannot_be_read(debian_box):
    box = debian_box
    cli = cli_realm({"alice": user(3461, memberOf={"web": True})},
                    {"devs": GROUPS["devs"], "web": {"gidNumber": 2020, "status": "active"}})
    web = {"service": "websvr", "users": {"wu": {"status": "active", "userPassword": "pw-wu"}}}
    cli["users"]["alice"]["userPassword"] = "pw-alice"
    assert box.run(config({"cli": cli, "web": web})).returncode == 0
    del cli["users"]["alice"]["userPassword"]
    digests = box.lines("etc/lighttpd/.htdigest")
    assert any(l.startswith("alice:web:") for l in digests)
    # /etc/shadow cannot be read: alice's lines are not stale for that.
    os.rename(box.path("etc/shadow"), box.path("etc/shadow.away"))
    os.symlink("/nonexistent/shadow", box.path("etc/shadow"))
    r = box.run(config({"cli": cli, "web": web}))
    assert r.returncode == 2
    assert "*** Error keeping every Web password line: the system accounts could not be read\n" in r.stderr
    assert box.lines("etc/lighttpd/.htdigest") == digests


def test_parallel_runs_lose_no_account_change():
    """Bounded: 3 rounds of two runs at once, each changing the comment of its
    own user through field edits of /etc/passwd (BusyBox mode)."""
    box = Scratch(busybox=True)
    try:
        names = ("pa", "pb")
        users = {n: user(3471 + i, homeDirectory="/home/" + n) for i, n in enumerate(names)}
        assert box.run(cli_only(users)).returncode == 0

        def run_for(name, comment):
            cfg = box.path(f"config-{name}.json")
            with open(cfg, "w") as f:
                json.dump(cli_only({name: dict(users[name], comment=comment)}), f)
            return box.run_command([os.environ["REALMGEN"], cfg])

        for round_ in range(3):
            wanted = {n: f"{n} round {round_}" for n in names}
            with ThreadPoolExecutor(max_workers=2) as pool:
                results = list(pool.map(lambda n: run_for(n, wanted[n]), names))
            for name, r in zip(names, results):
                assert r.returncode == 0, r.stderr
                assert box.passwd()[name][4] == wanted[name], (round_, name)
            well_formed(box)
        assert not [n for n in os.listdir(box.path("etc")) if n.startswith(("passwd.", "shadow.", "group."))
                    and not n.endswith(".bak")]
    finally:
        box.cleanup()
