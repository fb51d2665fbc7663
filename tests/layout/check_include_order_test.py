#!/usr/bin/env python3
"""The include-order checker on small trees of its own: what it refuses and
what it lets pass, each case a tree of a few files and the problems the
checker must name (none: it passes).

usage: check_include_order_test.py CHECKER
"""
import os
import subprocess
import sys
import tempfile

OPTIONS = "installer/options/Options.h"

# (label, {path: text}, [substrings of the problem lines]); every tree also
# holds the options header itself and the folders' other headers.
CASES = [
    ("an installer back end reads the options",
     {"installer/install/InstallX.cpp": f'#include "{OPTIONS}"\n'},
     [f'installer/install/InstallX.cpp:1: includes "{OPTIONS}" in installer/install, which takes its settings '
      "from its callers"]),
    ("a catalog reader reads the options",
     {"installer/catalog/Reader.cpp": '#include <string>\n#include "' + OPTIONS + '"\n'},
     [f'installer/catalog/Reader.cpp:2: includes "{OPTIONS}" in installer/catalog']),
    ("a header of the components reads the options",
     {"installer/components/Thing.h": f'#pragma once\n#include "{OPTIONS}"\n'},
     [f'installer/components/Thing.h:2: includes "{OPTIONS}" in installer/components']),
    ("the edges read the options",
     {"installer/driver/D.cpp": f'#include "{OPTIONS}"\n',
      "installer/console/C.cpp": f'#include "{OPTIONS}"\n',
      "installer/web/W.cpp": f'#include "{OPTIONS}"\n',
      "installer/options/O.cpp": f'#include "{OPTIONS}"\n',
      "installer/main.cpp": f'#include "{OPTIONS}"\n'},
     []),
    ("another options header is no read of the options",
     {"installer/install/InstallY.cpp": '#include "installer/options/Other.h"\n'},
     []),
    ("a later folder is refused as before",
     {"installer/sources/S.cpp": '#include "installer/driver/D.h"\n'},
     ['installer/sources/S.cpp:1: includes "installer/driver/D.h" from installer/driver, which comes after '
      "installer/sources"]),
]

BASE = {OPTIONS: "#pragma once\n", "installer/options/Other.h": "#pragma once\n",
        "installer/driver/D.h": "#pragma once\n"}


def run(checker, files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**BASE, **files}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as fh:
                fh.write(text)
        os.makedirs(os.path.join(root, "common"), exist_ok=True)
        done = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()[:-1]


def main(checker):
    failures = 0
    for label, files, want in CASES:
        code, problems = run(checker, files)
        ok = code == (1 if want else 0) and len(problems) == len(want) and all(
            any(w in p for p in problems) for w in want)
        if not ok:
            failures += 1
            print(f"FAIL {label}: exit {code}, problems {problems}, wanted {want}")
        else:
            print(f"ok   {label}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
