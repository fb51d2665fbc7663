#!/usr/bin/env python3
"""Runs the B3 jobs through the machine's own resolvers, on the same index
and installed set as index_bench, and prints one JSON line per job and tool:

  B3-apt      `apt-get -s install JOB` (simulation only: nothing is locked,
              installed or downloaded). apt keeps its binary cache of the
              lists in CACHE/apt (built by an unmeasured first run), never in
              /var/cache/apt. Recommends are off, as the converted records
              carry only Depends and Pre-Depends.
  B3-libsolv  libsolv's `testsolv` on a testcase written here: the installed
              set (the installed stanzas of the dpkg status file) and the
              index (the `apt-cache dumpavail` text), each turned into a solv
              file by `deb2solv -r`; Debian semantics, recommends ignored.

Each run is a child of its own (peak RSS from wait4); the best of --repeat
runs by wall time counts. Fields: wall_s, cpu_s, peak_rss_kb, solve_s,
plan_install, plan_upgrade, plan_remove, plan_size; an "error" when the tool
found no solution or failed. solve_s is libsolv's own "solver_solve took"
figure (rules and solving, without reading the solv files); for apt it is
the job's time less the time of `apt-get -s install` with no package (opening
the cache and checking the installed set), best of the runs. A line
"B3-apt-baseline" gives that baseline; no_binary_cache_wall_s is the same
run once without a kept binary cache (apt as a machine configures it whose
Dir::Cache::pkgcache is "": the cache is built from the lists every time).

With --plans, each job's plan goes to DIR/<tool>-<job>.plan as
"install|upgrade|remove NAME" lines, for the comparison with index_bench's
plans. A tool that is missing gives one line with an "error" and no more.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

DEFAULT_JOBS = "hello;apache2;postfix dovecot-imapd;default-mysql-server php;texlive-full"


def which(name):
    for d in os.environ.get("PATH", "").split(os.pathsep):
        p = os.path.join(d, name)
        if os.access(p, os.X_OK):
            return p
    return None


def run(argv, stdin_path=None, env=None):
    """Runs argv in a child; returns (status, stdout text, wall, cpu, peak RSS KB)."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        t0 = time.monotonic()
        proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        out = proc.stdout.read()
        _, status, ru = os.wait4(proc.pid, 0)
        wall = time.monotonic() - t0
        proc.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdin_path:
            stdin.close()
    return proc.returncode, out.decode("utf-8", "replace"), wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss


def best_of(repeat, fn):
    best = None
    for _ in range(repeat):
        r = fn()
        if best is None or r["wall_s"] < best["wall_s"]:
            best = r
        if "error" in r:
            break
    return best


def label_file(label):
    return re.sub(r"[ /]", "+", label)


def write_plan(path, plan):
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "w") as f:
        for kind, name in plan:
            f.write("%s %s\n" % (kind, name))
    os.replace(tmp, path)


def plan_fields(plan):
    counts = {"install": 0, "upgrade": 0, "remove": 0}
    for kind, _ in plan:
        counts[kind] += 1
    return {"plan_install": counts["install"], "plan_upgrade": counts["upgrade"],
            "plan_remove": counts["remove"], "plan_size": len(plan)}


def rounded(d):
    return {k: (round(v, 6) if isinstance(v, float) else v) for k, v in d.items()}


# ---------------------------------------------------------------- apt

def apt_argv(cache_dir, packages, keep_cache=True):
    argv = ["apt-get", "-s", "-o", "Debug::NoLocking=1", "-o", "APT::Install-Recommends=false"]
    if keep_cache:
        argv += ["-o", "Dir::Cache::pkgcache=%s/pkgcache.bin" % cache_dir,
                 "-o", "Dir::Cache::srcpkgcache=%s/srcpkgcache.bin" % cache_dir]
    else:
        argv += ["-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache="]
    return argv + ["install"] + packages


def apt_plan(text):
    plan = []
    for line in text.splitlines():
        m = re.match(r"^(Inst|Remv) (\S+)( \[)?", line)
        if not m:
            continue
        name = m.group(2).split(":", 1)[0]
        if m.group(1) == "Remv":
            plan.append(("remove", name))
        else:
            plan.append(("upgrade" if m.group(3) else "install", name))
    return plan


def apt_once(cache_dir, packages, env, keep_cache=True):
    rc, out, wall, cpu, rss = run(apt_argv(cache_dir, packages, keep_cache), env=env)
    r = {"wall_s": wall, "cpu_s": cpu, "peak_rss_kb": rss}
    if rc != 0:
        err = [l for l in out.splitlines() if l.startswith("E:")]
        r["error"] = (err[0] if err else "apt-get status %d" % rc)[:200]
        return r
    r["plan"] = apt_plan(out)
    return r


def machine_keeps_binary_cache(env):
    """Whether this machine's apt configuration keeps a binary cache
    (Dir::Cache::pkgcache not set to the empty text)."""
    try:
        out = subprocess.run(["apt-config", "dump", "Dir::Cache::pkgcache"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, universal_newlines=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return True
    for l in out.splitlines():
        if l.startswith("Dir::Cache::pkgcache "):
            return l.split(" ", 1)[1].strip().rstrip(";") != '""'
    return True


def run_apt(args, jobs, env):
    if not which("apt-get"):
        print(json.dumps({"scenario": "B3-apt", "error": "no apt-get"}))
        return
    cache_dir = os.path.join(args.cache, "apt")
    os.makedirs(cache_dir, exist_ok=True)
    apt_once(cache_dir, [], env)  # builds the binary cache when the lists changed; not measured
    base = best_of(args.repeat, lambda: apt_once(cache_dir, [], env))
    cold = apt_once(cache_dir, [], env, keep_cache=False)
    line = {"scenario": "B3-apt-baseline", "tool": "apt-get -s install", "wall_s": base["wall_s"],
            "cpu_s": base["cpu_s"], "peak_rss_kb": base["peak_rss_kb"], "no_binary_cache_wall_s": cold["wall_s"],
            "no_binary_cache_cpu_s": cold["cpu_s"], "machine_keeps_binary_cache": machine_keeps_binary_cache(env)}
    print(json.dumps(rounded(line)), flush=True)
    for job in jobs:
        r = best_of(args.repeat, lambda: apt_once(cache_dir, job.split(), env))
        line = {"scenario": "B3-apt", "tool": "apt-get -s", "job": job, "wall_s": r["wall_s"], "cpu_s": r["cpu_s"],
                "peak_rss_kb": r["peak_rss_kb"]}
        if "error" in r:
            line["error"] = r["error"]
        else:
            line["solve_s"] = max(r["wall_s"] - base["wall_s"], 0.0)
            line["no_binary_cache_wall_s"] = apt_once(cache_dir, job.split(), env, keep_cache=False)["wall_s"]
            line.update(plan_fields(r["plan"]))
            if args.plans:
                write_plan(os.path.join(args.plans, "apt-%s.plan" % label_file(job)), r["plan"])
        print(json.dumps(rounded(line)), flush=True)


# ---------------------------------------------------------------- libsolv

def installed_stanzas(status_path, out_path):
    """The stanzas of the dpkg status file whose package is installed."""
    kept = []
    with open(status_path, encoding="utf-8", errors="replace") as f:
        blocks = re.split(r"\n\s*\n", f.read())
    for block in blocks:
        m = re.search(r"^Status:[ \t]*(.*)$", block, re.M)
        words = m.group(1).split() if m else []
        if len(words) == 3 and words[2] in ("installed", "triggers-pending", "triggers-awaited"):
            kept.append(block.strip("\n"))
    tmp = "%s.tmp.%d" % (out_path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n\n".join(kept) + "\n")
    os.replace(tmp, out_path)


def newer(target, *sources):
    return not os.path.exists(target) or any(os.path.getmtime(s) > os.path.getmtime(target) for s in sources)


def solv_file(src, dst):
    if not newer(dst, src):
        return True
    tmp = "%s.tmp.%d" % (dst, os.getpid())
    with open(src, "rb") as i, open(tmp, "wb") as o:
        rc = subprocess.run(["deb2solv", "-r"], stdin=i, stdout=o).returncode
    if rc != 0:
        os.remove(tmp)
        return False
    os.replace(tmp, dst)
    return True


def package_names(paths):
    """The package names of the given files (read line by line: this process
    stays small, for its size is the floor of every child's peak RSS)."""
    names = set()
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("Package:"):
                    names.add(sys.intern(line[8:].strip()))
    return names


def name_of(nevra, names):
    """The name in libsolv's "name-version.arch": the longest known name
    followed by '-' and a digit (Debian versions begin with one)."""
    base = nevra.rsplit(".", 1)[0] if "." in nevra else nevra
    best = None
    for i, c in enumerate(base):
        if c == "-" and i + 1 < len(base) and base[i + 1].isdigit() and base[:i] in names:
            best = base[:i]
    return best or base


def libsolv_once(testcase, names):
    rc, out, wall, cpu, rss = run(["testsolv", "-v", "-r", testcase])
    r = {"wall_s": wall, "cpu_s": cpu, "peak_rss_kb": rss}
    m = re.search(r"^solver_solve took (\d+) ms", out, re.M)
    if m:
        r["solve_s"] = int(m.group(1)) / 1000.0
    plan, problems = [], 0
    for line in out.splitlines():
        m = re.match(r"^(install|upgrade|erase|downgrade|reinstall) (\S+)@\S+( \S+)?$", line)
        if m:
            kind = {"erase": "remove", "downgrade": "upgrade", "reinstall": "upgrade"}.get(m.group(1), m.group(1))
            plan.append((kind, name_of(m.group(2), names)))
        elif line.startswith("problem "):
            problems += 1
    if rc != 0:
        r["error"] = "testsolv status %d" % rc
    elif problems:
        r["error"] = "%d problems" % problems
    r["plan"] = plan
    return r


def run_libsolv(args, jobs):
    if not which("testsolv") or not which("deb2solv"):
        print(json.dumps({"scenario": "B3-libsolv", "error": "no testsolv/deb2solv (libsolv-tools)"}))
        return
    d = os.path.join(args.cache, "libsolv")
    os.makedirs(d, exist_ok=True)
    status = os.path.join(d, "status.installed")
    if newer(status, args.status):
        installed_stanzas(args.status, status)
    if not solv_file(status, os.path.join(d, "system.solv")) or not solv_file(args.dumpavail,
                                                                             os.path.join(d, "index.solv")):
        print(json.dumps({"scenario": "B3-libsolv", "error": "deb2solv failed"}))
        return
    names = package_names([args.dumpavail, status])
    for job in jobs:
        testcase = os.path.join(d, "job-%s.t" % label_file(job))
        lines = ["repo system 0 solv system.solv", "repo available 0 solv index.solv",
                 "system %s deb system" % args.arch, "solverflags ignorerecommended"]
        lines += ["job install name %s" % p for p in job.split()]
        with open(testcase + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(testcase + ".tmp", testcase)
        r = best_of(args.repeat, lambda: libsolv_once(testcase, names))
        line = {"scenario": "B3-libsolv", "tool": "testsolv", "job": job, "wall_s": r["wall_s"], "cpu_s": r["cpu_s"],
                "peak_rss_kb": r["peak_rss_kb"]}
        if "solve_s" in r:
            line["solve_s"] = r["solve_s"]
        if "error" in r:
            line["error"] = r["error"]
        else:
            line.update(plan_fields(r["plan"]))
            if args.plans:
                write_plan(os.path.join(args.plans, "libsolv-%s.plan" % label_file(job)), r["plan"])
        print(json.dumps(rounded(line)), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cache", required=True, help="directory for apt's binary cache and the testcase files")
    ap.add_argument("--dumpavail", required=True, help="the saved `apt-cache dumpavail` text")
    ap.add_argument("--status", default="/var/lib/dpkg/status")
    ap.add_argument("--jobs", default=DEFAULT_JOBS, help="jobs separated by ';', packages by blanks")
    ap.add_argument("--arch", default="amd64")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--plans", help="directory for the plans")
    ap.add_argument("--tools", default="apt,libsolv")
    args = ap.parse_args()
    jobs = [j.strip() for j in args.jobs.split(";") if j.strip()]
    if not os.path.exists(args.dumpavail) or not os.path.exists(args.status):
        print(json.dumps({"scenario": "B3-tools", "error": "no index text or no dpkg status"}))
        return 0
    if args.plans:
        os.makedirs(args.plans, exist_ok=True)
    env = dict(os.environ, LC_ALL="C")
    tools = args.tools.split(",")
    if "libsolv" in tools:
        run_libsolv(args, jobs)
    if "apt" in tools:
        run_apt(args, jobs, env)
    return 0


if __name__ == "__main__":
    sys.exit(main())
