#!/usr/bin/env python3
"""The web backend loop driven over its local socket by the framed client of
tests/servers, as the pages of the web server child drive it.

Without arguments: the envelope and the stage refusals on a fresh backend,
releases that the catalog declares incompatible or advises against,
set_preferences with a new target, and the idle time-out.
--installation: a whole installation of Orvik 18.1 from the sample source
with real apt-get and dpkg (the dependency question, the settings page,
progress polled to its end, the patch applied), a patch-only run and one
with nothing to do, a cancel at a stage action, a stage action that holds
the cancel off (not_canceled_yet), and a re-run after the cancels.
--self-upgrade: a catalog that demands another installer; a download that
fails its check, then the restart into a stand-in installer served over
loopback HTTP, which answers on the same socket on the handed-over page.

Runs inside tests/nsrun.sh only (fixed socket path, /etc, /var and
/usr/local are the namespace's own)."""
import hashlib
import itertools
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import ORP, installed, purge_orvik, require_namespace, sample_with_base_action, stand_in_apt  # noqa: E402

HOST = os.environ["WEB_BACKEND_HOST"]
SRC_DIR = os.environ["CADRELLE_SOURCE_DIR"]
CLIENT = os.path.join(SRC_DIR, "tests/servers/web_backend_client.py")
SAMPLE = os.path.join(SRC_DIR, "examples/sample-source") + "/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'

failures = []


def expect(label, condition, detail=""):
    if condition:
        print("ok: " + label)
    else:
        print("FAIL: " + label + ("\n  " + detail if detail else ""))
        failures.append(label)


def send(text, timeout=120):
    r = subprocess.run([sys.executable, CLIENT, "--timeout", str(timeout), text],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("no answer to %r: %s" % (text[:80], r.stderr))
    return ET.fromstring(r.stdout)


def command(name, **attrs):
    r = subprocess.run([sys.executable, CLIENT, "--timeout", "120", "--command", name] +
                       ["%s=%s" % kv for kv in attrs.items()], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("no answer to %s: %s" % (name, r.stderr))
    return ET.fromstring(r.stdout)


def body(cmd, inner):
    return send('%s\n<request><command value="%s"/>%s</request>' % (DECL, cmd, inner))


def status(answer):
    return answer.get("status")


def page_of(answer):
    p = answer.find("page")
    return p.get("id") if p is not None else None


class Backend:
    def __init__(self, *args, env=None, source=SAMPLE):
        e = dict(os.environ)
        e.update(env or {})
        self.out = open("/tmp/web-host.out", "w+")
        self.proc = subprocess.Popen([HOST, "--source", source] + list(args), stdout=self.out,
                                     stderr=open("/tmp/web-host.err", "a"), env=e)
        for _ in range(300):
            self.out.seek(0)
            if "web_backend_host: ready" in self.out.read():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError("the backend did not start")

    def output(self):
        self.out.seek(0)
        return self.out.read()

    def exit(self):
        try:
            command("exit")
        except RuntimeError:
            pass  # exit is never answered
        return self.proc.wait(timeout=120)


HOOK = "/tmp/web-hook"


def sample_copy(incompatible=False):
    """The sample source copied to /tmp/web-src; Orvik 18.1's base runs the
    stage action "$WEB_PREP_HOOK" before its packages, and with incompatible
    the catalog declares Orvik and LoomSite incompatible."""
    d = sample_with_base_action("/tmp/web-src", 'if [ -n "$WEB_PREP_HOOK" ]; then $WEB_PREP_HOOK; fi').rstrip("/")
    if incompatible:
        index = d + "/products.inf3"
        text = open(index).read().replace('reference="orvik/orvik.inf3"/>',
                                          'reference="orvik/orvik.inf3"><incompatible_with prod_id="loomsite"/></product>')
        open(index, "w").write(text)
    # The hook: records its pid, then waits. With /tmp/web-hook.block it
    # ignores SIGTERM (so does the sleep it starts) until /tmp/web-hook.release.
    with open(HOOK, "w") as f:
        f.write("#!/bin/sh\necho $$ >/tmp/web-hook.pid\n"
                "if [ -e /tmp/web-hook.block ]; then\n"
                "  trap '' TERM\n  while [ ! -e /tmp/web-hook.release ]; do sleep 0.1; done\n"
                "else\n  exec sleep 60\nfi\n")
    os.chmod(HOOK, 0o755)
    for f in ["/tmp/web-hook.pid", "/tmp/web-hook.block", "/tmp/web-hook.release"]:
        if os.path.exists(f):
            os.remove(f)
    return d + "/"


def wait_for_hook(limit=120):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists("/tmp/web-hook.pid") and open("/tmp/web-hook.pid").read().strip():
            return True
        time.sleep(0.1)
    return False


def poll_to_end(limit=300, pause=0.2, between=None):
    """get_progress_delta every pause seconds (calling between, if given,
    after each answer that is not final) until every product's progress
    carries a final state (its last progress element counts, as on the page)
    and no console text came; returns ("completed" or "failed", console
    text), or (None, text) after limit seconds."""
    console = ""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        a = command("get_progress_delta")
        c = a.find("console")
        console += (c.text or "") if c is not None else ""
        states = [p.findall("progress")[-1].get("status") for p in a.iter("product") if p.findall("progress")]
        # The answer is final once the job has ended and said all: every
        # product then carries the job's outcome and no new line comes.
        quiet = c is None or len(c.text or "") <= 2
        if quiet and states and all(s in ("completed", "failed") for s in states):
            return ("failed" if "failed" in states else "completed"), console
        if between:
            between()
        time.sleep(pause)
    return None, console


def select_orvik_18_1():
    a = body("product_selection", '<products><product id="orvik" release_id="orvik-18.1"/></products>')
    expect("product_selection of a new product: ok", status(a) == "ok", ET.tostring(a, "unicode"))
    expect("product_selection of a new product: the installation types page",
           page_of(command("get_current_page")) == "installation-types")


# ---- the envelope and the stage refusals on a fresh backend

def envelope_cases():
    b = Backend()
    a = command("ping")
    expect("ping: ok without children", status(a) == "ok" and len(a) == 0)
    expect("get_current_page: summary", page_of(command("get_current_page")) == "summary")
    for label, text, message in [
        ("a payload that is not XML", "hello", "no XML root node in request package"),
        ("another root", "<foo/>", "XML root node in request must have named 'request'."),
        ("an unknown command", DECL + '<request><command value="frobnicate"/></request>',
         "Unknown command 'frobnicate'"),
        ("another_command", DECL + '<request><command value="another_command"/></request>', "not implemented yet"),
        ("an empty command name", DECL + '<request><command/></request>', "Unknown command ''"),
    ]:
        a = send(text)
        expect(label + ": its error", status(a) == "error" and a.get("error_message") == message
               and a.get("error_class") == "internal", ET.tostring(a, "unicode"))
        expect(label + ": a later ping is answered", status(command("ping")) == "ok")
    a = send(DECL + "<request/>")
    expect("a request without command: a user error", status(a) == "error" and a.get("error_class") == "user")
    for name in ["get_progress", "get_log", "cancel", "get_progress_delta"]:
        a = command(name, size="100") if name == "get_log" else command(name)
        expect(name + " without an installation: bad_page on summary",
               status(a) == "bad_page" and page_of(a) == "summary", ET.tostring(a, "unicode"))
    a = body("component_selection", '<products><product id="orvik"><components>'
             '<component id="web" state="install"/></components></product></products>')
    expect("component_selection before the components page: bad_page",
           status(a) == "bad_page" and page_of(a) == "summary")
    a = command("get_product_icon", prod_id="nosuch", enabled="true")
    expect("get_product_icon of an unknown product: an internal error",
           status(a) == "error" and a.get("error_class") == "internal")
    a = command("get_releases_list", session_id="ABCDEFGHIJKLMNOPQRSTUVWX")
    ids = [r.get("id") for r in a.iter("release")]
    expect("get_releases_list: the sample's releases", status(a) == "ok" and "orvik-18.1" in ids, str(ids))
    expect("exit: the backend ends with status 0", b.exit() == 0)
    log = open("/var/log/orvik/install/cadrelle3.log").read() if os.path.exists(
        "/var/log/orvik/install/cadrelle3.log") else ""
    expect("the session id stays out of the log", "ABCDEFGHIJKLMNOPQRSTUVWX" not in log)


# ---- a whole installation by protocol

def whole_installation():
    stand_in_apt()
    shutil.rmtree(ORP, ignore_errors=True)
    b = Backend()
    expect("releases list first", status(command("get_releases_list", session_id="s")) == "ok")
    select_orvik_18_1()
    a = body("installation_type_selection",
             '<products><product id="orvik" release_id="orvik-18.1" installation_type="Minimal" '
             'customize="true"/></products>')
    expect("installation_type_selection: ok on the components page",
           status(a) == "ok" and page_of(command("get_current_page")) == "components", ET.tostring(a, "unicode"))
    a = command("get_components_list")
    names = [c.get("id") or c.get("name") for c in a.iter("component")]
    expect("get_components_list: the tree", status(a) == "ok" and len(names) >= 4, str(names))

    a = body("component_selection", '<products><product id="orvik"><components>'
             '<component id="base" state="remove"/><component id="web" state="install"/>'
             '</components></product></products>')
    expect("a selection that needs base: the dependency question",
           status(a) == "warning" and a.find("dependencies_info") is not None, ET.tostring(a, "unicode"))
    a = body("component_selection", '<products><product id="orvik"><components>'
             '<component id="base" state="install"/><component id="web" state="install"/>'
             '<component id="mail" state="install"/><component id="dns" state="install"/>'
             '</components></product></products>')
    expect("the confirmed selection: ok on the settings page",
           status(a) == "ok" and page_of(command("get_current_page")) == "params", ET.tostring(a, "unicode"))
    a = command("get_components_settings")
    expect("get_components_settings: the mail settings", status(a) == "ok" and "mail_size_limit" in ET.tostring(
        a, "unicode"))
    a = body("set_component_params", '<products><product id="orvik"><settings>'
             '<setting id="mail_size_limit" value="many"/></settings></product></products>')
    expect("a rejected setting: bad_values, still on params",
           status(a) == "bad_values" and page_of(command("get_current_page")) == "params", ET.tostring(a, "unicode"))
    a = body("set_component_params", '<products><product id="orvik"><settings>'
             '<setting id="mail_relay" value="no host!"/></settings></product></products>')
    said = [s.findtext("error") or "" for s in a.iter("setting") if s.get("id") == "mail_relay"]
    expect("a refused value whose catalog has no error text: its field still says which value",
           status(a) == "bad_values" and said and "'no host!'" in said[0], ET.tostring(a, "unicode"))
    a = body("set_component_params", '<products><product id="orvik"><settings>'
             '<setting id="mail_relay" value="relay.example.com"/>'
             '<setting id="mail_size_limit" value="30"/></settings></product></products>')
    expect("accepted settings: the installation starts",
           status(a) == "ok" and page_of(command("get_current_page")) == "installation", ET.tostring(a, "unicode"))
    a = command("get_components_list")
    expect("get_components_list during the installation: bad_page on installation",
           status(a) == "bad_page" and page_of(a) == "installation" or status(a) == "ok")
    a = command("clear")
    expect("clear during the installation: bad_page", status(a) == "bad_page")
    a = body("set_locale", '<locale name="de_DE"/>')
    expect("set_locale during the installation: refused", status(a) == "error" and
           a.get("error_message") == "background installation task in progress")
    final, console = poll_to_end()
    expect("get_progress_delta: completed", final == "completed", console[-2000:])
    expect("the packages are installed", installed() == ["orvik-core 18.1.2-1", "orvik-dns 18.1.2-1",
                                                         "orvik-mail 18.1.2-1", "orvik-panel 18.1.2-1",
                                                         "orvik-web 18.1.2-1"], str(installed()))
    motd = open(ORP + "/share/motd.txt").read() if os.path.exists(ORP + "/share/motd.txt") else ""
    expect("the patch is applied", "(patch 1)" in motd, motd)
    a = command("get_log", size="100000")
    expect("get_log after the installation: the log text", status(a) == "ok" and a.find("log") is not None)
    a = command("get_releases_list", session_id="s")
    expect("get_releases_list after the reported end: the release list",
           status(a) == "ok" and a.find("products") is not None, ET.tostring(a, "unicode")[:300])
    a = command("get_progress")
    expect("the installation is gone after the release list", status(a) == "bad_page")

    expect("exit after the installation", b.exit() == 0)

    # The patch forgotten by the installed-patches record (read once per
    # process: a new backend): a run of the installed components installs
    # no package, only the patch again.
    os.remove("/root/.cadrelle/microupdates.xml")
    b = Backend()
    command("get_releases_list", session_id="s")
    with open(ORP + "/share/motd.txt", "w") as f:
        f.write("Welcome to Orvik 18.1.2.\n")
    dpkg_before = open("/var/lib/dpkg/status").read()
    # An installed product goes straight on: its presets apply, the patch
    # marks its base, and the installation starts from the selection.
    a = body("product_selection", '<products><product id="orvik" release_id="orvik-18.1"/></products>')
    expect("patch only: the installation starts", status(a) == "ok" and
           page_of(command("get_current_page")) == "installation", ET.tostring(a, "unicode"))
    final, console = poll_to_end()
    expect("patch only: completed", final == "completed", console[-2000:])
    expect("patch only: told on the console", "Patches were installed successfully." in console, console[-2000:])
    expect("patch only: no package changed", open("/var/lib/dpkg/status").read() == dpkg_before)
    expect("patch only: the patch is applied again", "(patch 1)" in open(ORP + "/share/motd.txt").read())
    command("get_releases_list", session_id="s")

    # Nothing left to do: the selection of installed components ends with
    # the user's answer, no installation starts.
    a = body("product_selection", '<products><product id="orvik" release_id="orvik-18.1"/></products>')
    expect("nothing to do: components_allready_installed, a user error",
           status(a) == "error" and a.get("error_class") == "user" and
           a.get("error_message", "").startswith("You already have the latest version"), ET.tostring(a, "unicode"))
    expect("nothing to do: no installation started", status(command("get_progress")) == "bad_page")
    expect("exit after the patch-only run", b.exit() == 0)


# ---- cancel: at a stage action, and one that holds the cancel off

def select_minimal_and_wait_for_hook():
    command("get_releases_list", session_id="s")
    select_orvik_18_1()
    body("installation_type_selection",
         '<products><product id="orvik" release_id="orvik-18.1" installation_type="Minimal"/></products>')
    expect("a preset without customising: the installation starts",
           page_of(command("get_current_page")) == "installation")
    expect("the installation reaches its stage action", wait_for_hook())


def cancel_case():
    stand_in_apt()
    purge_orvik()
    src = sample_copy()
    b = Backend(source=src, env={"WEB_PREP_HOOK": HOOK, "CADRELLE_WEB_CANCEL_WAIT": "60"})
    select_minimal_and_wait_for_hook()
    a = command("cancel")
    expect("cancel during the installation: ok", status(a) == "ok", ET.tostring(a, "unicode"))
    final, console = poll_to_end()
    expect("the cancelled installation ends failed", final == "failed", console[-2000:])
    expect("the cancel is told on the console", "Interrupted by user" in console, console[-2000:])
    expect("nothing was installed", installed() == [], str(installed()))
    a = command("get_releases_list", session_id="s")
    expect("the first get_releases_list after the end: the release list (final status was polled)",
           status(a) == "ok" and a.find("products") is not None, ET.tostring(a, "unicode")[:300])

    # The stage action ignores SIGTERM: the cancel is not done in time.
    open("/tmp/web-hook.block", "w").close()
    os.remove("/tmp/web-hook.pid")
    b.exit()
    b = Backend(source=src, env={"WEB_PREP_HOOK": HOOK, "CADRELLE_WEB_CANCEL_WAIT": "2"})
    select_minimal_and_wait_for_hook()
    a = command("cancel")
    expect("a stage action that holds the cancel off: not_canceled_yet",
           status(a) == "error" and a.get("error_class") == "user" and
           a.get("error_message", "").startswith("Unable to stop the process in the background"), ET.tostring(a, "unicode"))
    a = command("get_releases_list", session_id="s")
    expect("get_releases_list while it runs: bad_page on installation",
           status(a) == "bad_page" and page_of(a) == "installation", ET.tostring(a, "unicode"))
    open("/tmp/web-hook.release", "w").close()
    final, console = poll_to_end()
    expect("once the stage action ends, the installation stops", final == "failed", console[-2000:])
    expect("nothing was installed after the late cancel", installed() == [], str(installed()))
    expect("exit after a cancel", b.exit() == 0)

    # A re-run installs on what the cancels left.
    b = Backend(source=src, env={"WEB_PREP_HOOK": ""})
    command("get_releases_list", session_id="s")
    select_orvik_18_1()
    body("installation_type_selection",
         '<products><product id="orvik" release_id="orvik-18.1" installation_type="Minimal"/></products>')
    # Waited for through the log alone: get_progress would report the end.
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline and "installation time" not in (command("get_log", size="100000").findtext("log") or ""):
        time.sleep(0.5)
    time.sleep(2)
    expect("the re-run installed the base", "orvik-core 18.1.2-1" in installed(), str(installed()))
    a = command("get_releases_list", session_id="s")
    expect("the first get_releases_list after an unreported end: bad_page on installation",
           status(a) == "bad_page" and page_of(a) == "installation", ET.tostring(a, "unicode"))
    a = command("get_releases_list", session_id="s")
    expect("the next one: the release list", status(a) == "ok" and a.find("products") is not None)
    b.exit()


# ---- self-upgrade: a catalog that demands installer 6.0.0

SU = "/tmp/web-su"


def serve(root, *options):
    """Serves root on a loopback port; returns (process, base URL)."""
    port_file = SU + "/http.port"
    proc = subprocess.Popen([sys.executable, os.path.join(SRC_DIR, "tests/servers/http_server.py"), "--root", root,
                             "--port-file", port_file, "--log", SU + "/http.log"] + list(options))
    for _ in range(200):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return proc, "http://127.0.0.1:%s" % open(port_file).read().strip()
        time.sleep(0.05)
    raise RuntimeError("the HTTP server did not start")


def demand(path, md5):
    """The file's root demands installer 6.0.0 as inst-bin with md5."""
    text = re.sub(r"<exact_required_cadrelle[^>]*/>", "", open(path).read())
    element = '<exact_required_cadrelle version="6.0.0" binary_name="inst-bin" md5="%s"/>' % md5
    text = re.sub(r"(<(vendors|build)\b[^>]*>)", lambda m: m.group(1) + element, text, count=1)
    replace_file(path, text)


def replace_file(path, text):
    """Written beside and renamed: the server never hands out half a file."""
    with open(path + ".new", "w") as f:
        f.write(text)
    os.rename(path + ".new", path)


def until(name, want, limit=120, **attrs):
    """Sends the command again until the answer's status is want (no answer
    while the backend restarts counts as none); returns the last answer."""
    deadline = time.monotonic() + limit
    while True:
        r = subprocess.run([sys.executable, CLIENT, "--timeout", "10", "--command", name] +
                           ["%s=%s" % kv for kv in attrs.items()], capture_output=True, text=True)
        a = ET.fromstring(r.stdout) if r.returncode == 0 and r.stdout.strip() else ET.Element("none")
        if status(a) == want or time.monotonic() > deadline:
            return a
        time.sleep(0.2)


def upgrade_source():
    """The sample source in /tmp/web-su/src with the stand-in installer in
    its binary directory; returns (directory, the stand-in's MD5)."""
    shutil.rmtree(SU, ignore_errors=True)
    shutil.rmtree("/var/cache/tessaline_installer", ignore_errors=True)
    os.makedirs(SU)
    src = SU + "/src"
    shutil.copytree(SAMPLE, src)
    binary = src + "/Tessaline_Installer/inst-bin"
    os.makedirs(os.path.dirname(binary))
    with open(binary, "w") as f:
        f.write('#!/bin/sh\nif [ "$1" = --print-version-of-this-binary ]; then echo 6.0.0; exit 0; fi\n'
                'printf "%%s\\n" "$@" >%s/restart-args\nexec %s "$@" --disable-self-upgrade\n' % (SU, HOST))
    return src, hashlib.md5(open(binary, "rb").read()).hexdigest()


def self_upgrade_cases():
    """The second installer is a stand-in that says it is 6.0.0 and runs this
    test host again (with --disable-self-upgrade, as a real 6.0.0 would meet
    the demand), so the restarted backend answers on the same socket."""
    src, md5 = upgrade_source()
    http, url = serve(src)
    try:
        # A download that fails its check: the error until a later pass
        # meets the demand again and downloads anew.
        demand(src + "/products.inf3", "0" * 32)
        b = Backend(source=url + "/products.inf3")
        a = until("get_releases_list", "error", session_id="SESSIONSESSIONSESSIONSES")
        expect("a failed download: err_self_upgrade_failed with the download's message",
               status(a) == "error" and a.get("error_message", "").startswith(
                   "Unable to obtain the required version of Orvik Installer: ") and
               "does not match" in a.get("error_message", ""), ET.tostring(a, "unicode"))
        a = command("ping")
        expect("a failed download: every command answers the failure",
               status(a) == "error" and a.get("error_message", "").startswith("Unable to obtain"))
        a = body("set_locale", '<locale name="de_DE"/>')
        expect("set_locale is still taken", status(a) == "ok", ET.tostring(a, "unicode"))
        body("set_locale", '<locale name="en_US"/>')
        # Each pass while the catalog cannot be read meets the demand again:
        # with the right checksum a later one downloads the stand-in.
        demand(src + "/products.inf3", md5)
        seen = set()
        a = None
        for _ in range(600):
            a = command("ping")
            seen.add(status(a))
            if status(a) == "start_self_upgrade":
                break
            time.sleep(0.2)
        expect("a later pass downloads again: start_self_upgrade", status(a) == "start_self_upgrade",
               ET.tostring(a, "unicode"))
        a = until("get_current_page", "ok")
        expect("the restarted installer answers on the same socket", status(a) == "ok" and page_of(a) == "summary",
               ET.tostring(a, "unicode"))
        expect("the restart is the same process, now the stand-in's", b.proc.poll() is None and
               os.path.exists(SU + "/restart-args"))
        args = open(SU + "/restart-args").read().split("\n") if os.path.exists(SU + "/restart-args") else []
        expect("the restart carries the source and the web mode",
               url + "/products.inf3" in args and "webUI" in args, str(args))
        a = command("get_releases_list", session_id="s")
        expect("the restarted installer lists the releases", status(a) == "ok" and a.find("products") is not None,
               ET.tostring(a, "unicode")[:300])
        b.exit()

        # Demanded by the build: the restart opens on the page the user was
        # on, with the releases selected.
        index = re.sub(r"<exact_required_cadrelle[^>]*/>", "", open(src + "/products.inf3").read())
        replace_file(src + "/products.inf3", index)
        demand(src + "/orvik/deb12/18.1.inf3", md5)
        shutil.rmtree("/var/cache/tessaline_installer", ignore_errors=True)
        os.remove(SU + "/restart-args")
        b = Backend(source=url + "/products.inf3")
        command("get_releases_list", session_id="SESSIONSESSIONSESSIONSES")
        body("product_selection", '<products><product id="orvik" release_id="orvik-18.1"/></products>')
        a = until("get_current_page", "start_self_upgrade")
        expect("demanded by the build: start_self_upgrade", status(a) == "start_self_upgrade", ET.tostring(a, "unicode"))
        a = until("get_current_page", "ok")
        expect("the restarted installer opens on the handed-over page",
               status(a) == "ok" and page_of(a) == "installation-types", ET.tostring(a, "unicode"))
        args = open(SU + "/restart-args").read().split("\n") if os.path.exists(SU + "/restart-args") else []
        expect("the restart carries the selected release", "orvik-18.1" in args, str(args))
        a = command("get_components_list")
        expect("the restarted installer has the release selected and its builds loaded",
               status(a) == "ok" and len(list(a.iter("component"))) >= 4, ET.tostring(a, "unicode")[:300])
        expect("exit of the restarted installer", b.exit() == 0)
    finally:
        http.terminate()
        http.wait()


# ---- the threads under ThreadSanitizer (--threads, the host built with
# -fsanitize=thread): the loop reads while the installation thread works,
# cancels it, and changes the locale while the download thread runs.

def threads_cases():
    stand_in_apt()
    purge_orvik()
    src = sample_copy()
    b = Backend(source=src, env={"WEB_PREP_HOOK": ""})
    command("get_releases_list", session_id="s")
    select_orvik_18_1()
    body("installation_type_selection",
         '<products><product id="orvik" release_id="orvik-18.1" installation_type="Minimal"/></products>')
    polls = itertools.count(1)

    def read_tree_and_icon():
        if next(polls) % 3 == 0:
            command("get_components_list")
            command("get_product_icon", prod_id="orvik", enabled="true")

    final, console = poll_to_end(600, pause=0.1, between=read_tree_and_icon)
    expect("threads: the polled installation completes", final == "completed", console[-1000:])
    command("get_releases_list", session_id="s")
    expect("threads: exit after the installation", b.exit() == 0)

    purge_orvik()
    b = Backend(source=src, env={"WEB_PREP_HOOK": HOOK})
    select_minimal_and_wait_for_hook()
    expect("threads: cancel", status(command("cancel")) == "ok")
    final, console = poll_to_end()
    expect("threads: the cancelled installation ends failed", final == "failed", console[-1000:])
    expect("threads: exit after the cancel", b.exit() == 0)

    # The download held by the server while the locale changes.
    src, md5 = upgrade_source()
    demand(src + "/products.inf3", md5)
    hold = SU + "/hold"
    open(hold, "w").close()
    http, url = serve(src, "--hold", "inst-bin", "--hold-file", hold)
    try:
        b = Backend(source=url + "/products.inf3")
        a = until("get_releases_list", "prepare_self_upgrade", session_id="s")
        expect("threads: the download runs", status(a) == "prepare_self_upgrade", ET.tostring(a, "unicode"))
        for _ in range(300):
            if "HOLD" in open(SU + "/http.log").read():
                break
            time.sleep(0.1)
        for locale in ["de_DE", "fr_FR", "en_US"] * 3:
            expect("threads: set_locale " + locale + " during the download",
                   status(body("set_locale", '<locale name="%s"/>' % locale)) == "ok")
        os.remove(hold)
        a = until("ping", "start_self_upgrade")
        expect("threads: start_self_upgrade", status(a) == "start_self_upgrade", ET.tostring(a, "unicode"))
        expect("threads: the restarted installer answers", status(until("get_current_page", "ok")) == "ok")
        expect("threads: exit of the restarted installer", b.exit() == 0)
    finally:
        http.terminate()
        http.wait()
    err = open("/tmp/web-host.err", errors="replace").read()
    expect("threads: ThreadSanitizer reports nothing", "ThreadSanitizer" not in err,
           "\n".join(l for l in err.splitlines() if "ThreadSanitizer" in l or l.startswith("    #"))[:6000])


# ---- releases the catalog rejects or advises against

def compatibility_cases():
    b = Backend(source=sample_copy(incompatible=True))
    command("get_releases_list", session_id="s")
    a = body("product_selection", '<products><product id="orvik" release_id="orvik-18.1"/>'
             '<product id="loomsite" release_id="loomsite-5.0"/></products>')
    warnings = [w.text or "" for w in a.iter("warning")]
    expect("incompatible products: the release list with the check's text as a warning",
           status(a) == "warning" and a.find("products") is not None and
           any("Orvik" in w and "LoomSite" in w for w in warnings), ET.tostring(a, "unicode")[:600])
    a = command("get_components_list")
    expect("incompatible products: every release deselected, nothing loaded",
           status(a) == "error" and a.get("error_message") == "releases not selected yet", ET.tostring(a, "unicode"))
    expect("exit after the incompatible products", b.exit() == 0)

    # LoomSite 5.1 is a beta: offered with the beta tier.
    b = Backend("--tier", "stable,release,beta")
    command("get_releases_list", session_id="s")
    a = body("product_selection", '<products><product id="orvik" release_id="orvik-18.1"/>'
             '<product id="loomsite" release_id="loomsite-5.1"/></products>')
    expect("a release that works best with another version: the release list with the best-with notes",
           status(a) == "warning" and a.find("products") is not None and
           a.find("bestwith_info/product/bestwith[@id='loomsite']") is not None, ET.tostring(a, "unicode")[:600])
    a = body("product_selection", '<products><product id="orvik" release_id="orvik-18.1"/>'
             '<product id="loomsite" release_id="loomsite-5.0"/></products>')
    expect("the advised versions instead: no warning", status(a) == "ok", ET.tostring(a, "unicode")[:600])
    expect("exit after the best-with notes", b.exit() == 0)


# ---- preferences and the time-out

def preferences_and_timeout():
    log = "/var/log/orvik/install/cadrelle3.log"
    b = Backend("--debug", env={"CADRELLE_WEB_TIMEOUT": "8"})
    command("get_releases_list", session_id="s")

    def log_after(mark):
        with open(log, errors="replace") as f:
            f.seek(mark)
            return f.read()

    def set_preferences(target):
        return body("set_preferences", '<preferences><source type="local"><source path="%s"/>'
                    '<target path="%s"/></source><proxy use="false"/></preferences>' % (SAMPLE, target))

    mark = os.path.getsize(log)
    a = set_preferences("/tmp/web-target")
    expect("set_preferences with a new target: ok", status(a) == "ok", ET.tostring(a, "unicode"))
    a = command("get_preferences")
    expect("get_preferences: the new target", "/tmp/web-target" in ET.tostring(a, "unicode"),
           ET.tostring(a, "unicode"))
    a = command("get_releases_list", session_id="s")
    expect("the catalog is read again: the release list", status(a) == "ok" and a.find("products") is not None)
    added = log_after(mark)
    expect("a new target: the catalog is loaded again", "DEBUG: web_ui: create Repository and FileFetcher" in added,
           added[-1500:])
    expect("a new target: the installed packages are not read again", "Checking for installed packages" not in added,
           added[-1500:])
    mark = os.path.getsize(log)
    a = set_preferences("/tmp/web-target")
    command("get_releases_list", session_id="s")
    expect("set_preferences with nothing changed: ok, the catalog kept", status(a) == "ok" and
           "DEBUG: web_ui: create Repository and FileFetcher" not in log_after(mark))
    rc = b.proc.wait(timeout=60)
    expect("idle without a job: exit status 0 after the time-out", rc == 0)
    expect("idle without a job: webinterface_exit_by_timeout",
           "closed because of a long period of inactivity" in b.output(), b.output())


require_namespace()

# Four entries of ctest: the loop alone, the installations with real apt-get
# and dpkg (--installation), the self-upgrade restart (--self-upgrade), and
# the threads under ThreadSanitizer (--threads).
if "--installation" in sys.argv:
    whole_installation()
    cancel_case()
elif "--self-upgrade" in sys.argv:
    self_upgrade_cases()
elif "--threads" in sys.argv:
    threads_cases()
else:
    envelope_cases()
    compatibility_cases()
    preferences_and_timeout()
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all passed")
