#!/usr/bin/env python3
"""Every query that the README and the manual page print, asked of a real
Prometheus that scrapes node_exporter's textfile collector over two BBSes'
metrics, each file written by the README's crontab line for it in "Two
BBSes on one host" (the program, the directories and the files made this
run's; --user the user running this).

    prometheus_queries.py TEQ MKBBS SAMPLE README MANUAL

Debian's prometheus and prometheus-node-exporter run from their binaries,
never as the system services: each on 127.0.0.1 and a free port, the
storage in a scratch directory, both stopped by their process ids at the
end. A query passes when the HTTP API (/api/v1/query) answers it without
an error and with series of both BBSes. The same two files without
--label collide in node_exporter as the README says: its log has the
README's words while its scrape error stays 0.

Exits 77 (skipped) when either program is not installed.
"""
import getpass
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SKIPPED = 77
BBSES = ("one", "two")
# A query as the documents print one: a family of TEQ's, or an aggregation
# over one, on a line of its own in an example block.
QUERY = re.compile(r"^(?:teq_\w+|(?:sum|max|min|avg|count|topk|bottomk)\b.*\bteq_\w+).*$")


def queries(readme, manual):
    found = []
    with open(readme, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("    ") and QUERY.match(line[4:].strip()):
                found.append(line[4:].strip())
    with open(manual, encoding="utf-8") as f:
        text = f.read()
    # In the manual, a line of a .nf block, or the quoted text of a .B or
    # .BR line.
    for line in text.splitlines():
        line = line.replace("\\-", "-").replace("\\&", "")
        for candidate in [line] + re.findall(r'"([^"]*)"', line):
            if QUERY.match(candidate.strip()):
                found.append(candidate.strip())
    return list(dict.fromkeys(found))


def cron_lines(readme):
    """The README's crontab lines that write a labelled metrics file, by
    their label's value, as argument lists after the time fields."""
    lines = {}
    with open(readme, encoding="utf-8") as f:
        for line in f.read().splitlines():
            found = re.match(r"^    (?:\S+\s+){5}(/\S+/teq .*--label bbs=(\w+).*)$", line)
            if found:
                lines[found.group(2)] = shlex.split(found.group(1))
    return lines


def this_run(args, teq, bbs, textfiles):
    """A crontab line's arguments with this run's program, BBS directory,
    textfile directory and user."""
    out = [teq]
    for i, arg in enumerate(args[1:], 1):
        before = args[i - 1]
        if before == "-C":
            arg = bbs
        elif before == "-o":
            arg = os.path.join(textfiles, os.path.basename(arg))
        elif arg.startswith("--user="):
            arg = "--user=" + getpass.getuser()
        out.append(arg)
    return out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return json.loads(r.read().decode())


def ask(port, query):
    """The API's answer to `query`, or its error as an answer."""
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": query})
    try:
        return get(url)
    except urllib.error.HTTPError as e:
        return json.loads(e.read().decode() or "{}") or {"status": "error", "error": str(e)}


def collision(exporter_program, teq, scratch, readme, processes):
    """Two BBSes' files without --label, read by a node_exporter of their
    own: what it logs is what the README quotes."""
    said = "was collected before with the same name and label values"
    with open(readme, encoding="utf-8") as f:
        if said not in " ".join(f.read().split()):
            sys.exit(f"the README does not quote node_exporter's {said!r}")
    unlabelled = os.path.join(scratch, "unlabelled")
    os.makedirs(unlabelled)
    for name in BBSES:
        subprocess.run([teq, "--read-only", "-C", os.path.join(scratch, name),
                        "--format=prometheus", "-o", os.path.join(unlabelled, f"teq-{name}.prom")],
                       check=True)
    port = free_port()
    log = os.path.join(scratch, "unlabelled.log")
    with open(log, "w") as out:
        exporter = subprocess.Popen(
            [exporter_program, "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={unlabelled}",
             f"--web.listen-address=127.0.0.1:{port}"], stdout=out, stderr=out)
    processes.append(exporter)
    metrics = ""
    for _ in range(100):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as r:
                metrics = r.read().decode()
            break
        except OSError:
            time.sleep(0.2)
    time.sleep(0.5)
    logged = open(log).read()
    if said not in logged or "\nnode_textfile_scrape_error 0\n" not in metrics:
        sys.exit(f"two unlabelled files did not collide as the README says:\n{logged[-2000:]}")
    print("two files without --label collide as the README says")


def main(teq, mkbbs, sample, readme, manual):
    exporter_program = shutil.which("prometheus-node-exporter")
    prometheus_program = shutil.which("prometheus")
    if exporter_program is None or prometheus_program is None:
        print("skipped: needs prometheus and prometheus-node-exporter")
        return SKIPPED
    asked = queries(readme, manual)
    if not asked:
        sys.exit("the README and the manual print no query")
    lines = cron_lines(readme)
    if set(lines) != set(BBSES):
        sys.exit(f"the README's crontab lines label {sorted(lines)}, not {list(BBSES)}")
    scratch = tempfile.mkdtemp(prefix="teq-prometheus-")
    processes = []
    try:
        textfiles = os.path.join(scratch, "textfiles")
        os.makedirs(textfiles)
        for name in BBSES:
            bbs = os.path.join(scratch, name)
            subprocess.run([mkbbs, sample, bbs], check=True)
            subprocess.run(this_run(lines[name], teq, bbs, textfiles), check=True)
        if sorted(os.listdir(textfiles)) != [f"teq-{name}.prom" for name in BBSES]:
            sys.exit(f"the crontab lines wrote {sorted(os.listdir(textfiles))}")
        exporter_port, prometheus_port = free_port(), free_port()
        logs = open(os.path.join(scratch, "log"), "w")
        processes.append(subprocess.Popen(
            [exporter_program, "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={textfiles}",
             f"--web.listen-address=127.0.0.1:{exporter_port}"], stdout=logs, stderr=logs))
        config = os.path.join(scratch, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{exporter_port}']\n")
        processes.append(subprocess.Popen(
            [prometheus_program, f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(scratch, 'data')}",
             f"--web.listen-address=127.0.0.1:{prometheus_port}"], stdout=logs, stderr=logs))
        # Until a scrape has brought both BBSes' series in.
        deadline = time.monotonic() + 90
        while True:
            try:
                answer = ask(prometheus_port, "teq_pending_systems")
                if len(answer.get("data", {}).get("result", [])) == len(BBSES):
                    break
            except OSError:
                pass
            if time.monotonic() > deadline or any(p.poll() is not None for p in processes):
                logs.flush()
                sys.exit("no scrape of both BBSes came:\n" +
                         open(os.path.join(scratch, "log")).read()[-3000:])
            time.sleep(0.5)
        # The two files were read cleanly.
        scrape = ask(prometheus_port, "node_textfile_scrape_error")
        faults = []
        if [r["value"][1] for r in scrape["data"]["result"]] != ["0"]:
            faults.append(f"node_textfile_scrape_error: {scrape}")
        for query in asked:
            answer = ask(prometheus_port, query)
            result = answer.get("data", {}).get("result", [])
            bbses = {series["metric"].get("bbs") for series in result}
            ok = answer.get("status") == "success" and bbses == set(BBSES)
            print(f"{'ok  ' if ok else 'FAIL'} {query}: "
                  + (f"{len(result)} series of {sorted(b or '' for b in bbses)}" if ok
                     else json.dumps(answer)[:300]))
            if not ok:
                faults.append(query)
        if faults:
            sys.exit(f"{len(faults)} of {len(asked)} queries failed")
        print(f"{len(asked)} queries answered for both BBSes")
        collision(exporter_program, teq, scratch, readme, processes)
        return 0
    finally:
        for p in processes:
            p.terminate()
        for p in processes:
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
