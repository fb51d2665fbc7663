"""Shared pieces of the web interface's black-box and browser tests: the
stand-in backend (tests/servers/web_stub_backend.py) recording requests and
answering canned XML, the web server child as web mode runs it
(tests/servers/webserver_host.cpp) with PAM through pam_wrapper, one request
through curl, and a headless Chromium driven by selenium.

Run inside tests/nsrun.sh (port 8447, the backend's socket path). The
environment names the programs: WEBSERVER_HOST the child's host,
NO_DEEPBIND_SHIM the shim that lets pam_wrapper load under the sanitizers,
FAKETIME_LIB libfaketime; CHROMIUM and CHROMEDRIVER the browser and its
driver (Debian's /usr/bin/chromium and /usr/bin/chromedriver by default).
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpd_lib import wait_for  # noqa: E402

HOST = os.environ.get("WEBSERVER_HOST", "")
# pam_wrapper opens libpam with RTLD_DEEPBIND, which the sanitizers refuse.
NO_DEEPBIND_SHIM = os.environ.get("NO_DEEPBIND_SHIM", "")
FAKETIME_LIB = os.environ.get("FAKETIME_LIB", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STUB = os.path.join(ROOT, "tests", "servers", "web_stub_backend.py")
PAM_DIR = "/usr/lib/x86_64-linux-gnu/pam_wrapper"
PORT = 8447
USER = "root"
PASSWORD = "Gate-pass 7"
SECRET = "abcdefghijklmnopqrst"
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'
SANITIZER = re.compile(r"(AddressSanitizer|LeakSanitizer|runtime error|UndefinedBehaviorSanitizer)")
COOKIE_RE = re.compile(r"^Set-Cookie: sessionID=([a-z]{24})(; secure)?; HttpOnly; SameSite=Strict\r?$", re.M)
WORK = tempfile.mkdtemp(prefix="web_ui_")


def port_open(address="127.0.0.1"):
    try:
        socket.create_connection((address, PORT), 0.5).close()
        return True
    except OSError:
        return False


def make_cert():
    key, crt, pem = (os.path.join(WORK, n) for n in ("k.pem", "c.pem", "cert.pem"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt, "-days",
                    "2", "-subj", "/CN=localhost"], check=True, capture_output=True)
    with open(pem, "wb") as out:
        for part in (key, crt):
            with open(part, "rb") as f:
                out.write(f.read())
    return pem


_pam_dir = []


def make_pam(service="common-auth"):
    """A pam_wrapper service directory whose service checks the passdb; checked
    with pamtester before any test relies on it."""
    if _pam_dir:
        return _pam_dir[0]
    pam = os.path.join(WORK, "pam")
    os.makedirs(pam, exist_ok=True)
    passdb = os.path.join(pam, "passdb")
    with open(passdb, "w") as f:
        f.write("%s:%s:%s\nbob:bobpass:%s\n" % (USER, PASSWORD, service, service))
    with open(os.path.join(pam, service), "w") as f:
        f.write("auth required %s/pam_matrix.so passdb=%s\n" % (PAM_DIR, passdb))
        f.write("account required %s/pam_matrix.so passdb=%s\n" % (PAM_DIR, passdb))
    env = dict(os.environ, LD_PRELOAD="libpam_wrapper.so", PAM_WRAPPER="1", PAM_WRAPPER_SERVICE_DIR=pam)
    for password, rc in ((PASSWORD, 0), ("wrong", 1)):
        r = subprocess.run(["pamtester", service, USER, "authenticate"], input=password + "\n", env=env,
                           capture_output=True, text=True)
        assert r.returncode == rc, "pamtester with %r: %s %s" % (password, r.stdout, r.stderr)
    _pam_dir.append(pam)
    return pam


class Backend:
    """The stand-in backend, recording requests. It answers get_current_page
    with the summary page and set_locale with ok until told otherwise."""

    def __init__(self):
        self.answers = tempfile.mkdtemp(dir=WORK, prefix="answers-")
        self.answer("get_current_page", '<cadrelle status="ok"><page id="summary"/></cadrelle>')
        self.answer("set_locale", '<cadrelle status="ok"/>')
        self.record = os.path.join(self.answers, "record.jsonl")
        self.proc = subprocess.Popen([sys.executable, STUB, "--answers", self.answers, "--record", self.record],
                                     stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        assert line.startswith(b"listening"), line

    def answer(self, command, xml, n=None):
        """The answer to every request of command, or with n to its n-th
        request only (counted from 1); xml without its declaration."""
        name = command + ("" if n is None else ".%d" % n) + ".xml"
        with open(os.path.join(self.answers, name), "w") as f:
            f.write(DECLARATION + xml)

    def delay(self, command, seconds):
        """Every later answer to command is sent seconds after its request
        (0: at once), as a backend that waits before it answers."""
        with open(os.path.join(self.answers, command + ".delay"), "w") as f:
            f.write(str(seconds))

    def forget(self, command, n=None):
        try:
            os.unlink(os.path.join(self.answers, command + ("" if n is None else ".%d" % n) + ".xml"))
        except FileNotFoundError:
            pass

    def requests(self, command=None):
        """Every request recorded so far ({"n", "command", "request"}), or
        only those of one command."""
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            found = [json.loads(line) for line in f if line.strip()]
        return [r for r in found if command is None or r["command"] == command]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(10)
        self.proc.stdout.close()


class Child:
    """The web server child; stopped with SIGTERM, it must end with 0 and no
    sanitizer report. With run_as it runs as that user on the machine's own
    PAM stack, without pam_wrapper."""

    def __init__(self, cert=None, env=None, faketime=None, run_as=None):
        self.log_path = tempfile.mktemp(dir=WORK, suffix=".log")
        full = dict(os.environ)
        full.pop("WEB_SECRET", None)
        full.pop("CD_WEB_UI_SESSION_ID", None)
        full.update({"PAM_WRAPPER": "1", "PAM_WRAPPER_SERVICE_DIR": make_pam(),
                     "ASAN_OPTIONS": "verify_asan_link_order=0"})
        preload = ([NO_DEEPBIND_SHIM] if NO_DEEPBIND_SHIM else []) + ["libpam_wrapper.so"]
        if faketime:
            preload.append(FAKETIME_LIB)
            full.update(faketime)
        full["LD_PRELOAD"] = " ".join(preload)
        full.update(env or {})
        args = [HOST, "--port", str(PORT)] + (["--cert", cert] if cert else [])
        if run_as:
            for name in ("LD_PRELOAD", "PAM_WRAPPER", "PAM_WRAPPER_SERVICE_DIR"):
                full.pop(name, None)
            args = ["runuser", "-u", run_as, "--"] + args
        self.log = open(self.log_path, "wb")
        # runuser ends by the signal it hands on to the child.
        self.ok_codes = (0, -signal.SIGTERM) if run_as else (0,)
        self.proc = subprocess.Popen(args, stderr=self.log, env=full)
        if not wait_for(port_open, timeout=30):
            self.proc.kill()
            raise AssertionError("the child did not listen:\n" + self.text())

    def text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(30)
        self.log.close()
        text = self.text()
        if rc not in self.ok_codes or SANITIZER.search(text):
            raise AssertionError("the child ended with %d:\n%s" % (rc, text))
        return text


class Reply:
    """One reply: .status, .head, .body (text), .content (the body's bytes,
    for images and downloads), .cookie, .secure, .location."""

    def __init__(self, raw, raw_bytes=None):
        self.raw = raw
        self.content = raw_bytes.partition(b"\r\n\r\n")[2] if raw_bytes is not None else None
        head, _, self.body = raw.partition("\r\n\r\n")
        first = head.split("\r\n")[0]
        self.status = int(first.split()[1]) if first.startswith("HTTP/") else 0
        self.head = head
        m = COOKIE_RE.search(head)
        self.cookie = m.group(1) if m else None
        self.secure = bool(m and m.group(2))
        m = re.search(r"^Location: (.*)\r?$", head, re.M)
        self.location = m.group(1).strip() if m else None


def fetch(path, cookie=None, data=None, https=True, address="127.0.0.1", headers=()):
    """One request through curl; the raw cookie header as given."""
    url = "%s://%s:%d%s" % ("https" if https else "http", address, PORT, path)
    args = ["curl", "-sS", "-k", "-i", "--max-time", "30", "--interface", address]
    if cookie is not None:
        args += ["-H", "Cookie: " + cookie]
    for h in headers:
        args += ["-H", h]
    if data is not None:
        args += ["--data-binary", data]
    r = subprocess.run(args + [url], capture_output=True, timeout=60)
    return Reply(r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8", "replace"), r.stdout)


def form(**fields):
    from urllib.parse import urlencode
    return urlencode(fields)


def login_by_secret(path="/summary.html"):
    """A child started with WEB_SECRET=SECRET logged in once by the secret:
    the new session's cookie value."""
    r = fetch(path + "?secret=" + SECRET)
    assert r.status == 303 and r.cookie, "no login by the secret:\n" + r.raw[:500]
    return r.cookie


def parse_html(text):
    """The page as (tag, attributes, text) events, through python's own
    parser, so tests look at elements and values rather than bytes."""
    from html.parser import HTMLParser

    events = []

    class Collect(HTMLParser):
        def handle_starttag(self, tag, attrs):
            events.append((tag, dict(attrs), None))

        def handle_data(self, data):
            if data.strip():
                events.append((None, {}, data))

    Collect(convert_charrefs=True).feed(text)
    return events


def html_element(events, tag, **attrs):
    """The attributes of the first parse_html element of that tag whose
    attributes have the given values (a trailing underscore dropped from a
    name, for class_); None when there is none."""
    want = {k.rstrip("_"): v for k, v in attrs.items()}
    for t, a, _ in events:
        if t == tag and all(a.get(k) == v for k, v in want.items()):
            return a
    return None


def xml_tree(text):
    """An XML document (a request the stub recorded) as nested (tag,
    attributes, children), for comparison; its declaration may name an
    encoding."""
    def walk(e):
        return (e.tag, dict(e.attrib), [walk(c) for c in e])
    return walk(ET.fromstring(text.encode("utf-8")))


def html_text(events):
    """The page's text, its pieces joined by blanks."""
    return " ".join(t for tag, _, t in events if t)


class Browser:
    """Headless Chromium through chromedriver, both from Debian's packages and
    named by path, so nothing is looked up or downloaded. A context manager;
    `url(path)` is the child's HTTPS address of a path."""

    ARGUMENTS = ("--headless", "--no-sandbox", "--ignore-certificate-errors", "--disable-background-networking",
                 "--disable-component-update", "--disable-dev-shm-usage", "--disable-gpu", "--no-first-run",
                 "--window-size=1280,1024")

    def __init__(self, https=True):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.https = https
        self.profile = tempfile.mkdtemp(dir=WORK, prefix="chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in self.ARGUMENTS + ("--user-data-dir=" + self.profile,):
            options.add_argument(argument)
        log = os.path.join(self.profile, "chromedriver.log")
        self.driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER, log_path=log), options=options)
        self.driver.set_page_load_timeout(60)
        self.driver.set_script_timeout(60)

    def url(self, path, host="localhost"):
        return "%s://%s:%d%s" % ("https" if self.https else "http", host, PORT, path)

    def get(self, path):
        self.driver.get(self.url(path))
        return self.driver

    def login_by_secret(self, path="/summary.html"):
        """Logs this browser in by the child's one-time secret."""
        self.get(path + "?secret=" + SECRET)
        return self.cookie()

    def use_session(self, value, path="/css/style.css"):
        """Takes over a session logged in elsewhere (curl's, by the one-time
        secret): the browser visits a static file of the child, then carries
        that session's cookie."""
        self.get(path)
        self.driver.add_cookie({"name": "sessionID", "value": value, "path": "/", "secure": self.https,
                                "httpOnly": True, "sameSite": "Strict"})

    def cookie(self):
        c = self.driver.get_cookie("sessionID")
        return c["value"] if c else None

    def wait(self, condition, timeout=30):
        """Polls condition(driver) until it is true; its last value."""
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.driver, timeout).until(condition)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def cross_site_page(name, html):
    """Serves one page of another origin (plain HTTP on 127.0.0.2:8448, a
    different site from localhost) for cross-site request cases; the server
    is a python http.server process, stopped by the returned function."""
    site = tempfile.mkdtemp(dir=WORK, prefix="site-")
    with open(os.path.join(site, name), "w") as f:
        f.write(html)
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], capture_output=True)
    proc = subprocess.Popen([sys.executable, "-m", "http.server", "8448", "--bind", "127.0.0.2", "--directory",
                             site], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def up():
        try:
            socket.create_connection(("127.0.0.2", 8448), 0.5).close()
            return True
        except OSError:
            return False

    assert wait_for(up, timeout=30), "the other site did not start"

    def stop():
        proc.terminate()
        proc.wait(10)

    return "http://127.0.0.2:8448/" + name, stop


def sample_with_base_action(dest, exec_cmd):
    """The sample update source copied to dest, with a stage action in Orvik
    18.1's base that runs the shell command exec_cmd before the base's
    packages are installed (so only where the base is installed); returns
    dest with a trailing slash."""
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(os.path.join(ROOT, "examples", "sample-source"), dest)
    build = dest + "/orvik/deb12/18.1.inf3"
    with open(build) as f:
        text = f.read()
    base = '<component name="base" description="Orvik base system" uninstall_support="false">'
    assert base in text, "no base component in " + build
    action = '<bootstrapper><action stage="execute" sequence="prep" exec-cmd="%s"/></bootstrapper>' % escape(
        exec_cmd, {'"': "&quot;"})
    with open(build, "w") as f:
        f.write(text.replace(base, base + action))
    return dest + "/"


ORP = "/usr/local/orp"
ORVIK_PACKAGES = ["orvik-core", "orvik-dns", "orvik-mail", "orvik-panel", "orvik-web"]


def installed():
    """The Orvik packages dpkg has installed, as "name version", sorted."""
    r = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Package} ${Version}\n", "orvik-*"],
                       capture_output=True, text=True)
    return sorted(" ".join(line.split()[1:3]) for line in r.stdout.splitlines() if line.startswith("ii"))


def purge_orvik():
    """No Orvik on the (namespace's) machine: its packages purged in one call
    (they depend on each other), its tree and the installer's record of
    applied patches gone."""
    require_namespace()
    subprocess.run(["dpkg", "--purge"] + ORVIK_PACKAGES, capture_output=True)
    shutil.rmtree(ORP, ignore_errors=True)
    if os.path.exists("/root/.cadrelle/microupdates.xml"):
        os.remove("/root/.cadrelle/microupdates.xml")


def require_namespace():
    """Ends the run unless /var is the overlay of tests/nsrun.sh: what the
    caller rewrites next (/etc/apt, /var/lib/dpkg, /usr/local) would
    otherwise be this machine's own."""
    with open("/proc/self/mountinfo") as f:
        if not re.search(r" /var .* - overlay ", f.read()):
            print("needs the namespace of tests/nsrun.sh")
            sys.exit(1)


def stand_in_apt(work="/tmp/web-apt"):
    """The namespace's APT sources replaced by one local repository (trusted)
    holding a stand-in system package, so that apt-get reaches nothing
    outside while the installer adds its product repositories. Inside
    tests/nsrun.sh only: it rewrites /etc/apt and /var/lib/apt/lists."""
    require_namespace()
    shutil.rmtree(work, ignore_errors=True)
    for p in ["/etc/apt/sources.list.d", "/var/lib/apt/lists"]:
        for f in os.listdir(p):
            path = os.path.join(p, f)
            if os.path.isfile(path):
                os.remove(path)
    os.makedirs(work + "/pkg/sys-base/DEBIAN")
    with open(work + "/pkg/sys-base/DEBIAN/control", "w") as f:
        f.write("Package: sys-base\nVersion: 12.0-1\nArchitecture: all\n"
                "Maintainer: Tests <tests@example.invalid>\nDescription: stand-in\n")
    subprocess.run([os.path.join(ROOT, "tests/fixtures/sysconfig/make_apt_repo.sh"), work + "/repo", "bookworm",
                    "-", "Debian", "12", "main contrib non-free", work + "/pkg/sys-base"],
                   check=True, capture_output=True)
    with open("/etc/apt/sources.list", "w") as f:
        f.write("deb [trusted=yes] file://%s/repo bookworm main contrib non-free\n" % work)


class StubChild(unittest.TestCase):
    """Base of the test classes whose tests share one stand-in backend and one
    child started with the one-time secret. A subclass may set `answers`
    (command: answer XML, given to the backend before the child starts) and
    `login_path` (logged in by the secret there: `session`, and `cookie` as
    the Cookie header wants it). The child's log is `child_log` once the
    class is done."""

    answers = {}
    login_path = None

    @classmethod
    def setUpClass(cls):
        cls.backend = Backend()
        for command, xml in cls.answers.items():
            cls.backend.answer(command, xml)
        cls.child = Child(make_cert(), env={"WEB_SECRET": SECRET})
        if cls.login_path:
            cls.session = login_by_secret(cls.login_path)
            cls.cookie = "sessionID=" + cls.session

    @classmethod
    def tearDownClass(cls):
        cls.child_log = cls.child.stop()
        cls.backend.stop()
