#!/usr/bin/env python3
"""Installation benchmarks, each run on a fresh system: a private namespace of
tests/nsrun.sh (copy-on-write /etc, /var, /root, /opt; tmpfs /tmp) per run.

install  `cadrelle install bench` of a product of 200 tiny packages (20 components
    of 10) from a local signed APT repository, beside what apt itself takes
    to install the same packages from the same repository once its line and
    key are in place: `apt-get update` and `apt-get install -y` of the 200
    names. Goal: at most 1.25 times apt's wall time.
dry-run  `cadrelle install bench --dry-run` of a catalog of N components (one
    package each, the index alone) over 20,000 installed packages (the
    machine's own and fillers, in a generated dpkg status), for N = 250, 500,
    1,000, 2,000, beside `apt-get update` and `apt-get -s install` of the N
    names. Goals: under 1 s at 2,000 components; growth exponent at most
    1.15 from 250 to 2,000.

The namespaces have no network: apt's fetches from the machine's own Debian
mirrors fail at once (Acquire::Retries 0, for apt and the installer alike)
and apt keeps their lists, as a reachable mirror's "not modified" would.
One more run per size (--profile, on by default) puts timing stand-ins for
apt-get, apt-cache, apt-config, dpkg and dpkg-query first in PATH, so the
installer's own share of its time is told apart from the package tools' it
waits for.

    install_bench.py CADRELLE [--rounds R] [--scenarios install,dry-run] [--packages N]
                     [--components C] [--sizes LIST] [--installed N] [--smoke] [--profile-only]

Prints one JSON line per run, then one line per goal. Exits 1 when a run
fails, 2 on bad usage; a missed goal is reported, not an exit status
(--strict makes it 1). --smoke runs tiny sizes once (apt-get only beside the
installation, the installer only with the timing stand-ins) and judges no
time.
"""
import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NSRUN = os.path.join(ROOT, "tests", "nsrun.sh")
WORLD = os.path.join(HERE, "install_world.py")

TOOLS = ("apt-get", "apt-cache", "apt-config", "dpkg", "dpkg-query")
SHIM_LOG = "/tmp/cadrelle-bench-tools.log"
# One line per call: the tool, its start and end, its CPU, its first arguments.
SHIM_CALLS = "/tmp/cadrelle-bench-calls.log"


def growth_exponent(x, y):
    """Least-squares slope of log(y) over log(x), as bench/measure.h has it."""
    lx = [math.log(v) for v in x]
    ly = [math.log(max(v, 1e-12)) for v in y]
    n = len(lx)
    d = n * sum(v * v for v in lx) - sum(lx) ** 2
    if n < 2 or d == 0:
        return None
    return (n * sum(a * b for a, b in zip(lx, ly)) - sum(lx) * sum(ly)) / d


def at_most(x, limit):
    """x <= limit; an exponent of one size only (None) meets nothing."""
    return x is not None and x <= limit


def rounded(x):
    return None if x is None else round(x, 3)


# ---- inside a fresh namespace

def sh(cmd, **kw):
    return subprocess.run(cmd, shell=isinstance(cmd, str), **kw)


def prepare_system(args):
    # No network here: one attempt per unreachable mirror, for both tools.
    with open("/etc/apt/apt.conf.d/99cadrelle-bench", "w") as f:
        f.write('Acquire::Retries "0";\n')
    if args.status:
        shutil.copyfile(args.status, "/var/lib/dpkg/status")


def install_shims():
    # Each stand-in records the tool's wall time and, through bash's
    # "times", the CPU time of the stand-in shell itself and of the tool and
    # everything it ran: the stand-in is the bench's, not the installer's.
    # Its clock is bash's own $EPOCHREALTIME and its file of "times" stays in
    # the run's private /tmp, so it starts no program of its own.
    d = tempfile.mkdtemp(prefix="shims.", dir="/tmp")
    for tool in TOOLS:
        real = shutil.which(tool)
        path = os.path.join(d, tool)
        with open(path, "w") as f:
            # "times" in this shell, not in a pipeline's subshell: its
            # first line is this shell's own time, its second its children's.
            f.write('#!/bin/bash\ns=$EPOCHREALTIME\n%s "$@"\nrc=$?\ne=$EPOCHREALTIME\n'
                    'times >/tmp/times.$$\n{ read -r o; read -r c; } </tmp/times.$$\n'
                    'echo "%s $s $e $o $c" >>%s\n'
                    'a="$*"; echo "%s $s $e $c ${a:0:100}" >>%s\nexit $rc\n'
                    % (real, tool, SHIM_LOG, tool, SHIM_CALLS))
        os.chmod(path, 0o755)
    return d


def minutes_seconds(text):
    """bash's "0m1.250s" in seconds."""
    m, rest = text.rstrip("s").split("m")
    return int(m) * 60 + float(rest)


def tool_times():
    """Per tool: calls, wall seconds, CPU seconds (the stand-in's shell included)."""
    out = {}
    try:
        with open(SHIM_LOG) as f:
            for line in f:
                tool, start, end, *cpu = line.split()
                t = out.setdefault(tool, [0, 0.0, 0.0])
                t[0] += 1
                t[1] += float(end) - float(start)
                t[2] += sum(minutes_seconds(v) for v in cpu)
    except FileNotFoundError:
        pass
    return out


def tool_calls():
    """Every call of a package tool in order: tool, arguments (cut), start
    offset from the first call, wall and CPU seconds (children's)."""
    calls = []
    try:
        with open(SHIM_CALLS) as f:
            for line in f:
                tool, start, end, cu, cs, *words = line.rstrip("\n").split(" ")
                calls.append([tool, " ".join(words), float(start), round(float(end) - float(start), 3),
                              round(minutes_seconds(cu) + minutes_seconds(cs), 3)])
    except FileNotFoundError:
        pass
    first = calls[0][2] if calls else 0.0
    for c in calls:
        c[2] = round(c[2] - first, 3)
    return calls


def installed_versions(names):
    r = sh(["dpkg-query", "-W", "-f", "${Package} ${Status} ${Version}\n"] + names,
           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    got = {}
    for line in r.stdout.splitlines():
        parts = line.split()
        if len(parts) == 5 and parts[1:4] == ["install", "ok", "installed"]:
            got[parts[0]] = parts[4]
    return got


def timed(cmd, env=None, log=None):
    t0 = time.monotonic()
    before = os.times()
    with open(log or os.devnull, "ab") as out:
        rc = subprocess.run(cmd, shell=True, stdout=out, stderr=subprocess.STDOUT, env=env).returncode
    after = os.times()
    wall = time.monotonic() - t0
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return rc, wall, cpu


def timed_process(argv, env=None, log=None):
    """Like timed(), for one program run without a shell, and also the CPU
    time of that process alone (its threads, none of its children), read
    from /proc while it is a zombie."""
    t0 = time.monotonic()
    before = os.times()
    with open(log or os.devnull, "ab") as out:
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env)
        os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
        with open("/proc/%d/stat" % p.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        own = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        faults = int(fields[7]) + int(fields[9])
        rc = p.wait()
    after = os.times()
    wall = time.monotonic() - t0
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return rc, wall, cpu, own, faults


def round_apt(args, names, line):
    with open("/etc/apt/sources.list.d/cadrelle-bench.list", "w") as f:
        f.write("deb [signed-by=%s] file://%s/bench/repo bookworm main\n" % (args.keyring, args.source))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    log = "/tmp/apt.log"
    rc, up_wall, up_cpu = timed("apt-get update", env, log)
    if rc != 0:
        return dict(line, error="apt-get update ended with status %d" % rc, log=tail(log))
    verb = "-s install" if args.dry_run else "install -y"
    rc, wall, cpu = timed("apt-get %s %s" % (verb, " ".join(names)), env, log)
    line.update(update_s=round(up_wall, 3), job_s=round(wall, 3), wall_s=round(up_wall + wall, 3),
                cpu_s=round(up_cpu + cpu, 3))
    if rc != 0:
        line.update(error="apt-get %s ended with status %d" % (verb, rc), log=tail(log))
    elif not args.dry_run:
        got = installed_versions(names)
        line["installed_after"] = sum(1 for n in names if got.get(n) == "1.0-1")
    else:
        with open(log) as f:
            line["planned"] = sum(1 for l in f if l.startswith("Inst "))
    return line


def round_cadrelle(args, names, line):
    env = dict(os.environ)
    shims = None
    if args.shims:
        shims = install_shims()
        env["PATH"] = shims + ":" + env.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin")
    cmd = [args.cadrelle, "install", "bench", "--source", args.source + "/"] + (["--dry-run"] if args.dry_run else [])
    log = "/tmp/cadrelle.out"
    rc, wall, cpu, own, faults = timed_process(cmd, env, log)
    line.update(wall_s=round(wall, 3), cpu_s=round(cpu, 3), process_cpu_s=round(own, 3), process_faults=faults)
    if shims:
        tools = tool_times()
        spent = sum(t[1] for t in tools.values())
        spent_cpu = sum(t[2] for t in tools.values())
        line.update(tools_s=round(spent, 3), own_s=round(wall - spent, 3), own_cpu_s=round(cpu - spent_cpu, 3),
                    tools={k: {"calls": v[0], "wall_s": round(v[1], 3), "cpu_s": round(v[2], 3)}
                           for k, v in sorted(tools.items())},
                    calls=tool_calls())
    if rc != 0:
        text = tail(log)
        line.update(error="cadrelle ended with status %d" % rc, log=text)
        if "is not available in this build" in text:
            line["unavailable"] = True
    elif not args.dry_run:
        got = installed_versions(names)
        line["installed_after"] = sum(1 for n in names if got.get(n) == "1.0-1")
    else:
        with open(log, errors="replace") as f:
            text = f.read()
        line["planned"] = sum(1 for n in names if n in text)
    return line


def tail(path, lines=25):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except FileNotFoundError:
        return ""


def inside(args):
    prepare_system(args)
    with open(os.path.join(args.source, "packages.txt")) as f:
        names = f.read().split()
    line = {"bench": args.bench, "tool": args.tool, "packages": len(names), "round": args.round}
    if args.components:
        line["components"] = args.components
    if args.status:
        line["installed"] = int(sh(["dpkg-query", "-W", "-f", "x\n"], stdout=subprocess.PIPE,
                                   text=True).stdout.count("x"))
    if args.shims:
        line["profile"] = True
    line = (round_apt if args.tool == "apt-get" else round_cadrelle)(args, names, line)
    print(json.dumps(line), flush=True)
    return 0


# ---- the driver outside

def run_round(args, world, bench, tool, source, rnd, dry_run=False, components=0, profile=False):
    cmd = [NSRUN, sys.executable, os.path.abspath(__file__), "--inside", "--bench", bench, "--tool", tool,
           "--source", source, "--keyring", os.path.join(world, "key", "key.gpg"), "--round", str(rnd),
           args.cadrelle]
    if dry_run:
        cmd += ["--dry-run", "--status", os.path.join(world, "status")]
    if components:
        cmd += ["--components", str(components)]
    if profile:
        cmd.append("--shims")
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
    if r.returncode != 0 or not lines:
        line = {"bench": bench, "tool": tool, "round": rnd, "error": "the round ended with status %d" % r.returncode,
                "log": (r.stdout + r.stderr)[-2000:]}
    else:
        line = json.loads(lines[-1])
    print(json.dumps(line), flush=True)
    return line


def world_source(args, world, name, components, per_component, debs):
    path = os.path.join(world, name)
    cmd = [sys.executable, WORLD, "source", path, "--key", os.path.join(world, "key"),
           "--components", str(components), "--per-component", str(per_component)]
    if debs:
        cmd.append("--debs")
    subprocess.run(cmd, check=True)
    return path


def best(lines, key="wall_s"):
    values = [l[key] for l in lines if key in l and "error" not in l]
    return min(values) if values else None


def goal(name, measured, target, met, **extra):
    line = {"goal": name, "measured": measured, "target": target, "met": met}
    line.update(extra)
    print(json.dumps(line), flush=True)
    return met


def bench_install(args, world):
    per = args.packages // args.components
    source = world_source(args, world, "install", args.components, per, True)
    runs = {"apt-get": [], "cadrelle": []}
    profile = None
    if args.smoke:
        # One run each, the installer's with the timing stand-ins.
        runs["apt-get"].append(run_round(args, world, "install", "apt-get", source, 1, components=args.components))
        profile = run_round(args, world, "install", "cadrelle", source, 0, components=args.components, profile=True)
        runs["cadrelle"].append(profile)
    elif args.profile_only:
        # The profiled run alone, for a look at where a run's time goes.
        profile = run_round(args, world, "install", "cadrelle", source, 0, components=args.components, profile=True)
        ok = "error" not in profile and profile.get("installed_after") == args.packages
        return True, [] if ok else [profile]
    else:
        for rnd in range(1, args.rounds + 1):
            for tool in ("apt-get", "cadrelle"):
                runs[tool].append(run_round(args, world, "install", tool, source, rnd, components=args.components))
        if args.profile:
            profile = run_round(args, world, "install", "cadrelle", source, 0, components=args.components, profile=True)
    failed = [l for ls in runs.values() for l in ls if "error" in l or l.get("installed_after") != args.packages]
    if profile and profile not in failed and ("error" in profile or profile.get("installed_after") != args.packages):
        failed.append(profile)
    if failed:
        return False, failed
    apt, ours = best(runs["apt-get"]), best(runs["cadrelle"])
    ratio = ours / apt
    summary = {"bench": "install-ratio", "packages": args.packages, "cadrelle_s": ours, "apt_s": apt,
               "apt_install_only_s": best(runs["apt-get"], "job_s"), "ratio": round(ratio, 3),
               "median_ratio": round(statistics.median(l["wall_s"] for l in runs["cadrelle"]) /
                                     statistics.median(l["wall_s"] for l in runs["apt-get"]), 3)}
    process_cpu = [l["process_cpu_s"] for l in runs["cadrelle"] + ([profile] if profile else []) if "process_cpu_s" in l]
    if process_cpu:
        summary["process_cpu_s"] = statistics.median(process_cpu)
    if profile:
        summary.update(profile_tools_s=profile.get("tools_s"), profile_own_s=profile.get("own_s"),
                       profile_own_cpu_s=profile.get("own_cpu_s"))
    print(json.dumps(summary), flush=True)
    met = True
    if not args.smoke:
        met = goal("install: at most 1.25x apt-get update + install", round(ratio, 3), 1.25, ratio <= 1.25)
        met &= goal("install: median of interleaved rounds at most 1.15x apt-get update + install",
                    summary["median_ratio"], 1.15, summary["median_ratio"] <= 1.15)
        if profile and "own_cpu_s" in profile:
            met &= goal("install: the installer's own CPU (less the package tools') under 0.2 s",
                        profile["own_cpu_s"], 0.2, profile["own_cpu_s"] < 0.2,
                        process_cpu_s=summary.get("process_cpu_s"))
    return met, []


def bench_dry_run(args, world):
    status = os.path.join(world, "status")
    subprocess.run([sys.executable, WORLD, "status", status, "--installed", str(args.installed)], check=True,
                   stdout=subprocess.DEVNULL)
    per_size = []
    failed = []
    for n in args.sizes:
        source = world_source(args, world, "dry-%d" % n, n, 1, False)
        lines = {"apt-get": [], "cadrelle": []}
        profile = None
        if args.smoke:
            profile = run_round(args, world, "dry-run", "cadrelle", source, 0, True, n, True)
            lines["cadrelle"].append(profile)
        else:
            for rnd in range(1, args.rounds + 1):
                for tool in ("apt-get", "cadrelle"):
                    lines[tool].append(run_round(args, world, "dry-run", tool, source, rnd, True, n))
            if args.profile:
                profile = run_round(args, world, "dry-run", "cadrelle", source, 0, True, n, True)
        bad = [l for ls in lines.values() for l in ls if "error" in l or l.get("planned") != n]
        if profile and profile not in bad and ("error" in profile or profile.get("planned") != n):
            bad.append(profile)
        failed += bad
        if not bad:
            per_size.append((n, best(lines["cadrelle"]), best(lines["apt-get"]), profile))
        shutil.rmtree(source, ignore_errors=True)
    if failed:
        return False, failed
    sizes = [p[0] for p in per_size]
    walls = [p[1] for p in per_size]
    summary = {"bench": "dry-run-growth", "sizes": sizes, "installed": args.installed, "cadrelle_s": walls,
               "apt_s": [p[2] for p in per_size],
               # apt's own simulation of the same names bounds the whole run:
               # this ratio is the measure beside the own share.
               "ratio_to_apt": [rounded(p[1] / p[2]) if p[2] else None for p in per_size],
               "exponent_wall": rounded(growth_exponent(sizes, walls))}
    if all(p[3] for p in per_size):
        own = [p[3]["own_s"] for p in per_size]
        own_cpu = [p[3]["own_cpu_s"] for p in per_size]
        summary.update(own_s=own, own_cpu_s=own_cpu, tools_s=[p[3]["tools_s"] for p in per_size],
                       exponent_own=rounded(growth_exponent(sizes, own)),
                       exponent_own_cpu=rounded(growth_exponent(sizes, own_cpu)))
    print(json.dumps(summary), flush=True)
    if args.smoke:
        return True, []
    met = goal("dry-run: under 1 s at %d components" % sizes[-1], walls[-1], 1.0, walls[-1] < 1.0)
    met &= goal("dry-run: growth exponent at most 1.15", summary["exponent_wall"], 1.15,
                at_most(summary["exponent_wall"], 1.15))
    if "own_s" in summary:
        goal("dry-run: the installer's own time (less the package tools') under 1 s", own[-1], 1.0, own[-1] < 1.0)
        goal("dry-run: growth exponent of the installer's own time", summary["exponent_own"], 1.15,
             at_most(summary["exponent_own"], 1.15))
    return met, []


def outside(args):
    args.cadrelle = os.path.abspath(args.cadrelle)
    if not os.access(args.cadrelle, os.X_OK):
        print("install_bench: no executable %s" % args.cadrelle, file=sys.stderr)
        return 2
    for tool in ("apt-get", "dpkg-deb", "gpg", "unshare"):
        if not shutil.which(tool):
            print("install_bench: %s is missing: nothing to measure" % tool)
            return 77
    if args.smoke:
        args.rounds = 1
        args.packages, args.components = 4, 2
        args.sizes, args.installed = [10, 20], 1000
    world = tempfile.mkdtemp(prefix="cadrelle-install-bench.", dir="/var/tmp")
    os.chmod(world, 0o755)
    try:
        subprocess.run([sys.executable, WORLD, "key", os.path.join(world, "key")], check=True)
        met, failed = True, []
        for scenario, fn in (("install", bench_install), ("dry-run", bench_dry_run)):
            if scenario in args.scenarios:
                m, f = fn(args, world)
                met &= m
                failed += f
    finally:
        shutil.rmtree(world, ignore_errors=True)
    if failed:
        if all(l.get("unavailable") for l in failed):
            print("install_bench: this build cannot install yet: skipped")
            return 77
        print("install_bench: %d run(s) failed" % len(failed), file=sys.stderr)
        return 1
    return 1 if (args.strict and not met) else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("cadrelle", nargs="?")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--scenarios", default="install,dry-run")
    ap.add_argument("--packages", type=int, default=200)
    ap.add_argument("--components", type=int, default=20)
    ap.add_argument("--sizes", default="250,500,1000,2000")
    ap.add_argument("--installed", type=int, default=20000)
    ap.add_argument("--no-profile", dest="profile", action="store_false")
    ap.add_argument("--profile-only", action="store_true", help="install: the profiled run alone, no rounds")
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--strict", action="store_true")
    # one run in its namespace
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--bench", help=argparse.SUPPRESS)
    ap.add_argument("--tool", help=argparse.SUPPRESS)
    ap.add_argument("--source", help=argparse.SUPPRESS)
    ap.add_argument("--keyring", help=argparse.SUPPRESS)
    ap.add_argument("--round", type=int, default=0, help=argparse.SUPPRESS)
    ap.add_argument("--dry-run", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--status", help=argparse.SUPPRESS)
    ap.add_argument("--shims", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.inside:
        return inside(args)
    if not args.cadrelle:
        ap.error("the cadrelle executable is missing")
    try:
        args.sizes = sorted(int(s) for s in args.sizes.split(",") if s)
    except ValueError:
        ap.error("--sizes takes a comma-separated list of numbers")
    if args.rounds < 1 or args.packages < 1 or args.components < 1 or args.packages % args.components \
            or not args.sizes or args.sizes[0] < 1:
        ap.error("rounds, packages and sizes must be positive, packages a multiple of components")
    args.scenarios = set(args.scenarios.split(","))
    return outside(args)


if __name__ == "__main__":
    sys.exit(main())
