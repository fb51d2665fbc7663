#!/usr/bin/env python3
"""Prints the benchmark results of one run side by side, with the ratios
beside the goals: index_bench's JSON lines (B1 to B4), libsolv's load of the
index and the B3 jobs through apt-get -s and testsolv (compare_tools.py).

  report_benchmarks.py --results results.jsonl [--libsolv-load libsolv.json]
                       [--tools tools.jsonl] [--plans DIR]

Ratios are ours / theirs; a goal line ends in "met" or "MISSED". Missing
inputs leave their part out.
"""
import argparse
import json
import math
import os
import re


def read_lines(path):
    if not path or not os.path.exists(path):
        return []
    rows = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                try:
                    rows.append(json.loads(line))
                except ValueError:
                    pass
    return rows


def goal(name, value, target, ok):
    print("  %-58s %-10s goal %-8s %s" % (name, value, target, "met" if ok else "MISSED"))


def slope(xs, ys):
    """Least-squares slope of ys over xs."""
    n = len(xs)
    if n < 2:
        return float("nan")
    mx, my = sum(xs) / n, sum(ys) / n
    d = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / d if d else float("nan")


def plan_names(path):
    if not path or not os.path.exists(path):
        return None
    with open(path) as f:
        return {line.split()[1] for line in f if len(line.split()) == 2}


def label_file(label):
    return re.sub(r"[ /]", "+", label)


def report_load(rows, solv):
    b1 = [r for r in rows if r.get("scenario") == "B1" and r.get("input") == "index.first.cache" and "wall_s" in r]
    growth = [r for r in rows if r.get("scenario") == "B2-growth"]
    if not b1 and not growth:
        return
    print("index loading (ours = index.first.cache, records read + every cache built):")
    if b1:
        r = b1[0]
        if "wall_s" in solv:
            q = r["wall_s"] / solv["wall_s"]
            goal("load time, ours / libsolv (deb2solv -r)", "%.2f" % q, "<= 2", q <= 2)
            qc = r["cpu_s"] / max(solv["cpu_s"], 1e-9)
            goal("load CPU time, ours / libsolv", "%.2f" % qc, "<= 2", qc <= 2)
        else:
            print("  load time ratio: no libsolv figure (%s)" % solv.get("error", "?"))
        if r.get("index_text_bytes"):
            q = r["peak_rss_kb"] * 1024.0 / r["index_text_bytes"]
            goal("peak RSS / index text (apt-cache dumpavail)", "%.2f" % q, "< 4", q < 4)
        q = r["peak_rss_kb"] * 1024.0 / r["cache_text_bytes"]
        print("  %-58s %-10s (records text, for reference)" % ("peak RSS / converted records text", "%.2f" % q))
    if growth:
        g = growth[0]
        goal("growth exponent (wall)", "%.3f" % g["growth_exponent_wall"], "<= 1.15", g["growth_exponent_wall"] <= 1.15)
        goal("growth exponent (CPU)", "%.3f" % g["growth_exponent_cpu"], "<= 1.15", g["growth_exponent_cpu"] <= 1.15)
    print()


def fmt_s(v):
    return "-" if v is None else ("%.3f" % v if v >= 0.1 else "%.4f" % v)


def report_b3(rows, tools, plans):
    b3 = [r for r in rows if r.get("scenario") == "B3"]
    if not b3:
        return
    apt = {r["job"]: r for r in tools if r.get("scenario") == "B3-apt" and "job" in r}
    solv = {r["job"]: r for r in tools if r.get("scenario") == "B3-libsolv" and "job" in r}
    base = [r for r in tools if r.get("scenario") == "B3-apt-baseline"]
    missing = [r for r in tools if "job" not in r and "error" in r]
    jobs = []
    for r in b3:
        if r["job"] not in jobs:
            jobs.append(r["job"])
    print("B3: jobs resolved into this machine's installed set")
    print("  ours: total = records read + caches + resolution; resolve = the resolver alone")
    print("  apt: apt-get -s with its binary cache kept; solve = job less `apt-get -s install` of nothing")
    print("  libsolv: testsolv on solv files of the same index; solve = its solver_solve figure")
    for r in missing:
        print("  %s: %s" % (r.get("scenario"), r["error"]))
    if base:
        b = base[0]
        print("  apt baseline: %.3f s with the binary cache, %.3f s without (as this machine configures apt)"
              % (b["wall_s"], b.get("no_binary_cache_wall_s", float("nan"))))
    head = "  %-26s %-7s %5s %8s %8s %7s %7s %8s" % ("job", "tool", "plan", "total s", "solve s", "RSS MB",
                                                      "passes", "trials")
    print(head)
    for job in jobs:
        for r in b3:
            if r["job"] != job:
                continue
            if "packages" not in r:
                print("  %-26s %-7s %s" % (job, r.get("variant"), r.get("error")))
                continue
            plan = str(r["plan_size"]) if r["resolved"] else "fail"
            print("  %-26s %-7s %5s %8s %8s %7.0f %7d %8s" % (
                job, r["variant"], plan, fmt_s(r["wall_s"]), fmt_s(r["wall_resolve_s"]), r["peak_rss_kb"] / 1024.0,
                r["passes"], "%d+%d" % (r["trials"], r["trials_reused"])))
        for name, t in (("apt", apt.get(job)), ("libsolv", solv.get(job))):
            if not t:
                continue
            plan = str(t["plan_size"]) if "plan_size" in t else "fail"
            print("  %-26s %-7s %5s %8s %8s %7.0f%s" % (
                job, name, plan, fmt_s(t["wall_s"]), fmt_s(t.get("solve_s")), t["peak_rss_kb"] / 1024.0,
                "   %s s without binary cache" % fmt_s(t["no_binary_cache_wall_s"])
                if t.get("no_binary_cache_wall_s") else ""))
    print()
    print("B3 plans: packages only in ours / only in theirs (first alternative variant)")
    for job in jobs:
        ours = plan_names(os.path.join(plans, "B3-first-%s.plan" % label_file(job))) if plans else None
        for tool in ("apt", "libsolv"):
            theirs = plan_names(os.path.join(plans, "%s-%s.plan" % (tool, label_file(job)))) if plans else None
            if ours is None or theirs is None:
                continue
            a, b = sorted(ours - theirs), sorted(theirs - ours)
            print("  %-26s vs %-7s %s" % (job, tool, "same packages" if not a and not b else
                                          "ours only: %s; theirs only: %s" % (" ".join(a) or "-", " ".join(b) or "-")))
    print()
    print("B3 goals (one run; ratios ours / theirs):")
    keeps_cache = not base or base[0].get("machine_keeps_binary_cache", True)
    for r in b3:
        if "packages" not in r:
            continue
        tag = "%s [%s]" % (r["job"], r["variant"])
        if not r["resolved"]:
            print("  %-58s not resolved: %s" % (tag, r.get("error", "")))
            continue
        a, s = apt.get(r["job"]), solv.get(r["job"])
        if a and "error" not in a:
            # The goal is apt as this machine runs it; the other figure is
            # the comparison with the other configuration.
            kept = r["wall_s"] / a["wall_s"]
            cold = r["wall_s"] / a["no_binary_cache_wall_s"] if a.get("no_binary_cache_wall_s") else None
            if cold is not None and not keeps_cache:
                goal("%s: total time / apt-get -s (no binary cache, as here)" % tag, "%.2f" % cold, "< 1",
                     cold < 1)
                print("  %-58s %-10s (apt with a binary cache kept, for reference)" % (
                    "%s: total time / apt-get -s with binary cache" % tag, "%.2f" % kept))
            else:
                goal("%s: total time / apt-get -s" % tag, "%.2f" % kept, "< 1", kept < 1)
                if cold is not None:
                    print("  %-58s %-10s (apt rebuilding its cache, for reference)" % (
                        "%s: total time / apt-get -s without binary cache" % tag, "%.2f" % cold))
            if a.get("solve_s"):
                q = r["wall_resolve_s"] / a["solve_s"]
                print("  %-58s %-10s (resolution alone, for reference)" % ("%s: resolve / apt's solve" % tag,
                                                                          "%.3f" % q))
        if s and s.get("solve_s") is not None:
            q = r["wall_resolve_s"] / max(s["solve_s"], 0.001)
            goal("%s: resolve / libsolv's solve" % tag, "%.2f" % q, "<= 3", q <= 3)
    print()


def report_b4(rows):
    chain = [r for r in rows if r.get("scenario") == "B4-chain"]
    literal = [r for r in rows if r.get("scenario") == "B4-chain-literal"]
    fan = [r for r in rows if r.get("scenario") == "B4-fan"]
    if not (chain or literal or fan):
        return
    print("B4: synthetic worst cases (trials: run + reused outcomes)")
    for name, rs in (("alternatives chain, shared trials", chain), ("alternatives chain, literal trials", literal)):
        if not rs:
            continue
        print("  %s:" % name)
        print("    %4s %8s %8s %8s %10s %8s" % ("k", "trials", "reused", "passes", "resolve s", "RSS MB"))
        for r in rs:
            if "packages" not in r:
                print("    %4d %s" % (r.get("size", 0), r.get("error")))
                continue
            print("    %4d %8d %8d %8d %10.4f %8.1f%s" % (r["size"], r["trials"], r["trials_reused"], r["passes"],
                                                         r["wall_resolve_s"], r["peak_rss_kb"] / 1024.0,
                                                         "" if r["resolved"] else "  not resolved"))
        ok = [r for r in rs if "packages" in r and r["trials"] > 0 and r["size"] >= 2]
        if len(ok) >= 2:
            ks = [r["size"] for r in ok]
            poly = slope([math.log(k) for k in ks], [math.log(r["trials"]) for r in ok])
            base = math.exp(slope(ks, [math.log(r["trials"]) for r in ok]))
            print("    trials grow as k^%.2f (log-log slope); per step of k x%.2f" % (poly, base))
    if fan:
        print("  conflict fan:")
        print("    %6s %8s %8s %8s %8s %10s %8s" % ("n", "trials", "reused", "passes", "restarts", "resolve s",
                                                   "RSS MB"))
        for r in fan:
            if "packages" not in r:
                print("    %6d %s" % (r.get("size", 0), r.get("error")))
                continue
            print("    %6d %8d %8d %8d %8d %10.4f %8.1f%s" % (
                r["size"], r["trials"], r["trials_reused"], r["passes"], r["restarts"], r["wall_resolve_s"],
                r["peak_rss_kb"] / 1024.0, "" if r["resolved"] else "  not resolved"))
        ok = [r for r in fan if "packages" in r and r["wall_resolve_s"] > 0 and r["size"] >= 100]
        if len(ok) >= 2:
            e = slope([math.log(r["size"]) for r in ok], [math.log(r["wall_resolve_s"]) for r in ok])
            print("    resolve time grows as n^%.2f (n >= 100)" % e)
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--results", required=True)
    ap.add_argument("--libsolv-load")
    ap.add_argument("--tools")
    ap.add_argument("--plans")
    args = ap.parse_args()
    rows = read_lines(args.results)
    solv = (read_lines(args.libsolv_load) or [{}])[0]
    tools = read_lines(args.tools)
    report_load(rows, solv)
    report_b3(rows, tools, args.plans)
    report_b4(rows)
    return 0


if __name__ == "__main__":
    main()
