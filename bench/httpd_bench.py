#!/usr/bin/env python3
"""The built-in HTTPS server beside nginx on the same machine, measured by
wrk in the same run.

    bench/httpd_bench.sh [--smoke] [--duration S] [--rounds N]
                         [--connections 1,16,64] [--urls /css/style.css,/bench.html]
                         [--server-cpus LIST --client-cpus LIST] WEBUI_HOST

(the .sh wrapper runs this inside tests/nsrun.sh: a private network
namespace, so both servers listen on a loopback of their own). WEBUI_HOST is
the web interface's test host (tests/servers/webui_host.cpp; a Release build
for figures).

Both servers get the same certificate (RSA 2048, made here), protocol
(TLS 1.2), cipher (ECDHE-RSA-AES128-GCM-SHA256) and curve (P-256), and serve
the same bytes: the style sheet (a static file) and a small dynamic page
(the host renders a template with a few escaped values and sends it with
its Content-Length; nginx sends the same bytes from a file). The built-in
server has one polling thread, so nginx runs one worker process. The
built-in server ends every connection after its reply, so nginx runs with
keepalive_timeout 0; nginx with keep-alive is measured too, for context.
wrk --latency at 1, 16 and 64 connections on 127.0.0.1, the servers
alternating within each round; medians over the rounds. With --server-cpus
and --client-cpus (taskset lists), both servers run on the same CPUs and wrk
on its own, so the other processes of a shared machine fall on both alike.

Output: one JSON line per measurement ("bench": "httpd", with the server
process's seconds on a CPU and waiting for one during it), one per URL and
connection count with the ratios ("httpd-ratio"), and the goals
("httpd-goals"): at least 0.8x nginx's requests/s on the static file at
every connection count, and a p99 latency under 2x nginx's at 64
connections for both URLs. A summary table goes to standard error. Exit
status 77 when nginx or wrk is missing; 0 otherwise (the goals are
reported, not enforced: the machine's load decides too much).
"""
import argparse
import json
import os
import re
import shutil
import signal
import ssl
import socket
import statistics
import subprocess
import sys
import tempfile
import time

OURS_PORT = 8447
NGINX_PORT = 8448
PROTOCOL = "TLSv1.2"
CIPHER = "ECDHE-RSA-AES128-GCM-SHA256"
URLS = ["/css/style.css", "/bench.html"]
CONNECTIONS = [1, 16, 64]
CONFIGS = ["cadrelle", "nginx", "nginx-keepalive"]

NGINX_CONF = """
user root;
worker_processes 1;
daemon on;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    types {{ text/css css; text/html html; }}
    default_type application/octet-stream;
    client_body_temp_path {work}/tmp-body;
    proxy_temp_path {work}/tmp-proxy;
    fastcgi_temp_path {work}/tmp-fastcgi;
    uwsgi_temp_path {work}/tmp-uwsgi;
    scgi_temp_path {work}/tmp-scgi;
    keepalive_timeout {keepalive};
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {cert};
        ssl_protocols {protocol};
        ssl_ciphers {cipher};
        ssl_ecdh_curve prime256v1;
        root {work}/root;
    }}
}}
"""


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def load_average():
    with open("/proc/loadavg") as f:
        return [float(x) for x in f.read().split()[:3]]


def schedstat(pid):
    """Seconds on a CPU and seconds runnable but waiting for one, so far."""
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            run, wait, _ = f.read().split()
        return int(run) / 1e9, int(wait) / 1e9
    except (OSError, ValueError):
        return None


def context_switches(pid):
    """Voluntary (the process slept) and involuntary (it was preempted)
    context switches so far."""
    counts = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                    counts[key.split("_")[0]] = int(value)
    except (OSError, ValueError):
        return None
    return counts if len(counts) == 2 else None


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nothing listens on port %d" % port)


def tls_get(port, path):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with ctx.wrap_socket(raw) as s:
            s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                try:
                    b = s.recv(65536)
                except (ssl.SSLEOFError, ConnectionResetError):
                    break
                if not b:
                    break
                data += b
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


class Servers:
    """The built-in server on its test host and nginx, started once; nginx
    is restarted to switch keep-alive."""

    def __init__(self, host, work, cpus):
        self.work = work
        self.pin = (["taskset", "-c", cpus] if cpus else [])
        self.cert = os.path.join(work, "cert.pem")
        key, crt = os.path.join(work, "key.pem"), os.path.join(work, "crt.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                        "-days", "2", "-subj", "/CN=localhost"], check=True, capture_output=True)
        with open(self.cert, "w") as f:
            f.write(open(key).read() + open(crt).read())
        # A session of its own, as nginx's daemon start gives nginx: the
        # scheduler shares a loaded machine's CPUs between sessions first, and
        # in the benchmark's session the server would share its part with wrk.
        self.ours = subprocess.Popen(self.pin + [host, "-ports", "%ds" % OURS_PORT, "-ssl_cert", self.cert, "-ssl_protocols",
                                      PROTOCOL, "-ssl_ciphers", CIPHER],
                                     stdout=subprocess.PIPE, stderr=open(os.path.join(work, "host.err"), "w"),
                                     start_new_session=True)
        if self.ours.stdout.readline() != b"httpd_host: ready\n":
            raise SystemExit("the test host did not start: " + open(os.path.join(work, "host.err")).read())
        # nginx serves the same bytes from files.
        for path in URLS:
            head, body = tls_get(OURS_PORT, path)
            if not head.startswith("HTTP/1.1 200"):
                raise SystemExit("the host answered %s with %s" % (path, head.splitlines()[0]))
            dest = os.path.join(work, "root", path.lstrip("/"))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            with open(dest, "wb") as f:
                f.write(body)
        self.bodies = {path: open(os.path.join(work, "root", path.lstrip("/")), "rb").read() for path in URLS}
        self.nginx_keepalive = None

    def nginx(self, keepalive):
        if self.nginx_keepalive == keepalive:
            return
        self.stop_nginx()
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(work=self.work, port=NGINX_PORT, cert=self.cert, protocol=PROTOCOL,
                                      cipher=CIPHER, keepalive="65" if keepalive else "0"))
        subprocess.run(self.pin + ["nginx", "-p", self.work, "-e", os.path.join(self.work, "nginx-error.log"), "-c", conf],
                       check=True)
        wait_port(NGINX_PORT)
        for path in URLS:
            _, body = tls_get(NGINX_PORT, path)
            if body != self.bodies[path]:
                raise SystemExit("nginx serves other bytes for " + path)
        self.nginx_keepalive = keepalive

    def nginx_worker(self):
        """The pid of nginx's one worker process."""
        master = int(open(os.path.join(self.work, "nginx.pid")).read())
        with open("/proc/%d/task/%d/children" % (master, master)) as f:
            children = f.read().split()
        return int(children[0]) if children else None

    def stop_nginx(self):
        pid_file = os.path.join(self.work, "nginx.pid")
        if os.path.exists(pid_file):
            pid = int(open(pid_file).read())
            os.kill(pid, signal.SIGQUIT)
            for _ in range(200):
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
        self.nginx_keepalive = None

    def stop(self):
        self.stop_nginx()
        self.ours.send_signal(signal.SIGTERM)
        self.ours.wait(30)


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def parse_wrk(text):
    def latency(pct):
        m = re.search(r"^\s+%s%%\s+([\d.]+)(us|ms|s|m)\s*$" % pct, text, re.M)
        return float(m.group(1)) * UNITS[m.group(2)] if m else None
    rps = re.search(r"^Requests/sec:\s+([\d.]+)", text, re.M)
    total = re.search(r"^\s+(\d+) requests in", text, re.M)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    return {
        "rps": float(rps.group(1)) if rps else 0.0,
        "requests": int(total.group(1)) if total else 0,
        "p50_ms": latency(50),
        "p99_ms": latency(99),
        "errors": dict(zip(("connect", "read", "write", "timeout"), map(int, errors.groups()))) if errors else {},
        "non_2xx": int(non2xx.group(1)) if non2xx else 0,
    }


def run_wrk(port, path, connections, duration, cpus):
    threads = min(connections, 4)
    cmd = (["taskset", "-c", cpus] if cpus else []) + ["wrk", "--latency", "-t%d" % threads, "-c%d" % connections, "-d%ds" % duration, "--timeout", "10s",
           "https://127.0.0.1:%d%s" % (port, path)]
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=duration + 60)
    if p.returncode != 0:
        raise SystemExit("wrk failed: %s\n%s" % (p.stderr, p.stdout))
    return parse_wrk(p.stdout)


def verdict(ok):
    return "not measured" if ok is None else "met" if ok else "not met"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratio(a, b):
    return round(a / b, 3) if a is not None and b else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("--smoke", action="store_true", help="1 s per measurement, one round")
    ap.add_argument("--duration", type=int, default=10)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--connections", default=",".join(map(str, CONNECTIONS)), help="connection counts, comma-separated")
    ap.add_argument("--urls", default=",".join(URLS), help="URLs, comma-separated")
    ap.add_argument("--server-cpus", help="taskset CPU list for both servers")
    ap.add_argument("--client-cpus", help="taskset CPU list for wrk")
    args = ap.parse_args()
    urls = [u for u in args.urls.split(",") if u]
    connections = [int(c) for c in args.connections.split(",") if c]
    if not set(urls) <= set(URLS):
        raise SystemExit("httpd_bench: --urls takes some of " + ",".join(URLS))
    for tool in ("nginx", "wrk", "openssl"):
        if shutil.which(tool) is None:
            log("httpd_bench: no %s: skipped" % tool)
            return 77
    duration, rounds = (1, 1) if args.smoke else (args.duration, args.rounds)

    work = tempfile.mkdtemp(prefix="httpd_bench_")
    servers = Servers(args.host, work, args.server_cpus)
    results = []
    try:
        for rnd in range(rounds):
            for path in urls:
                for conns in connections:
                    # Alternate the servers, the closing pair first and last
                    # in turn, so a change in the machine's load falls on both.
                    order = CONFIGS if rnd % 2 == 0 else ["nginx", "cadrelle", "nginx-keepalive"]
                    for config in order:
                        if config == "cadrelle":
                            port, pid = OURS_PORT, servers.ours.pid
                        else:
                            servers.nginx(keepalive=config == "nginx-keepalive")
                            port, pid = NGINX_PORT, servers.nginx_worker()
                        load = load_average()
                        before, switches_before = schedstat(pid), context_switches(pid)
                        m = run_wrk(port, path, conns, duration, args.client_cpus)
                        after, switches_after = schedstat(pid), context_switches(pid)
                        if switches_before and switches_after:
                            m["server_switches"] = {k: switches_after[k] - switches_before[k] for k in switches_after}
                        if before and after:
                            # The server's time on a CPU and waiting for one:
                            # on a loaded machine the second can decide more
                            # than the server's own cost.
                            m["server_cpu_s"] = round(after[0] - before[0], 3)
                            m["server_runqueue_s"] = round(after[1] - before[1], 3)
                        line = {"bench": "httpd", "server": config, "url": path, "connections": conns,
                                "round": rnd, "duration_s": duration, "load_avg": load,
                                "server_cpus": args.server_cpus, "client_cpus": args.client_cpus}
                        line.update(m)
                        print(json.dumps(line), flush=True)
                        results.append(line)
    finally:
        servers.stop()
        shutil.rmtree(work, ignore_errors=True)

    summary = []
    for path in urls:
        for conns in connections:
            med = {}
            for config in CONFIGS:
                rows = [r for r in results if r["server"] == config and r["url"] == path and r["connections"] == conns]
                med[config] = {k: median([r[k] for r in rows]) for k in ("rps", "p50_ms", "p99_ms")}
                med[config]["cpu_ms_per_request"] = median(
                    [r["server_cpu_s"] * 1000 / r["requests"] for r in rows if r.get("server_cpu_s") and r["requests"]])
                med[config]["runqueue_share"] = median(
                    [r["server_runqueue_s"] / r["duration_s"] for r in rows if "server_runqueue_s" in r])
            line = {"bench": "httpd-ratio", "url": path, "connections": conns,
                    "rps_ratio": ratio(med["cadrelle"]["rps"], med["nginx"]["rps"]),
                    "p99_ratio": ratio(med["cadrelle"]["p99_ms"], med["nginx"]["p99_ms"]),
                    "cpu_per_request_ratio": ratio(med["cadrelle"]["cpu_ms_per_request"],
                                                   med["nginx"]["cpu_ms_per_request"]),
                    "median": med}
            print(json.dumps(line), flush=True)
            summary.append(line)
    # A goal that this run did not measure is reported as null.
    static = [s for s in summary if s["url"] == URLS[0]]
    at64 = [s for s in summary if s["connections"] == 64]
    static_ok = all(s["rps_ratio"] is not None and s["rps_ratio"] >= 0.8 for s in static) if static else None
    p99_ok = all(s["p99_ratio"] is not None and s["p99_ratio"] < 2.0 for s in at64) if at64 else None
    loads = [r["load_avg"][0] for r in results]
    goals = {"bench": "httpd-goals", "static_rps_at_least_0.8x": static_ok, "p99_under_2x_at_64": p99_ok,
             "rounds": rounds, "duration_s": duration,
             "load_avg_1min": {"min": min(loads), "median": median(loads), "max": max(loads)}}
    print(json.dumps(goals), flush=True)

    log("%-15s %5s %9s %9s %6s %9s %9s %6s %8s %8s %10s" % (
        "url", "conns", "ours r/s", "nginx r/s", "ratio", "ours p99", "nginx p99", "ratio", "CPU/req", "waiting",
        "nginx k-a"))
    for s in summary:
        m = s["median"]
        log("%-15s %5d %9.0f %9.0f %6s %7.2fms %7.2fms %6s %8s %8s %10.0f" % (
            s["url"], s["connections"], m["cadrelle"]["rps"], m["nginx"]["rps"], s["rps_ratio"],
            m["cadrelle"]["p99_ms"] or 0, m["nginx"]["p99_ms"] or 0, s["p99_ratio"], s["cpu_per_request_ratio"],
            "%s/%s" % (round(m["cadrelle"]["runqueue_share"] or 0, 2), round(m["nginx"]["runqueue_share"] or 0, 2)),
            m["nginx-keepalive"]["rps"]))
    log("CPU/req: the built-in server's CPU time per request over nginx's; waiting: the share of the run each "
        "spent runnable but waiting for a CPU (ours/nginx)")
    log("goals: static >= 0.8x nginx r/s: %s; p99 < 2x nginx at 64 connections: %s; load average %s" % (
        verdict(static_ok), verdict(p99_ok), goals["load_avg_1min"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
