#!/usr/bin/env python3
"""TEQ's JSON and metrics, checked by the tools that consume them.

    consumers_check.py schema TEQ MKBBS SAMPLE SCHEMA
        validates --json of each directory below against the JSON Schema,
        with python3-jsonschema, and checks that broken documents are refused;
    consumers_check.py promtool TEQ MKBBS SAMPLE RULES RULES_TEST
        lints --format=prometheus (with --label) of each directory with
        `promtool check metrics`, checks the rules and runs their tests.

The directories: the sample; the sample with its system list and
CONTACT.NET unreadable, without CALLOUT.NET (every system uncalled) and
without DEAD.NET; names with code page 437's control and high bytes.
"""
import json
import os
import subprocess
import sys
import tempfile


def directories(mkbbs, sample, root):
    with open(sample, encoding="utf-8") as f:
        base = f.read()
    variants = {
        "sample": base,
        "unread": base + "readonly DATA/CONTACT.NET\nreadonly DATA/BBSDATA.IND\n",
        "uncalled": "\n".join(
            line for line in base.splitlines()
            if "CALLOUT.NET" not in line and "DEAD.NET" not in line) + "\n",
        "names": base.replace('name="Night Owl Exchange"',
                              'name="Caf\\x82 \\x01|\\x1b[2J\\x7f\\xdb\\\\\\"q\\""'),
    }
    made = []
    for name, text in variants.items():
        desc = os.path.join(root, name + ".txt")
        with open(desc, "w", encoding="utf-8") as f:
            f.write(text)
        d = os.path.join(root, name)
        subprocess.run([mkbbs, desc, d], check=True)
        made.append(d)
    return made


def run(teq, d, *args):
    # Without --read-only, so that a file without write permission stays
    # unread even for root; a file that did not open is no failure.
    r = subprocess.run([teq, "-C", d, *args], capture_output=True, check=False)
    if r.returncode != 0:
        sys.exit(f"teq {' '.join(args)} in {d}: status {r.returncode}: {r.stderr!r}")
    return r.stdout


def check_schema(teq, mkbbs, sample, schema_path):
    import jsonschema
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    with tempfile.TemporaryDirectory() as root:
        docs = []
        for d in directories(mkbbs, sample, root):
            doc = json.loads(run(teq, d, "--json"))
            errors = list(validator.iter_errors(doc))
            if errors:
                sys.exit(f"{d}: the schema refuses TEQ's JSON: {errors[0].message}")
            docs.append(doc)
        if not any(not d["complete"] for d in docs) or not any(d["uncalled"] for d in docs):
            sys.exit("the directories give no unread file or no uncalled system")
    good = docs[0]
    broken = [
        {k: v for k, v in good.items() if k != "complete"},
        dict(good, pending_bytes="54808"),
        dict(good, dead_bytes=-1),
        dict(good, systems=[dict(good["systems"][0], system=65536)]),
        dict(good, systems=[dict(good["systems"][0], name=3)]),
        dict(good, uncalled=[{"system": 7, "bytes": 800}]),
        dict(good, unread=[{"file": "/bbs/CONTACT.NET"}]),
        dict(good, complete="false"),
    ]
    for doc in broken:
        if validator.is_valid(doc):
            sys.exit(f"the schema takes a broken document: {json.dumps(doc)[:200]}")
    # Keys added later are allowed.
    if not validator.is_valid(dict(good, later_key=1)):
        sys.exit("the schema refuses a key added later")
    print(f"jsonschema: {len(docs)} documents valid, {len(broken)} broken ones refused")


def check_promtool(teq, mkbbs, sample, rules, rules_test):
    with tempfile.TemporaryDirectory() as root:
        for d in directories(mkbbs, sample, root):
            for labels in ([], ["--label", "bbs=main", "--label=network=Fido\u00e9"]):
                metrics = run(teq, d, "--format=prometheus", *labels)
                r = subprocess.run(["promtool", "check", "metrics"], input=metrics,
                                   capture_output=True, check=False)
                if r.returncode != 0 or r.stdout or r.stderr:
                    sys.exit(f"promtool check metrics faults {d} {labels}: "
                             f"{(r.stdout + r.stderr).decode()}")
    subprocess.run(["promtool", "check", "rules", rules], check=True)
    subprocess.run(["promtool", "test", "rules", os.path.basename(rules_test)], check=True,
                   cwd=os.path.dirname(os.path.abspath(rules_test)))
    print("promtool: the metrics lint clean; the rules check and pass their tests")


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "schema":
        check_schema(*sys.argv[2:])
    elif len(sys.argv) == 7 and sys.argv[1] == "promtool":
        check_promtool(*sys.argv[2:])
    else:
        sys.exit(__doc__)
