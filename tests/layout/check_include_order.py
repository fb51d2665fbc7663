#!/usr/bin/env python3
"""Fails when an #include breaks the order of the source folders.

A folder includes only itself and the folders before it:
    common:    base < system < packages < resolver
    installer: download < options < catalog < components < sources
               < sysconfig < install < (console, web) < driver
Every installer folder may include every common folder; common never
includes installer. The HTTP server, httpd, stands apart: it includes only
itself and common/base, and common includes nothing of it. The web
interface's child, web_ui, includes only itself, httpd, common/base,
common/system and the transport's installer/web, never the backend's run
objects; only installer/driver and the program's entry include it.
ALLOWED lists the known exceptions, file by file.
The options are read at the edges only: installer/options/Options.h is
included from options, console, web and driver (and the entry, main.cpp);
every other folder takes the values it needs from its callers.
It also fails on a cycle of includes between files, and on an include that
names no file of the tree (a bare "Options.h", a path that moved).

usage: check_include_order.py SOURCE_ROOT
"""
import os
import re
import sys

ORDER = {
    "common/base": 0, "common/system": 1, "common/packages": 2, "common/resolver": 3,
    "installer/download": 10, "installer/options": 11, "installer/catalog": 12,
    "installer/components": 13, "installer/sources": 14, "installer/sysconfig": 15,
    "installer/install": 16, "installer/console": 17, "installer/web": 17,
    "installer/driver": 18, "installer": 19,
    # Between base and system: base alone comes before it.
    "httpd": 1,
    # Beside installer/web; its own rule below says what it may include.
    "web_ui": 17,
}
WEB_UI_MAY_INCLUDE = {"web_ui", "httpd", "common/base", "common/system", "installer/web"}
WEB_UI_INCLUDED_BY = {"web_ui", "installer/driver", "installer"}
# (including file, included folder): the selectors work on the catalog; the
# summary and release pages order the answer's versions as packages do.
ALLOWED = {("installer/options/Selectors.cpp", "installer/catalog"),
           ("web_ui/page_summary.cpp", "common/packages"),
           ("web_ui/page_releases.cpp", "common/packages")}
# Generated headers (build directory) and the test and bench trees' own.
GENERATED = {"version.h", "messages/keys.h", "web_ui/web_data.h"}
# The folders that may read Options; the bare "installer" is main.cpp's.
OPTIONS_HEADER = "installer/options/Options.h"
OPTIONS_READERS = {"installer/options", "installer/console", "installer/web", "installer/driver", "installer"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    return os.path.dirname(path)


def main(root):
    files = []
    for top in ("common", "httpd", "installer", "web_ui"):
        for d, _, names in os.walk(os.path.join(root, top)):
            for n in names:
                if n.endswith((".h", ".cpp")):
                    files.append(os.path.relpath(os.path.join(d, n), root))
    files.sort()
    known = set(files)
    problems = []
    graph = {}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8") as fh:
            text = fh.read()
        src = folder_of(f)
        graph[f] = []
        for m in INCLUDE.finditer(text):
            inc = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            if inc in GENERATED:
                continue
            if inc not in known:
                problems.append(f"{f}:{line}: includes \"{inc}\", which is no file of the tree "
                                "(spell includes from the repository root)")
                continue
            graph[f].append(inc)
            dst = folder_of(inc)
            if src not in ORDER or dst not in ORDER:
                problems.append(f"{f}:{line}: folder {src if src not in ORDER else dst} has no place in the order")
                continue
            later = ORDER[dst] > ORDER[src] or (ORDER[dst] == ORDER[src] and dst != src)
            if src.startswith("common") and dst.startswith("installer"):
                later = True
            if src.startswith("common") and dst == "httpd":
                later = True
            if src == "web_ui":
                later = dst not in WEB_UI_MAY_INCLUDE
            elif dst == "web_ui":
                later = src not in WEB_UI_INCLUDED_BY
            if later and (f, dst) not in ALLOWED:
                problems.append(f"{f}:{line}: includes \"{inc}\" from {dst}, which comes after {src}")
            elif inc == OPTIONS_HEADER and src not in OPTIONS_READERS:
                problems.append(f"{f}:{line}: includes \"{inc}\" in {src}, which takes its settings from its "
                                "callers (only options, console, web, driver and main.cpp read the options)")
    # Cycles between classes: a header and its source are one node, so
    # Log.cpp including Messages.h and Messages.cpp including Log.h is a
    # cycle although no file includes itself. Within one folder that is a
    # matter of the folder's design; across folders it is an error.
    modules = {}
    for f, incs in graph.items():
        modules.setdefault(os.path.splitext(f)[0], set()).update(
            os.path.splitext(i)[0] for i in incs if os.path.splitext(i)[0] != os.path.splitext(f)[0])
    index, low, on, stack, counter = {}, {}, set(), [], [0]

    def strong(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in modules.get(v, ()):
            if w not in index:
                strong(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len({folder_of(c) for c in comp}) > 1:
                problems.append("cycle between folders: " + ", ".join(sorted(comp)))

    sys.setrecursionlimit(10000)
    for m in sorted(modules):
        if m not in index:
            strong(m)
    # Include cycles between files.
    state = {}

    def visit(node, stack):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                cyc = stack[stack.index(nxt):] + [nxt]
                problems.append("include cycle: " + " -> ".join(cyc))
            elif nxt not in state:
                visit(nxt, stack)
        stack.pop()
        state[node] = 2

    for f in files:
        if f not in state:
            visit(f, [])
    for p in problems:
        print(p)
    print(f"{len(files)} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
