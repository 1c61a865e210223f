#!/usr/bin/env python3
"""teq's bash completion, as a user meets it: an interactive bash under a
pseudo-terminal, with bash-completion loaded as Debian's /etc/bash.bashrc
loads it, types a command line and TAB, and this reads what bash offers.

    completion_test.py COMPLETION_FILE TEQ TABLE

COMPLETION_FILE is loaded by bash-completion's own loader, as the
installed file is: it stands as "teq" in a completions directory of the
scratch home. TABLE is teq_option_table, which prints the options table
that teq's parser and --help read: it says which options and values
there are to offer, which of them a check takes, and which the command
line must first hold something for (--check, --format=prometheus). TEQ's own answers
to a wrong --format and --encoding must list the same values.

Exits 77 (skipped) when bash-completion or pexpect is not installed.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
PROMPT = "teq-completion-test$ "
ESCAPE = re.compile(r"\x1b(\[[0-9;?]*[A-Za-z]|[()][A-Za-z0-9]|[=>])")


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


class shell:
    """An interactive bash with bash-completion and the file under test."""

    def __init__(self, pexpect, completion, scratch):
        completions = os.path.join(scratch, "user", "completions")
        os.makedirs(completions)
        shutil.copy(completion, os.path.join(completions, "teq"))
        rc = os.path.join(scratch, "bashrc")
        with open(rc, "w") as f:
            f.write(f". {BASH_COMPLETION}\n")
            # A bell or bracketed-paste marks would only clutter the screen.
            f.write("bind 'set bell-style none'\n")
            f.write("bind 'set enable-bracketed-paste off'\n")
            f.write(f"PS1='{PROMPT}'\n")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": scratch,
            "TERM": "dumb",
            "LC_ALL": "C.UTF-8",
            "BASH_COMPLETION_USER_DIR": os.path.join(scratch, "user"),
        }
        self.timeout = pexpect.TIMEOUT
        self.pexpect = pexpect
        self.bash = pexpect.spawn(
            "bash", ["--noprofile", "--rcfile", rc, "-i"], cwd=os.path.join(scratch, "cwd"),
            env=env, encoding="utf-8", dimensions=(40, 250), timeout=30)
        self.bash.expect_exact(PROMPT)

    def offers(self, line):
        """What TAB TAB after `line` lists, as a set of words."""
        # The list is printed below the line, then the prompt and the line
        # again; with fewer than two choices no list comes. When the first
        # TAB adds the choices' common beginning, the next TAB only beeps,
        # as at the start, and a third one lists them.
        # Only time tells a list that is slow to come from none: the wait is
        # long enough for a machine busy with a parallel build.
        self.bash.send(line + "\t\t")
        found = self.bash.expect_exact([PROMPT, self.timeout], timeout=8)
        if found != 0:
            self.bash.send("\t")
            found = self.bash.expect_exact([PROMPT, self.timeout], timeout=8)
        shown = ESCAPE.sub("", self.bash.before)
        self.bash.send("\x15\r")  # C-u, Enter: an empty command line
        # The prompt on a line of its own: C-u redraws a long line's prompt
        # before the Enter.
        self.bash.expect_exact("\r\n" + PROMPT)
        if found != 0:
            return None
        return set(shown.replace("\r", "").split("\n", 1)[1].split()) if "\n" in shown else set()

    def settle(self):
        """Waits for what a TAB writes, then until bash has written nothing
        for a second, thirty seconds at most. Each case that reads the line
        completes something, so bash writes at least once: a machine too
        busy to start the completion within a second is not taken for one
        that has finished it."""
        seen = 0
        for _ in range(30):
            self.bash.expect([self.timeout, self.pexpect.EOF], timeout=1)
            if 0 < len(self.bash.before) == seen:
                return
            seen = len(self.bash.before)

    def completes(self, line):
        """The words of the command line after `line`, TAB and a Z: bash
        itself splits the line, printed by printf in front of it."""
        # The line's echo first, so that what comes after the TAB is the
        # completion's alone.
        self.bash.send(line)
        self.bash.expect_exact(line)
        self.bash.send("\t")
        self.settle()
        self.bash.send("Z\x01printf '<%s>\\n' \r")
        # The words are read once the prompt is back: a pattern for the
        # lines themselves matches as soon as the first has come.
        self.bash.expect_exact("<teq>\r\n")
        self.bash.expect_exact(PROMPT)
        return ["teq"] + re.findall(r"<([^>\r\n]*)>\r\n", self.bash.before)


def values_of(teq, option):
    """The values that teq's message for a wrong one lists."""
    out = subprocess.run([teq, f"--{option}=?"], capture_output=True, text=True)
    listed = out.stderr.splitlines()[0].split("valid arguments are", 1)
    if len(listed) != 2:
        raise SystemExit(f"teq --{option}=? lists no valid arguments: {out.stderr!r}")
    return set(re.findall(r"'([^']*)'", listed[1].split(" (try ", 1)[0]))


def table_of(dump):
    """The options table: each row's words on a command line (long ones
    with the "=" they take), whether a check takes it, its values, and
    what the line must hold for it ("" for nothing)."""
    rows = {}
    text = subprocess.run([dump], capture_output=True, text=True, check=True).stdout
    for line in text.splitlines():
        name, letter, argument, check, values, needs = line.split("\t")
        words = {f"--{name}=" if argument else f"--{name}"} | ({f"-{letter}"} if letter else set())
        rows[name] = (words, check == "check", set(values.split()), needs)
    if not {"directory", "check", "format", "encoding"} <= rows.keys():
        raise SystemExit(f"{dump} printed no options table: {text!r}")
    return rows


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    completion, teq, dump = sys.argv[1:]
    try:
        import pexpect
    except ImportError:
        skip("pexpect is not installed for this python3 (Debian: python3-pexpect)")
    if not os.path.exists(BASH_COMPLETION):
        skip(f"bash-completion is not installed ({BASH_COMPLETION} is missing)")
    if shutil.which("bash") is None:
        skip("there is no bash")

    table = table_of(dump)
    formats, encodings = table["format"][2], table["encoding"][2]

    def offered(given):
        """What a line holding `given` (--check or --format=prometheus, or
        nothing) offers: with --check what a check takes, else every
        option that needs nothing or `given`."""
        return set().union(*(words for words, check, _, needs in table.values()
                             if (check if given == "--check" else needs in ("", given))))
    options, with_check, with_prometheus = offered(""), offered("--check"), offered(
        "--format=prometheus")
    if {"-w", "-v", "--label="} & options or "--label=" not in with_prometheus:
        raise SystemExit(f"{dump} says nothing of what -w, -v and --label need")
    # teq itself tells a wrong value with the table's.
    for option, values in (("format", formats), ("encoding", encodings)):
        if values_of(teq, option) != values:
            raise SystemExit(f"teq --{option}=? lists {values_of(teq, option)}, the table {values}")
    dirs = {"bbs-one/", "bbs-two/"}
    files = dirs | {"notes.txt"}
    user = subprocess.run(["id", "-un"], capture_output=True, text=True, check=True).stdout.strip()

    # (what is typed, how it is read, what bash must show)
    cases = [
        ("teq --format=", "offers", formats),
        ("teq --format ", "offers", formats),
        ("teq --encoding=", "offers", encodings),
        ("teq --encoding=u", "completes", ["teq", "--encoding=utf8", "Z"]),
        ("teq --encoding u", "completes", ["teq", "--encoding", "utf8", "Z"]),
        ("teq --for", "completes", ["teq", "--format=Z"]),
        ("teq --rea", "completes", ["teq", "--read-only", "Z"]),
        ("teq -C ", "offers", dirs),
        ("teq --directory ", "offers", dirs),
        ("teq --directory=b", "offers", dirs),
        ("teq -o ", "offers", files),
        ("teq --output=", "offers", files),
        ("teq -o no", "completes", ["teq", "-o", "notes.txt", "Z"]),
        ("teq --user=" + user[:-1], "completes", ["teq", "--user=" + user, "Z"]),
        ("teq -", "offers", options),
        # After --check, or a shortening of it, only what a check takes.
        ("teq --check -", "offers", with_check),
        ("teq --che -C bbs-one/ -", "offers", with_check),
        ("teq --check --system-w", "completes", ["teq", "--check", "--system-warning=Z"]),
        ("teq -- --check -", "offers", options),
        # --label only once the metrics are asked for.
        ("teq --format=prometheus -", "offers", with_prometheus),
        ("teq --format prometheus -", "offers", with_prometheus),
        ("teq --form=prometheus -C bbs-one/ -", "offers", with_prometheus),
        ("teq --format=json -", "offers", options),
    ]

    failures = 0
    scratch = tempfile.mkdtemp(prefix="teq-completion-")
    try:
        for d in dirs:
            os.makedirs(os.path.join(scratch, "cwd", d))
        open(os.path.join(scratch, "cwd", "notes.txt"), "w").close()
        sh = shell(pexpect, completion, scratch)
        for typed, how, expected in cases:
            got = getattr(sh, how)(typed)
            ok = got is not None and got == expected
            print(f"{'ok  ' if ok else 'FAIL'} {typed!r} <TAB>: {sorted(got) if isinstance(got, set) else got}"
                  + ("" if ok else f", expected {sorted(expected) if isinstance(expected, set) else expected}"))
            failures += not ok
        sh.bash.sendline("exit")
        sh.bash.expect(pexpect.EOF)
    finally:
        shutil.rmtree(scratch)
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
