#!/usr/bin/env python3
"""The examples of TEQ's output in the README and the manual page, checked
against what the program prints.

    doc_examples_check.py TEQ MKBBS SAMPLE README MANUAL

An example is a block whose first line is `$ teq ARGS`, the rest what the
run prints: an indented block of README.md or a .nf block of teq.1,
each run in the sample BBS directory that the package ships, so that a
reader can run them. A `-C DIR` names that directory. An ellipsis (… or ...) stands for any text; a
one-line output may be wrapped, each break standing for one blank. The
screen is compared without its escape sequences and CRs. Text that looks
like TEQ's output outside such a block fails, so no example goes
unchecked.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

# A crontab line: five time fields, a user's name in /etc/cron.d, then the
# command, whose program cron's short PATH may not find unless it is named
# in full.
CRON_LINE = re.compile(r"^\s*(?:[0-9*/,-]+\s+){5}(?:[a-z_][a-z0-9_-]*\s+)?(\S+)")

# Lines of TEQ's output that only a checked example may hold.
OUTPUT_LIKE = re.compile(r"TEQ (OK|WARNING|CRITICAL|UNKNOWN) - \d|System  Bytes|"
                         r"\|Network data pending: \||\{\"systems\": \[")


def readme_examples(path):
    """(first line number, command, expected lines) of each example, and
    the lines outside them."""
    lines = open(path, encoding="utf-8").read().splitlines()
    examples, outside, i = [], [], 0
    while i < len(lines):
        if lines[i].startswith("    $ teq"):
            start, block = i, []
            i += 1
            while i < len(lines) and lines[i].startswith("    "):
                block.append(lines[i][4:])
                i += 1
            examples.append((start + 1, lines[start][6:], block))
        else:
            outside.append((i + 1, lines[i]))
            i += 1
    return examples, outside


def unroff(line):
    return (line.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
            .replace("\\(em", "\u2014"))


def manual_examples(path):
    lines = open(path, encoding="utf-8").read().splitlines()
    examples, outside, i = [], [], 0
    while i < len(lines):
        if lines[i] == ".nf":
            start, block = i, []
            i += 1
            while i < len(lines) and lines[i] != ".fi":
                if not lines[i].startswith("."):
                    block.append(unroff(lines[i]))
                i += 1
            i += 1
            if block and block[0].startswith("$ teq"):
                examples.append((start + 1, block[0][2:], block[1:]))
            else:
                outside.extend((start + 2 + n, line) for n, line in enumerate(block))
        else:
            outside.append((i + 1, unroff(lines[i])))
            i += 1
    return examples, outside


def run(teq, directory, command):
    args = shlex.split(command)[1:]
    if "-C" in args:
        args[args.index("-C") + 1] = directory
    r = subprocess.run([teq, *args], cwd=directory, capture_output=True, check=False,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
    text = r.stdout.decode("utf-8", errors="replace")
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", text).replace("\r", "")
    return [line.rstrip() for line in text.rstrip("\n").split("\n")]


def matches(expected, actual):
    if len(actual) == 1 and len(expected) > 1:
        expected = [" ".join(line.strip() for line in expected)]
    pattern = "\n".join(expected).rstrip()
    pattern = ".*?".join(re.escape(piece) for piece in re.split(r"…|\.\.\.", pattern))
    return re.fullmatch(pattern, "\n".join(actual).rstrip(), re.S) is not None


def check(name, teq, directory, examples, outside):
    faults = []
    for line, command, expected in examples:
        actual = run(teq, directory, command)
        if not matches(expected, actual):
            faults.append(f"{name}:{line}: `{command}` prints\n    " + "\n    ".join(actual) +
                          "\nwhere the example shows\n    " + "\n    ".join(expected))
    for line, text in outside:
        if OUTPUT_LIKE.search(text):
            faults.append(f"{name}:{line}: output of TEQ outside a `$ teq` example: {text}")
        cron = CRON_LINE.match(text)
        if cron and "teq" in text and not cron.group(1).startswith("/"):
            faults.append(f"{name}:{line}: a crontab line that names the program by a bare name, "
                          f"which cron's PATH may not find: {text}")
    if not examples:
        faults.append(f"{name}: no `$ teq` example")
    return faults


def main(teq, mkbbs, sample, readme, manual):
    teq = os.path.abspath(teq)
    with tempfile.TemporaryDirectory() as root:
        faults = []
        for name, path, read in (("readme", readme, readme_examples),
                                 ("manual", manual, manual_examples)):
            # A directory for each: a run there may write CONFIG.DAT back.
            directory = os.path.join(root, name)
            subprocess.run([mkbbs, sample, directory], check=True)
            examples, outside = read(path)
            faults += check(os.path.basename(path), teq, directory, examples, outside)
            print(f"{os.path.basename(path)}: {len(examples)} examples")
    if faults:
        sys.exit("\n".join(faults))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
