#!/usr/bin/env python3
"""The component selection page in headless Chromium: how long the tree
script takes to make a page of 500 and 2,000 components ready, beside the
same browser loading a static page of the same elements, and how long a
group-level "install all" over every component takes.

    bench/web_tree_bench.sh [--smoke] [--rounds N] [BUILD_DIR]

(the .sh wrapper runs this inside tests/nsrun.sh). The web server child's
host (tests/webserver_host) serves /select_components.html from the stand-in
backend (tests/servers/web_stub_backend.py) answering a generated tree: one
product that can uninstall (drop-down menus, the heaviest kind), one group
holding every component in subgroups of 50, every tenth subgroup a radio
group of 5; half the components installed.

Per round and size, interleaved: page-ready time, from navigation start to
the script's "cd-tree-ready" mark (script_ms: the part from
DOMContentLoaded, the tree script's own work); the static page (file://, the same number
of items with a check box, a name and a hidden field, no script) to its
DOMContentLoaded end; and the top group's install() with the layout it
causes. One JSON line per measurement ("web-tree"), then per size the
medians, the ratio to the static page and the goal ("web-tree-summary":
ready under 1 s at 2,000 components), with the load average. Exit status 0
(the goal is reported, not enforced).
"""
import argparse
import json
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "blackbox"))
from webui_lib import SECRET, WORK, Backend, Browser, Child, login_by_secret, make_cert  # noqa: E402

GOAL_MS = 1000.0
GOAL_SIZE = 2000


def component(i):
    installed = "true" if i % 2 == 0 else "false"
    return ('<component id="c%d" description="Component number %d" action="%s" installed="%s" '
            'uninstall_support="true" markedForInstall="false" markedForRemove="false"/>' % (
                i, i, "up2date" if i % 2 == 0 else "install", installed))


def tree(size):
    parts = ['<cadrelle status="ok"><products><product id="bench" name="Bench" uninstall_support="true">'
             '<components><group name="all" description="Everything">']
    i = 0
    sub = 0
    while i < size:
        if sub % 10 == 9:
            n = min(5, size - i)
            parts.append('<alternative_components name="r%d" description="Choice %d" selected="true">' % (sub, sub))
            parts += [component(i + k) for k in range(n)]
            parts.append('</alternative_components>')
        else:
            n = min(50, size - i)
            parts.append('<group name="g%d" description="Group %d">' % (sub, sub))
            parts += [component(i + k) for k in range(n)]
            parts.append('</group>')
        i += n
        sub += 1
    parts.append('</group></components></product></products></cadrelle>')
    return "".join(parts)


def static_page(size):
    path = os.path.join(WORK, "static-%d.html" % size)
    rows = "".join('<li><label><input type="checkbox" class="chbox"/><span class="component-name">Component number '
                   '%d</span></label><input type="hidden" name="bench_c%d" value="leave"/></li>\n' % (i, i)
                   for i in range(size))
    with open(path, "w") as f:
        f.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>static</title></head><body>"
                "<ul>%s</ul></body></html>" % rows)
    return "file://" + path


def measure(b, backend, size):
    backend.answer("get_components_list", tree(size))
    d = b.get("/select_components.html")
    b.wait(lambda d: d.execute_script("return window.Cd && Cd.ready === true"), timeout=300)
    ready = d.execute_script("return performance.getEntriesByName('cd-tree-ready')[0].startTime")
    script = ready - d.execute_script("return performance.getEntriesByType('navigation')[0].domContentLoadedEventStart")
    fields = d.execute_script("return document.getElementsByName('bench_components')[0].value.split(' ').length")
    assert fields == size, "the page lists %d components, not %d" % (fields, size)
    install_all = d.execute_script(
        "var g = Cd.productObjects['bench'].groups[0]; var t0 = performance.now(); g.install();"
        "document.body.offsetHeight; return performance.now() - t0;")
    installed = d.execute_script("return document.querySelectorAll('input[type=hidden][value=install]').length")
    assert installed >= size * 9 // 10, "install all marked only %d of %d" % (installed, size)
    d.get(static_page(size))
    static = d.execute_script("return performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd")
    return ready, static, install_all, script


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--smoke", action="store_true")
    args = ap.parse_args()
    sizes = [50] if args.smoke else [500, 2000]
    rounds = 1 if args.smoke else args.rounds
    backend = Backend()
    child = Child(make_cert(), env={"WEB_SECRET": SECRET})
    results = {s: [] for s in sizes}
    try:
        session = login_by_secret("/select_components.html")
        with Browser() as b:
            b.use_session(session)
            measure(b, backend, sizes[0])  # warm-up: caches, the browser's first page
            for r in range(rounds):
                for size in sizes:
                    ready, static, install_all, script = measure(b, backend, size)
                    results[size].append((ready, static, install_all, script))
                    print(json.dumps({"bench": "web-tree", "components": size, "round": r + 1,
                                      "ready_ms": round(ready, 1), "script_ms": round(script, 1),
                                      "static_ms": round(static, 1), "install_all_ms": round(install_all, 1),
                                      "loadavg": os.getloadavg()[0]}), flush=True)
    finally:
        child.stop()
        backend.stop()
    for size in sizes:
        ready = statistics.median(x[0] for x in results[size])
        static = statistics.median(x[1] for x in results[size])
        install_all = statistics.median(x[2] for x in results[size])
        script = statistics.median(x[3] for x in results[size])
        line = {"bench": "web-tree-summary", "components": size, "rounds": rounds, "ready_ms": round(ready, 1),
                "script_ms": round(script, 1), "static_ms": round(static, 1), "ready_ratio": round(ready / static, 2) if static else None,
                "install_all_ms": round(install_all, 1), "loadavg": os.getloadavg()[0]}
        if size == GOAL_SIZE:
            line["goal_ready_under_ms"] = GOAL_MS
            line["goal_met"] = ready < GOAL_MS
        print(json.dumps(line), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
