#!/usr/bin/env python3
"""The packaged units under a real systemd, booted in a container.

    units_nspawn.py DEB MKBBS

Boots this machine's own systemd in a container with systemd-nspawn, over a
copy of /etc and /var/lib/dpkg and an overlay of /usr, installs DEB there
with dpkg -i and, as a sysop would, writes the README's drop-ins for a BBS
called main in /srv/bbs, a tree of the system user bbs made by MKBBS, and
starts the units, their timers and the runs that must fail or end by
themselves. Every check runs and says ok or FAIL; the status is 1 when one
failed, or when the container cannot be booted here, with the reason.

Nothing of the host changes: the test runs in a mount namespace of its own,
keeps the container and its overlay's upper layer on a tmpfs there, and
stops the container by its systemd (or kills it) before it ends.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TESTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TESTS)
import readme_dropins  # noqa: E402

README = os.path.join(TESTS, "..", "README.md")
SAMPLE = os.path.join(TESTS, "..", "sample", "bbs.txt")

BOOT_SECONDS = 120
COMMAND_SECONDS = 60
STOP_SECONDS = 60
CAP_SYS_ADMIN = 21
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
UNITS = "/etc/systemd/system"
BBS = "/srv/bbs"
SCREEN = BBS + "/gfiles/netqueue.ans"
METRICS = "/var/lib/prometheus/node-exporter/teq-main.prom"

# A BBS that calls 160 systems, each with data waiting: its screen is
# longer than 8 KiB, more than a small pipe takes.
BIG_BBS = "\n".join([
    'config CONFIG.DAT datadir="DATA\\\\"',
    "status DATA/STATUS.DAT",
    "mkdir gfiles",
    "index DATA/BBSDATA.IND " + " ".join(str(n) for n in range(1, 161)),
    *(f'system DATA/BBSDATA.NET sysnum={n} name="Node {n}" phone=555-{n:04d}'
      for n in range(1, 161)),
    *(f'text DATA/CALLOUT.NET "@{n} !3\\r\\n"' for n in range(1, 161)),
    *(f"contact DATA/CONTACT.NET sysnum={n} contacts=5 waiting={1000 + n}"
      for n in range(1, 161)),
]) + "\n"

# Holds a FIFO open for reading and never reads it, its pipe shrunk to a
# page; says so in READY once it does.
FIFO_READER = """\
import fcntl, os, sys, time
path, ready = sys.argv[1:]
os.mkfifo(path, 0o644)
fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
size = fcntl.fcntl(fd, 1031, 4096)  # F_SETPIPE_SZ
with open(ready, "w") as f:
    f.write(str(size))
while True:
    time.sleep(3600)
"""


class CannotBoot(Exception):
    pass


def run(argv, timeout=COMMAND_SECONDS, **kwargs):
    return subprocess.run(argv, timeout=timeout, env={"PATH": PATH, "LANG": "C"},
                          stdin=subprocess.DEVNULL, capture_output=True, **kwargs)


class container:
    """A booted container: its nspawn, its systemd and its root."""

    def __init__(self, scratch):
        self.scratch = scratch
        # The machine's name: nspawn keeps a directory by it in /run.
        self.name = f"teq-units-{os.getpid()}"
        self.root = os.path.join(scratch, self.name)
        self.upper = os.path.join(scratch, "usr-upper")
        self.log = os.path.join(scratch, "nspawn.log")
        self.nspawn = None
        self.systemd = None

    def make_root(self):
        root = self.root
        os.makedirs(self.upper)
        os.makedirs(root)
        os.chmod(root, 0o755)
        subprocess.run(["cp", "-a", "/etc", os.path.join(root, "etc")], check=True)
        # The link into /usr would dangle until the overlay is mounted.
        release = os.path.join(root, "etc", "os-release")
        if os.path.islink(release) or not os.path.exists(release):
            if os.path.lexists(release):
                os.unlink(release)
            shutil.copyfile("/usr/lib/os-release", release)
        with open(os.path.join(root, "etc", "machine-id"), "w"):
            pass
        os.makedirs(os.path.join(root, "var", "lib"))
        subprocess.run(["cp", "-a", "/var/lib/dpkg", os.path.join(root, "var", "lib", "dpkg")],
                       check=True)
        for name in ("bin", "lib", "lib64", "sbin"):
            os.symlink("usr/" + name, os.path.join(root, name))
        for name, mode in (("usr", 0o755), ("opt", 0o755), ("root", 0o700)):
            os.makedirs(os.path.join(root, name), exist_ok=True)
            os.chmod(os.path.join(root, name), mode)

    def boot(self):
        argv = ["systemd-nspawn", "-D", self.root, "-b", "--register=no", "--keep-unit",
                "--private-network", f"--overlay=/usr:{self.upper}:/usr", "--",
                "systemd.unit=basic.target"]
        print("+", " ".join(argv), flush=True)
        start = time.monotonic()
        with open(self.log, "wb") as log:
            self.nspawn = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                           stderr=subprocess.STDOUT,
                                           env={"PATH": PATH, "SYSTEMD_COLORS": "0"})
        while self.systemd is None:
            self.systemd = self.find_systemd()
            if self.systemd is None:
                if self.nspawn.poll() is not None:
                    raise CannotBoot(f"systemd-nspawn ended with status {self.nspawn.returncode}"
                                     f" before the container's systemd started:\n{self.tail()}")
                if time.monotonic() - start > BOOT_SECONDS:
                    raise CannotBoot(f"no systemd in the container after {BOOT_SECONDS} s:\n"
                                     f"{self.tail()}")
                time.sleep(0.1)
        # Until its bus is up, systemctl cannot ask it.
        state = ""
        while not state:
            left = BOOT_SECONDS - (time.monotonic() - start)
            try:
                asked = self.inside("systemctl", "is-system-running", "--wait",
                                    timeout=max(left, 1))
            except subprocess.TimeoutExpired:
                left = 0
            state = asked.stdout.decode().strip()
            if not state and left <= 0:
                raise CannotBoot(f"the container's systemd did not finish booting in "
                                 f"{BOOT_SECONDS} s: {asked.stderr.decode().strip()}\n"
                                 f"{self.tail()}")
            if not state:
                time.sleep(0.2)
        if state not in ("running", "degraded"):
            raise CannotBoot(f"the container's systemd is {state!r} after booting:\n{self.tail()}")
        print(f"booted in {time.monotonic() - start:.1f} s: {state}", flush=True)
        if state == "degraded":
            print(self.inside("systemctl", "--failed", "--no-legend").stdout.decode(), end="")

    def find_systemd(self):
        """The nspawn process's child that runs systemd, or None."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    stat = f.read()
                with open(f"/proc/{pid}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid == self.nspawn.pid and comm == "systemd":
                return int(pid)
        return None

    def tail(self):
        try:
            with open(self.log, "rb") as f:
                return "\n".join(f.read().decode(errors="replace").splitlines()[-20:])
        except OSError as e:
            return str(e)

    def inside(self, *argv, timeout=COMMAND_SECONDS, input=None):
        return run(["nsenter", "-t", str(self.systemd), "-a", *argv], timeout=timeout,
                   input=input)

    def sh(self, script, timeout=COMMAND_SECONDS):
        """Runs a shell script inside as root; its failure is a fault of the test."""
        done = self.inside("sh", "-euc", "umask 022\n" + script, timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError(f"inside the container, status {done.returncode}:\n{script}\n"
                               f"{done.stdout.decode(errors='replace')}"
                               f"{done.stderr.decode(errors='replace')}")
        return done.stdout.decode(errors="replace")

    def stop(self):
        if self.nspawn is None or self.nspawn.poll() is not None:
            return
        if self.systemd is not None:
            try:
                self.inside("systemctl", "poweroff", timeout=10)
                self.nspawn.wait(timeout=STOP_SECONDS)
                print("the container powered off", flush=True)
                return
            except subprocess.TimeoutExpired:
                print(f"the container did not power off in {STOP_SECONDS} s: killed", flush=True)
            # The container's init takes its whole PID namespace with it.
            try:
                os.kill(self.systemd, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.nspawn.kill()
        self.nspawn.wait(timeout=STOP_SECONDS)


class checks:
    """The sysop's steps, each one check that prints ok or FAIL."""

    def __init__(self, box):
        self.box = box
        self.failed = []

    def check(self, name, fn):
        start = time.monotonic()
        try:
            fn()
            print(f"ok: {name} ({time.monotonic() - start:.1f} s)", flush=True)
        except (AssertionError, RuntimeError, subprocess.TimeoutExpired) as e:
            print(f"FAIL: {name}: {e}", flush=True)
            self.failed.append(name)

    # --- helpers ---------------------------------------------------------
    def stat(self, path):
        """Owner:group, octal mode, inode and type of `path`, not followed."""
        owner, mode, inode, kind = self.box.sh(f"stat -c '%U:%G %a %i %F' {path}").split(" ", 3)
        return owner, mode, inode, kind.strip()

    def read(self, path):
        return self.box.inside("cat", path).stdout

    def systemctl(self, *argv, timeout=COMMAND_SECONDS):
        return self.box.inside("systemctl", *argv, timeout=timeout)

    def show(self, unit, prop):
        return self.systemctl("show", "-p", prop, "--value", unit).stdout.decode().strip()

    def cursor(self):
        out = self.box.inside("journalctl", "-n", "0", "--show-cursor").stdout.decode()
        return re.search(r"^-- cursor: (.*)$", out, re.M).group(1)

    def journal(self, unit, cursor, want):
        """The unit's journal after `cursor`, once it holds `want` (or 10 s)."""
        text = ""
        for _ in range(50):
            text = self.box.inside("journalctl", "-u", unit, "--no-pager", "-o", "cat",
                                   "--after-cursor", cursor).stdout.decode(errors="replace")
            if want in text:
                break
            time.sleep(0.2)
        return text

    def dropin(self, unit, name, text):
        self.box.sh(f"mkdir -p {UNITS}/{unit}.service.d\n"
                    f"cat >{UNITS}/{unit}.service.d/{name} <<'EOF'\n{text}EOF\n"
                    "systemctl daemon-reload")

    def undrop(self, unit, name):
        self.box.sh(f"rm -f {UNITS}/{unit}.service.d/{name}\nsystemctl daemon-reload\n"
                    f"systemctl reset-failed {unit} 2>/dev/null || true")

    def start(self, unit, timeout=COMMAND_SECONDS):
        return self.systemctl("start", unit, timeout=timeout)

    def started(self, unit):
        done = self.start(unit)
        assert done.returncode == 0, (
            f"systemctl start {unit}: status {done.returncode}, "
            f"{done.stderr.decode(errors='replace').strip()}\n"
            + self.box.inside("journalctl", "-u", unit, "--no-pager", "-o", "cat", "-n", "10")
            .stdout.decode(errors="replace"))

    # --- the checks ------------------------------------------------------
    def units_start(self):
        """Both units for a BBS owned by bbs: the screen is bbs's, the
        metrics root's, each sample labelled."""
        self.started("teq-screen@main")
        self.started("teq-metrics@main")
        owner, mode, _, kind = self.stat(SCREEN)
        assert (owner, mode, kind) == ("bbs:bbs", "644", "regular file"), (
            f"{SCREEN} is {owner} {mode} {kind}, not bbs:bbs 644 regular file")
        screen = self.read(SCREEN)
        assert screen == self.expected, (
            f"{SCREEN} holds {len(screen)} bytes, not the {len(self.expected)} of bbs's own run")
        owner, mode, _, kind = self.stat(METRICS)
        assert (owner, mode) == ("root:root", "644"), f"{METRICS} is {owner} {mode}"
        samples = [line for line in self.read(METRICS).decode().splitlines()
                   if line and not line.startswith("#")]
        assert samples, f"{METRICS} holds no sample"
        unlabelled = [line for line in samples if 'bbs="main"' not in line]
        assert not unlabelled, f"{METRICS} has samples without bbs=\"main\": {unlabelled[:3]}"

    def kept_in_root_directory(self):
        """A screen file replaced in a directory of root's keeps its owner,
        group, mode, ACL and user.* attributes."""
        path = BBS + "/sysop/netqueue.ans"
        self.box.sh(f"printf 'old\\n' >{path}\nchown bbs:bbs {path}\nchmod 0644 {path}\n"
                    f"setfacl -m u:prometheus:r {path}\nsetfattr -n user.teq.note -v kept {path}")
        before = self.box.sh(f"getfacl -cp {path}; getfattr -d -m '^user\\.' {path}")
        before_stat = self.stat(path)
        self.started("teq-screen@sysop")
        after = self.box.sh(f"getfacl -cp {path}; getfattr -d -m '^user\\.' {path}")
        after_stat = self.stat(path)
        assert self.read(path) == self.expected, f"{path} was not replaced by the screen"
        assert after_stat[:2] == before_stat[:2], (
            f"{path} was {' '.join(before_stat[:2])}, is {' '.join(after_stat[:2])}")
        assert after == before, f"{path}'s ACL and attributes were\n{before}and are\n{after}"

    def user_option(self):
        """TEQ_OPTIONS=--user=bbs in a drop-in reaches the run: in a tree of
        root's, the system list that only root may read is read without it,
        and with it, the traffic that only bbs may read is read instead.
        A second option beside it must come as a word of its own."""
        metrics = "/var/lib/prometheus/node-exporter/teq-rootbbs.prom"
        named = re.compile(r'^teq_system_info\{(?=.*bbs="rootbbs")(?=.*name="Night Owl Exchange")')
        traffic = 'teq_pending_bytes{bbs="rootbbs",system="3"} 12345'
        unread = 'teq_unread_files{bbs="rootbbs"} 1'
        self.dropin("teq-metrics@rootbbs", "user.conf",
                    '[Service]\nEnvironment="TEQ_OPTIONS=--user=bbs --encoding=ascii"\n')
        try:
            self.started("teq-metrics@rootbbs")
            lines = self.read(metrics).decode().splitlines()
            name = any(named.match(line) for line in lines)
            assert not name and traffic in lines and unread in lines, (
                "with TEQ_OPTIONS=--user=bbs, the run did not read as bbs:\n"
                + "\n".join(line for line in lines if 'system="3"' in line or "unread" in line))
        finally:
            self.undrop("teq-metrics@rootbbs", "user.conf")
        self.started("teq-metrics@rootbbs")
        lines = self.read(metrics).decode().splitlines()
        assert any(named.match(line) for line in lines), (
            "without --user, root did not read its own system list")

    def links(self):
        """The BBS user's link at the screen file's name, to a file of
        root's, changes nothing of root's: one the user makes, and one root
        made that the user moves there."""
        target = BBS + "/sysop/issue.ans"
        self.box.sh(f"cp /etc/issue {target}\nchmod 0644 {target}\n"
                    f"ln -s {target} {BBS}/gfiles/issue-link.ans")
        before = (self.stat(target), self.read(target))
        sysop = self.box.sh(f"ls -A {BBS}/sysop")
        # The sandbox must not hide a write through the link.
        self.dropin("teq-screen@main", "links.conf", f"[Service]\nReadWritePaths=-{BBS}/sysop\n")
        try:
            for how, make in (
                    ("bbs's own link", f"ln -s {target} {SCREEN}"),
                    ("root's link moved by bbs", f"mv {BBS}/gfiles/issue-link.ans {SCREEN}")):
                self.box.sh(f"rm -f {SCREEN}\nrunuser -u bbs -- {make}")
                done = self.start("teq-screen@main")
                self.systemctl("reset-failed", "teq-screen@main")
                after = (self.stat(target), self.read(target))
                assert after == before, (
                    f"{how}: {target} was {before[0]}, is {after[0]}"
                    + (" and its bytes changed" if after[1] != before[1] else ""))
                assert self.box.sh(f"ls -A {BBS}/sysop") == sysop, (
                    f"{how}: the run made a file in {BBS}/sysop")
                print(f"  {how}: the unit's status {done.returncode}, "
                      f"{SCREEN} is a {self.stat(SCREEN)[3]}", flush=True)
        finally:
            self.undrop("teq-screen@main", "links.conf")
            self.box.sh(f"rm -f {SCREEN} {target} {BBS}/gfiles/issue-link.ans")

    def fifo_stall(self):
        """A FIFO at the screen file's name that bbs holds open and never
        reads, with a pipe shorter than the screen: the run ends by itself
        at its deadline and the unit is not left activating."""
        ready = BBS + "/fifo.ready"
        self.box.sh(f"rm -f {SCREEN} {ready}")
        self.box.sh("systemd-run --quiet --uid=bbs --gid=bbs --unit=teq-fifo-reader "
                    f"python3 /opt/fifo_reader.py {SCREEN} {ready}")
        # A stop bounded too, for this test's own clean-up of a hung run:
        # systemd here may wait for a killed run's empty cgroup in vain.
        self.dropin("teq-screen@main", "timeout.conf",
                    '[Service]\nEnvironment="TEQ_OPTIONS=-t 5"\nTimeoutStopSec=5\n')
        try:
            for _ in range(100):
                if self.box.inside("test", "-s", ready).returncode == 0:
                    break
                time.sleep(0.1)
            size = self.read(ready).decode()
            assert size == "4096", f"the FIFO's pipe holds {size or '?'} bytes, not 4096"
            cursor = self.cursor()
            start = time.monotonic()
            try:
                done = self.start("teq-screen@main", timeout=30)
            except subprocess.TimeoutExpired:
                state = self.show("teq-screen@main", "ActiveState")
                self.systemctl("kill", "--signal=SIGKILL", "teq-screen@main")
                self.systemctl("stop", "teq-screen@main", timeout=30)
                raise AssertionError(f"the unit is {state} 30 s after its start") from None
            took = time.monotonic() - start
            state = self.show("teq-screen@main", "ActiveState")
            status = self.show("teq-screen@main", "ExecMainStatus")
            log = self.journal("teq-screen@main", cursor, "longer than")
            print(f"  the run ended after {took:.1f} s, status {status}, the unit {state}",
                  flush=True)
            assert state in ("inactive", "failed"), f"the unit is {state}"
            assert done.returncode != 0 and status == "1", (
                f"systemctl start: status {done.returncode}, the run's {status}, not 1")
            assert "teq: the run took longer than 5 s" in log, (
                f"the journal lacks the deadline's line:\n{log}")
            kind = self.stat(SCREEN)[3]
            assert kind == "fifo", f"{SCREEN} is now a {kind}"
            left = self.box.sh(f"ls -A {BBS}/gfiles")
            assert left.split() == ["netqueue.ans"], f"the run left in gfiles: {left.split()}"
        finally:
            self.undrop("teq-screen@main", "timeout.conf")
            self.systemctl("stop", "teq-fifo-reader")
            self.box.sh(f"rm -f {SCREEN} {ready}")

    def failed_run(self):
        """A run that fails, CONFIG.DAT gone, leaves the unit failed and
        its journal names the file."""
        self.box.sh(f"runuser -u bbs -- mv {BBS}/CONFIG.DAT {BBS}/CONFIG.DAT.away")
        try:
            for unit in ("teq-screen@main", "teq-metrics@main"):
                cursor = self.cursor()
                done = self.start(unit)
                state = self.show(unit, "ActiveState")
                log = self.journal(unit, cursor, BBS + "/CONFIG.DAT")
                assert done.returncode != 0 and state == "failed", (
                    f"{unit} is {state}, systemctl start's status {done.returncode}")
                assert BBS + "/CONFIG.DAT" in log, (
                    f"{unit}'s journal does not name the file:\n{log}")
        finally:
            self.box.sh(f"runuser -u bbs -- mv {BBS}/CONFIG.DAT.away {BBS}/CONFIG.DAT\n"
                        "systemctl reset-failed")

    def timers(self):
        """systemctl enable --now the timers; list-timers shows both."""
        timers = ("teq-screen@main.timer", "teq-metrics@main.timer")
        done = self.systemctl("enable", "--now", *timers)
        assert done.returncode == 0, f"enable --now: {done.stderr.decode(errors='replace')}"
        listed = self.systemctl("list-timers", "--no-pager").stdout.decode()
        for timer in timers:
            assert re.search(rf"^\S.*\s{re.escape(timer)}\s", listed, re.M), (
                f"list-timers does not show {timer}:\n{listed}")

    # --- the whole ------------------------------------------------------
    def setup(self, deb, mkbbs):
        opt = os.path.join(self.box.root, "opt")
        shutil.copyfile(deb, os.path.join(opt, "teq.deb"))
        shutil.copyfile(mkbbs, os.path.join(opt, "mkbbs"))
        os.chmod(os.path.join(opt, "mkbbs"), 0o755)
        shutil.copyfile(SAMPLE, os.path.join(opt, "sample.txt"))
        for name, text in (("big.txt", BIG_BBS), ("fifo_reader.py", FIFO_READER)):
            with open(os.path.join(opt, name), "w") as f:
                f.write(text)
        for name in ("sample.txt", "big.txt", "fifo_reader.py"):
            os.chmod(os.path.join(opt, name), 0o644)
        # Debian's node_exporter package makes the collector directory so;
        # the prometheus user is the host's where it has one.
        self.box.sh("getent group prometheus >/dev/null || groupadd --system prometheus\n"
                    "getent passwd prometheus >/dev/null ||"
                    " useradd --system -g prometheus -M -d /var/lib/prometheus prometheus\n"
                    "install -d -o prometheus -g prometheus -m 0755 /var/lib/prometheus\n"
                    "install -d -o root -g root -m 0755 /var/lib/prometheus/node-exporter\n"
                    "dpkg -i /opt/teq.deb >/dev/null\n"
                    "getent passwd bbs >/dev/null || useradd --system -U -M -d /srv/bbs bbs\n"
                    f"install -d -o bbs -g bbs -m 0755 {BBS}\n"
                    f"runuser -u bbs -- /opt/mkbbs /opt/big.txt {BBS}\n"
                    f"install -d -o root -g root -m 0755 {BBS}/sysop\n"
                    # A tree of root's: its system list only root may
                    # read, its traffic only bbs.
                    "/opt/mkbbs /opt/sample.txt /srv/rootbbs\n"
                    "chmod 0600 /srv/rootbbs/DATA/BBSDATA.NET /srv/rootbbs/DATA/CONTACT.NET\n"
                    "chown bbs:bbs /srv/rootbbs/DATA/CONTACT.NET")
        status = self.box.sh("dpkg-query -W -f='${Status}' teq")
        assert status == "install ok installed", f"dpkg -i left teq {status!r}"
        # The README's drop-ins, as `systemctl edit` writes them; and two
        # instances of the sysop's own.
        for unit, text in readme_dropins.dropins(README):
            self.dropin(unit, "override.conf", text)
        self.dropin("teq-screen@sysop", "override.conf",
                    f"[Service]\nEnvironment=TEQ_DIRECTORY={BBS} TEQ_SCREEN=sysop/netqueue.ans\n"
                    f"ReadWritePaths=-{BBS}/sysop\n")
        self.dropin("teq-metrics@rootbbs", "override.conf",
                    "[Service]\nEnvironment=TEQ_DIRECTORY=/srv/rootbbs\n")
        # What bbs's own run writes, on standard output.
        done = self.box.inside("runuser", "-u", "bbs", "--", "teq", "--read-only", "-C", BBS)
        assert done.returncode == 0, f"bbs's own run: {done.stderr.decode(errors='replace')}"
        self.expected = done.stdout
        assert len(self.expected) > 8192, f"the screen is only {len(self.expected)} bytes"

    def all(self):
        self.check("both units started", self.units_start)
        self.check("a screen file in root's directory kept as it was", self.kept_in_root_directory)
        self.check("TEQ_OPTIONS=--user=bbs reaches the run", self.user_option)
        self.check("bbs's links at the screen file's name", self.links)
        self.check("a FIFO stall ends at the deadline", self.fifo_stall)
        self.check("a failed run fails the units", self.failed_run)
        self.check("the timers enabled and listed", self.timers)


def preconditions():
    """Why nspawn cannot start here, or None."""
    if os.geteuid() != 0:
        return "not run as root"
    with open("/proc/self/status") as f:
        caps = int(re.search(r"^CapEff:\s*(\S+)", f.read(), re.M).group(1), 16)
    if not caps & (1 << CAP_SYS_ADMIN):
        return "no CAP_SYS_ADMIN"
    if shutil.which("systemd-nspawn") is None:
        return "no systemd-nspawn (Debian's systemd-container)"
    # nspawn makes the container's cgroup below its own.
    with open("/proc/self/cgroup") as f:
        lines = f.read().splitlines()
    kind = run(["stat", "-f", "-c", "%T", "/sys/fs/cgroup"]).stdout.decode().strip()
    if kind == "cgroup2fs":
        path = "/sys/fs/cgroup" + next(line[3:] for line in lines if line.startswith("0::"))
    else:
        own = [line.split(":", 2)[2] for line in lines if ":name=systemd:" in line]
        path = "/sys/fs/cgroup/systemd" + (own[0] if own else "")
    if not os.access(path, os.W_OK):
        return f"no writable cgroup: {path}"
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    deb, mkbbs = (os.path.abspath(a) for a in sys.argv[1:])
    why = preconditions()
    if why:
        print(f"units_nspawn: the container cannot boot here: {why}", file=sys.stderr)
        return 1
    if os.environ.get("TEQ_UNITS_UNSHARED") != "1":
        # A mount namespace of its own: the tmpfs below never shows on the
        # host, and goes with the test however it ends.
        os.environ["TEQ_UNITS_UNSHARED"] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private",
                              sys.executable, os.path.abspath(__file__), deb, mkbbs])
    # A signal ends the test through its cleanup.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, lambda n, _: sys.exit(128 + n))
    scratch = tempfile.mkdtemp(prefix="teq-units.")
    made = [d for d in ("/run/systemd", "/run/systemd/nspawn") if not os.path.exists(d)]
    box = container(scratch)
    mounted = False
    try:
        done = run(["mount", "-t", "tmpfs", "-o", "mode=0700,size=2g", "teq-units", scratch])
        if done.returncode != 0:
            raise CannotBoot(f"no tmpfs for the container: {done.stderr.decode().strip()}")
        mounted = True
        kind = run(["stat", "-f", "-c", "%T", scratch]).stdout.decode().strip()
        if kind == "overlayfs":
            raise CannotBoot(f"the overlay's upper layer would lie on {kind}")
        # The overlay of /usr, tried first as nspawn will make it.
        probe = os.path.join(scratch, "probe")
        layers = [os.path.join(probe, name) for name in ("lower", "upper", "work", "merged")]
        for layer in layers:
            os.makedirs(layer)
        done = run(["mount", "-t", "overlay", "-o",
                    "lowerdir={},upperdir={},workdir={}".format(*layers[:3]), "probe", layers[3]])
        if done.returncode != 0:
            raise CannotBoot(f"no overlayfs: {done.stderr.decode().strip()}")
        run(["umount", layers[3]])
        shutil.rmtree(probe)
        box.make_root()
        box.boot()
        steps = checks(box)
        try:
            steps.setup(deb, mkbbs)
        except (AssertionError, RuntimeError, subprocess.TimeoutExpired) as e:
            print(f"units_nspawn: the container could not be set up: {e}", file=sys.stderr)
            return 1
        steps.all()
        if steps.failed:
            print(f"units_nspawn: {len(steps.failed)} of the checks failed: "
                  + "; ".join(steps.failed), file=sys.stderr)
            return 1
        print("the units ran under systemd as the README has them")
        return 0
    except CannotBoot as e:
        print(f"units_nspawn: the container cannot boot here: {e}", file=sys.stderr)
        return 1
    finally:
        box.stop()
        if mounted:
            run(["umount", scratch])
        os.rmdir(scratch)
        # nspawn's runtime directories on the host: the container's own,
        # and those above it where nspawn made them.
        nspawn = "/run/systemd/nspawn"
        directories = [f"{nspawn}/propagate/{box.name}"]
        if nspawn in made:
            directories += [f"{nspawn}/propagate", f"{nspawn}/locks", nspawn]
        if "/run/systemd" in made:
            directories.append("/run/systemd")
        for directory in directories:
            try:
                os.rmdir(directory)
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main())
