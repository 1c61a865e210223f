#!/usr/bin/env python3
"""The drop-ins that the README has a sysop write with `systemctl edit`.

    readme_dropins.py README DIR
        writes each into DIR/UNIT.service.d/readme.conf, a unit directory
        that systemd-analyze reads.

Imported, dropins(README) gives the (unit, text) pairs.
"""
import os
import re
import sys


def dropins(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    # The systemd section's, for the instance main; those of the two BBSes'
    # section are of the same form.
    found = re.findall(r"^    systemctl edit (\S+@main).*\n((?:        .*\n)+)", text, re.M)
    if len(found) != 2:
        sys.exit(f"the README shows {len(found)} drop-ins, not the screen's and the metrics'")
    return [(unit, "".join(line[8:] + "\n" for line in body.splitlines()))
            for unit, body in found]


def main():
    readme, directory = sys.argv[1:]
    for unit, text in dropins(readme):
        os.makedirs(os.path.join(directory, unit + ".service.d"))
        with open(os.path.join(directory, unit + ".service.d", "readme.conf"), "w",
                  encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
