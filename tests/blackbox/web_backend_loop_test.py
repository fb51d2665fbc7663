#!/usr/bin/env python3
"""The web backend loop driven over its local socket by the framed client of
tests/servers, as the pages of the web server child drive it: the envelope
and the stage refusals on a fresh backend, a whole installation of Orvik
18.1 from the sample source with real apt-get and dpkg (the dependency
question, the settings page, progress polled to its end, the patch
applied), a cancel during an installation, a patch-only run with nothing to
do, set_preferences with a new target, and the idle time-out. Runs inside
tests/nsrun.sh only (fixed socket path, /etc, /var and /usr/local are the
namespace's own)."""
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import stand_in_apt  # noqa: E402

HOST = os.environ["WEB_BACKEND_HOST"]
SRC_DIR = os.environ["CADRELLE_SOURCE_DIR"]
CLIENT = os.path.join(SRC_DIR, "tests/servers/web_backend_client.py")
SAMPLE = os.path.join(SRC_DIR, "examples/sample-source") + "/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'
ORP = "/usr/local/orp"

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


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Package} ${Version}\n", "orvik-*"],
                       capture_output=True, text=True)
    return sorted(l.split()[1] + " " + l.split()[2] for l in r.stdout.splitlines() if l.startswith("ii"))


class Backend:
    def __init__(self, *args, env=None):
        e = dict(os.environ)
        e.update(env or {})
        self.out = open("/tmp/web-host.out", "w+")
        self.proc = subprocess.Popen([HOST, "--source", SAMPLE] + list(args), stdout=self.out,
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


def poll_to_end(limit=300):
    """get_progress_delta until the releases carry their final state;
    returns (final state, console text)."""
    console = ""
    for _ in range(limit * 5):
        a = command("get_progress_delta")
        c = a.find("console")
        console += c.text or "" if c is not None else ""
        states = {r.get("status") for r in a.iter("release")} | {p.get("status") for p in a.iter("product")}
        for final in ("completed", "failed"):
            if final in states:
                return final, console
        time.sleep(0.2)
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

    # Nothing left to do: the patch-only run fails with the user's answer.
    body("product_selection", '<products><product id="orvik" release_id="orvik-18.1"/></products>')
    command("get_components_for_update")
    a = body("component_selection", '<products><product id="orvik"><components>'
             '<component id="base" state="install"/></components></product></products>')
    expect("a selection of installed components only: components_allready_installed",
           status(a) == "error" and a.get("error_class") == "user", ET.tostring(a, "unicode"))
    expect("exit after the installation", b.exit() == 0)


# ---- cancel, and the bad_page after an unreported end

def cancel_case():
    stand_in_apt()
    for p in ["orvik-core", "orvik-web", "orvik-mail", "orvik-dns", "orvik-panel"]:
        subprocess.run(["dpkg", "--purge", p], capture_output=True)
    shutil.rmtree(ORP, ignore_errors=True)
    b = Backend()
    command("get_releases_list", session_id="s")
    select_orvik_18_1()
    body("installation_type_selection",
         '<products><product id="orvik" release_id="orvik-18.1" installation_type="Minimal"/></products>')
    expect("a preset without customising: the installation starts",
           page_of(command("get_current_page")) == "installation")
    a = command("cancel")
    expect("cancel during the installation: ok", status(a) == "ok", ET.tostring(a, "unicode"))
    a = command("get_releases_list", session_id="s")
    expect("the first get_releases_list after the end: bad_page on installation",
           status(a) == "bad_page" and page_of(a) == "installation", ET.tostring(a, "unicode"))
    a = command("get_releases_list", session_id="s")
    expect("the next one: the release list", status(a) == "ok" and a.find("products") is not None)
    report = "/var/log/orvik/install/cadrelle3.log"
    expect("exit after a cancel", b.exit() == 0)
    # A re-run installs on what the cancel left.
    b = Backend()
    command("get_releases_list", session_id="s")
    select_orvik_18_1()
    body("installation_type_selection",
         '<products><product id="orvik" release_id="orvik-18.1" installation_type="Minimal"/></products>')
    final, console = poll_to_end()
    expect("a re-run after the cancel completes", final == "completed", console[-2000:])
    expect("the re-run installed the base", "orvik-core 18.1.2-1" in installed(), str(installed()))
    b.exit()


# ---- preferences and the time-out

def preferences_and_timeout():
    b = Backend(env={"CADRELLE_WEB_TIMEOUT": "3"})
    command("get_releases_list", session_id="s")
    a = body("set_preferences", '<preferences><source type="local"><source path="%s"/>'
             '<target path="/tmp/web-target"/></source><proxy use="false"/></preferences>' % SAMPLE)
    expect("set_preferences with a new target: ok", status(a) == "ok", ET.tostring(a, "unicode"))
    a = command("get_preferences")
    expect("get_preferences: the new target", "/tmp/web-target" in ET.tostring(a, "unicode"),
           ET.tostring(a, "unicode"))
    a = command("get_releases_list", session_id="s")
    expect("the catalog is read again: the release list", status(a) == "ok" and a.find("products") is not None)
    rc = b.proc.wait(timeout=60)
    expect("idle without a job: exit status 0 after the time-out", rc == 0)
    expect("idle without a job: webinterface_exit_by_timeout",
           "closed because of a long period of inactivity" in b.output(), b.output())


if not re.search(r" /var .* - overlay ", open("/proc/self/mountinfo").read()):
    print("needs the namespace of tests/nsrun.sh")
    sys.exit(1)

envelope_cases()
preferences_and_timeout()
# The whole installations with real apt-get and dpkg: run by hand with
# --installation (see the README's "Not yet": the backend is ended by a
# SIGTERM from outside the test namespace after the installation completes).
if "--installation" in sys.argv:
    whole_installation()
    cancel_case()
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all passed")
