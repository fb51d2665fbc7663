#!/usr/bin/env python3
"""Interleaved rounds of B1 and B3 beside apt and libsolv, with medians.

  bench/rounds.py [--rounds 5] [--build BUILD_DIR] [--out DIR] [--jobs "hello;apache2"]

Each round is one run of bench/run_benchmarks.sh with BENCH_REPEAT=1 and
BENCH_SCENARIOS=B1,B3, so ours, apt's and libsolv's measurements of a round
come one right after the other; the rounds' lines are kept in
DIR/round-N/ and the load average is read before each round. Printed: per
B3 job and variant the median of our totals, of apt's (binary cache kept)
and of the per-round ratios, the largest peak RSS ratio to apt's; for B1
the medians of the load and of deb2solv's, and of their per-round ratios.
Extra environment (BENCH_IMAGES=0, say) passes through to the runner.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def lines(path):
    out = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    out.append(json.loads(line))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build-bench"))
    ap.add_argument("--out", default=None)
    ap.add_argument("--jobs", default=None)
    a = ap.parse_args()
    cache = os.environ.get("CADRELLE_BENCH_CACHE") or os.path.join(a.build, "bench-cache")
    out = a.out or os.path.join(cache, "rounds")
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, BENCH_REPEAT="1", BENCH_SCENARIOS="B1,B3")
    if a.jobs:
        env["BENCH_JOBS"] = a.jobs
    loads = []
    rounds = []
    for n in range(1, a.rounds + 1):
        loads.append(os.getloadavg()[0])
        rc = subprocess.run([os.path.join(HERE, "run_benchmarks.sh"), a.build], env=env,
                            stdout=subprocess.DEVNULL).returncode
        d = os.path.join(out, "round-%d" % n)
        os.makedirs(d, exist_ok=True)
        for name in ("results.jsonl", "tools.jsonl", "libsolv.json"):
            if os.path.exists(os.path.join(cache, name)):
                shutil.copy(os.path.join(cache, name), d)
        rounds.append((lines(os.path.join(d, "results.jsonl")), lines(os.path.join(d, "tools.jsonl")),
                       lines(os.path.join(d, "libsolv.json"))))
        print("rounds: round %d of %d done (status %d, load average %.1f)" % (n, a.rounds, rc, loads[-1]),
              file=sys.stderr)
    loads.append(os.getloadavg()[0])

    med = statistics.median
    report = {"rounds": a.rounds, "load_avg": {"min": min(loads), "median": med(loads), "max": max(loads)}}
    b3 = {}
    b1 = {}
    for results, tools, solv in rounds:
        apt = {t["job"]: t for t in tools if t.get("scenario") == "B3-apt" and "wall_s" in t}
        deb2solv = [s["wall_s"] for s in solv if s.get("scenario") == "libsolv-load" and "wall_s" in s]
        for r in results:
            if r.get("scenario") == "B3" and "wall_s" in r and r["job"] in apt:
                e = b3.setdefault((r["job"], r["variant"]), {"ours": [], "apt": [], "ratio": [], "rss": [], "read": []})
                e["ours"].append(r["wall_s"])
                e["apt"].append(apt[r["job"]]["wall_s"])
                e["ratio"].append(r["wall_s"] / apt[r["job"]]["wall_s"])
                e["rss"].append(r["peak_rss_kb"] / apt[r["job"]]["peak_rss_kb"])
                e["read"].append(r.get("read", ""))
            if r.get("scenario") == "B1" and "wall_s" in r and deb2solv:
                e = b1.setdefault(r["input"], {"ours": [], "cpu": [], "deb2solv": [], "ratio": [], "read": []})
                e["ours"].append(r["wall_s"])
                e["cpu"].append(r["cpu_s"])
                e["deb2solv"].append(deb2solv[0])
                e["ratio"].append(r["wall_s"] / deb2solv[0])
                e["read"].append(r.get("read", ""))
    for (job, variant), e in sorted(b3.items()):
        line = {"scenario": "B3-rounds", "job": job, "variant": variant, "ours_s": round(med(e["ours"]), 3),
                "apt_s": round(med(e["apt"]), 3), "ratio_median": round(med(e["ratio"]), 3),
                "ratios": [round(x, 2) for x in e["ratio"]], "rss_ratio_max": round(max(e["rss"]), 3),
                "read": sorted(set(e["read"]))}
        print(json.dumps(line))
    for name, e in sorted(b1.items()):
        line = {"scenario": "B1-rounds", "input": name, "ours_s": round(med(e["ours"]), 3),
                "ours_cpu_s": round(med(e["cpu"]), 3), "deb2solv_s": round(med(e["deb2solv"]), 3),
                "ratio_median": round(med(e["ratio"]), 3), "ratios": [round(x, 2) for x in e["ratio"]],
                "read": sorted(set(e["read"]))}
        print(json.dumps(line))
    print(json.dumps(dict(report, scenario="rounds")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
