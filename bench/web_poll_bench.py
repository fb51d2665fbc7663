#!/usr/bin/env python3
"""The backend's CPU share while browsers poll the progress page (P1).

    tests/nsrun.sh python3 bench/web_poll_bench.py [--rounds N] [--browsers N] [CADRELLE]

CADRELLE is the installer (default: build/cadrelle, a Release build for
figures). Each installation is Orvik 18.1, installation type "Recommended"
(five packages and the sample patch), from the sample source with real
apt-get and dpkg, on a machine made fresh before it (the namespace's own
package database). It is started over the backend's socket as the pages
would start it; the bench itself asks get_progress_delta every 2 s to see the
end.

Per round two installations, in alternating order:
- "quiet": nobody else asks the backend anything;
- "polled": N headless Chromium browsers (one session: one login at a time)
  show /install_progress.html, each polling /percentage.html once a second.

Measured from the installation's start to its end: the wall time, and the
seconds on a CPU of the backend process (all its threads) and of the web
server child, from /proc/PID/stat (package tools not counted). One JSON line
per installation ("bench": "web-poll") and one with the medians and the
ratio polled/quiet of the backend's CPU seconds ("web-poll-summary"), each
with the load average. The goal, reported and not enforced: the polling
costs the backend under 5% of one CPU.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
from httpd_lib import wait_for  # noqa: E402
from webui_lib import SECRET, Browser, fetch, port_open, stand_in_apt  # noqa: E402

CLIENT = os.path.join(ROOT, "tests", "servers", "web_backend_client.py")
SAMPLE = os.path.join(ROOT, "examples", "sample-source") + "/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'
PACKAGES = ["orvik-core", "orvik-dns", "orvik-mail", "orvik-panel", "orvik-web"]
TICKS = os.sysconf("SC_CLK_TCK")


def send(text):
    r = subprocess.run([sys.executable, CLIENT, "--timeout", "300", text], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("no answer to %r: %s" % (text[:80], r.stderr))
    return ET.fromstring(r.stdout)


def request(command, inner="", **attrs):
    attributes = "".join(' %s="%s"' % kv for kv in attrs.items())
    return send('%s\n<request><command value="%s"%s/>%s</request>' % (DECL, command, attributes, inner))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            found += [int(p) for p in f.read().split()]
    return found


def fresh_machine():
    stand_in_apt()
    for p in PACKAGES:
        subprocess.run(["dpkg", "--purge", p], capture_output=True)
    subprocess.run(["rm", "-rf", "/usr/local/orp"])


def start_installation():
    request("get_releases_list", session_id="benchbenchbenchbenchbenc")
    request("product_selection", '<products><product id="orvik" release_id="orvik-18.1"/></products>')
    request("installation_type_selection",
            '<products><product id="orvik" release_id="orvik-18.1" installation_type="Recommended"/></products>')
    for _ in range(10):
        page = request("get_current_page").find("page").get("id")
        if page == "installation":
            return
        if page == "params":
            request("get_components_settings")
            request("set_component_params", '<products><product id="orvik"><settings/></product></products>')
        elif page == "examine":
            request("get_pre_examine")
            request("set_pre_examine", '<examine ignore="true"/>')
        else:
            raise RuntimeError("the installation did not start: page " + page)
    raise RuntimeError("the installation did not start")


def installation_over():
    # get_progress_delta: only it reports the final state (once the last
    # lines have been handed out); the lines it takes from the browsers'
    # polls do not change the work of answering them.
    a = request("get_progress_delta")
    states = {p.get("status") for p in a.iter("progress")}
    return a.get("status") == "ok" and bool(states) and states <= {"completed", "failed"}, states


def run_one(cadrelle, mode, browsers):
    fresh_machine()
    env = dict(os.environ, WEB_SECRET=SECRET)
    log = open(os.environ.get("WEB_POLL_LOG", "/tmp/web-poll-bench.log"), "ab")
    proc = subprocess.Popen([cadrelle, "--web-interface", "--disable-browser", "--source", SAMPLE], env=env,
                            stdout=log, stderr=subprocess.STDOUT)
    opened = []
    try:
        if not wait_for(port_open, timeout=120):
            raise RuntimeError("web mode did not listen")
        cookie = fetch("/summary.html?secret=" + SECRET).cookie
        if mode == "polled":
            for _ in range(browsers):
                b = Browser()
                opened.append(b)
                b.get("/css/style.css").add_cookie({"name": "sessionID", "value": cookie, "secure": True,
                                                    "httpOnly": True})
        child = children(proc.pid)[0]
        start_installation()
        t0, b0, c0 = time.monotonic(), cpu_seconds(proc.pid), cpu_seconds(child)
        for b in opened:
            b.driver.get(b.url("/install_progress.html"))
        states = set()
        while time.monotonic() - t0 < 900:
            over, states = installation_over()
            if over:
                break
            time.sleep(2)
        wall, backend, web = time.monotonic() - t0, cpu_seconds(proc.pid) - b0, cpu_seconds(child) - c0
        polls = sum(b.driver.execute_script("return performance.getEntriesByType('resource').filter("
                                            "function (e) { return e.name.indexOf('percentage.html') >= 0; }).length")
                    for b in opened)
        return {"bench": "web-poll", "mode": mode, "browsers": len(opened), "states": sorted(states),
                "wall_s": round(wall, 3), "backend_cpu_s": round(backend, 3), "child_cpu_s": round(web, 3),
                "backend_share": round(backend / wall, 4), "polls": polls, "load": os.getloadavg()[0]}
    finally:
        for b in opened:
            b.close()
        subprocess.run([sys.executable, CLIENT, "--timeout", "30", "--command", "exit"], capture_output=True)
        try:
            proc.wait(120)
        except subprocess.TimeoutExpired:
            proc.kill()
        log.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("cadrelle", nargs="?", default=os.path.join(ROOT, "build", "cadrelle"))
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--browsers", type=int, default=3)
    args = p.parse_args()
    results = {"quiet": [], "polled": []}
    for r in range(args.rounds):
        for mode in (("quiet", "polled") if r % 2 == 0 else ("polled", "quiet")):
            line = run_one(args.cadrelle, mode, args.browsers)
            print(json.dumps(line), flush=True)
            results[mode].append(line)
    med = {m: {k: statistics.median(x[k] for x in results[m]) for k in ("wall_s", "backend_cpu_s", "child_cpu_s",
                                                                         "backend_share")} for m in results}
    extra = med["polled"]["backend_cpu_s"] - med["quiet"]["backend_cpu_s"]
    print(json.dumps({"bench": "web-poll-summary", "browsers": args.browsers, "rounds": args.rounds,
                      "quiet": med["quiet"], "polled": med["polled"],
                      "backend_cpu_ratio": round(med["polled"]["backend_cpu_s"] / max(med["quiet"]["backend_cpu_s"],
                                                                                       1e-9), 3),
                      "polling_share_of_one_cpu": round(extra / med["polled"]["wall_s"], 4),
                      "goal_under_5_percent": extra / med["polled"]["wall_s"] < 0.05, "load": os.getloadavg()[0]}))


if __name__ == "__main__":
    main()
