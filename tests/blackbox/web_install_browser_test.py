#!/usr/bin/env python3
"""The web interface as an administrator meets it, with the installer itself
(`cadrelle`) on the sample update source, real apt-get and dpkg, and a
headless browser:

- the detached daemon (`--service-mode`) prints a secret, and
  "/?secret=<it>" logs in once;
- a whole installation in headless Chromium: log in, the summary, Orvik 18.1
  with the custom installation type, one component deselected, the
  examination and settings passed, the progress watched to its success
  block; then the package database, the patched file and the downloaded log;
- an installation cancelled from the progress page while one of its steps
  runs: the cancelled run shown as failed, nothing installed or left behind,
  and a new installation from the same pages afterwards.

The browser logs in by the one-time secret: pam_wrapper's preload would
reach apt-get and dpkg too, which the installer starts from its own process.

Run inside tests/nsrun.sh only (port 8447, the backend's socket, /etc, /var
and /usr/local are the namespace's own). CADRELLE names the executable.
"""
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpd_lib import wait_for  # noqa: E402
from webui_lib import (ORP, ORVIK_PACKAGES, ROOT, SECRET, WORK, Browser, fetch, installed, port_open,  # noqa: E402
                       purge_orvik, require_namespace, sample_with_base_action, stand_in_apt)

CADRELLE = os.environ["CADRELLE"]
SAMPLE = os.path.join(ROOT, "examples", "sample-source") + "/"
CLIENT = os.path.join(ROOT, "tests", "servers", "web_backend_client.py")
SOCKET = "/tmp/cadrelle_webui_socket"
# The component left out of the custom installation, and its package.
DESELECTED, DESELECTED_PACKAGE = "dns", "orvik-dns"
INSTALL_TIMEOUT = 600
RELAY = "relay.example.com"
# The sample source with a step that holds the installation (held_source),
# outside the test's owner-only work directory: apt's _apt user reads the
# repositories of the source.
HELD = "/tmp/web-held-source"
HOLD_ON, HOLD_PID = "/tmp/web-hold.on", "/tmp/web-hold.pid"


def fresh_machine():
    """APT on the local stand-in and no Orvik on the machine."""
    stand_in_apt()
    purge_orvik()
    assert installed() == [], installed()


def held_source():
    """The sample source with a stage action in Orvik 18.1's base, which
    runs before the base's packages are installed: while HOLD_ON exists it
    writes its shell's pid (the leader of its process group) to HOLD_PID and
    sleeps. The action runs only where the base is installed, so only on a
    machine without Orvik."""
    source = sample_with_base_action(HELD, "if [ -e %s ]; then echo $$ >%s; sleep 600; fi" % (HOLD_ON, HOLD_PID))
    for path in (HOLD_ON, HOLD_PID):
        if os.path.exists(path):
            os.remove(path)
    return source


def hold_pid():
    """The pid of the held step's shell once it has written it, else None."""
    try:
        with open(HOLD_PID) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def sleeps_left():
    """The namespace's processes that still run the held step's sleep."""
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if f.read() == b"sleep\x00600\x00":
                    left.append(int(pid))
        except OSError:
            pass
    return left


def end_hold():
    """Ends a held step that outlived its test (its shell's process group)."""
    pid = hold_pid()
    if pid is not None:
        try:
            os.killpg(pid, signal.SIGKILL)
        except OSError:
            pass


def backend_exit():
    """Ends the web mode's backend through its own socket ("exit" is never
    answered)."""
    subprocess.run([sys.executable, CLIENT, "--timeout", "30", "--command", "exit"], capture_output=True)


def backend_gone():
    return not os.path.exists(SOCKET) and not port_open()


class Installer:
    """cadrelle in web mode, the browser logged in by the one-time secret."""

    def __init__(self, source=SAMPLE):
        self.log_path = os.path.join(WORK, "cadrelle-web.%d.log" % time.monotonic_ns())
        env = dict(os.environ)
        # The one-time secret logs the browser in: pam_wrapper's preload would
        # reach apt-get and dpkg too, which the installer starts from here.
        env.update({"WEB_SECRET": SECRET, "ASAN_OPTIONS": "detect_leaks=0"})
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([CADRELLE, "--web-interface", "--disable-browser", "--source", source],
                                     stdout=self.log, stderr=subprocess.STDOUT, env=env)
        if not wait_for(lambda: port_open() or self.proc.poll() is not None, timeout=180) or not port_open():
            self.proc.kill()
            raise AssertionError("web mode did not listen:\n" + self.text())

    def text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        backend_exit()
        try:
            rc = self.proc.wait(120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait(30)
        self.log.close()
        return rc


def path_of(driver):
    return "/" + driver.current_url.split("://", 1)[1].split("/", 1)[1].split("?", 1)[0]


def wait_path(b, *paths, timeout=120):
    from selenium.common.exceptions import TimeoutException
    try:
        b.wait(lambda d: path_of(d) in paths and d.execute_script("return document.readyState") == "complete",
               timeout=timeout)
    except TimeoutException:
        raise AssertionError("not on %s but on %s:\n%s" % (" or ".join(paths), path_of(b.driver),
                                                          b.driver.find_element("tag name", "body").text[:4000]))
    return path_of(b.driver)


def click(driver, css):
    element = driver.find_element("css selector", css)
    driver.execute_script("arguments[0].scrollIntoView(true);", element)
    element.click()


def log_in(b):
    b.get("/?secret=" + SECRET)
    wait_path(b, "/summary.html")


def choose_orvik_18_1_custom(b, deselect):
    """From the summary to the installation page, as the pages lead: the
    install link, Orvik 18.1, the installation type "Custom", the components
    (DESELECTED left out when deselect is set), the examination and the
    settings. Returns the pages passed."""
    from selenium.webdriver.support.ui import Select
    d = b.driver
    click(d, "a[href*='iup.html']")
    wait_path(b, "/iup.html")
    try:
        b.wait(lambda d: d.find_elements("id", "checker_orvik"), timeout=120)
    except Exception:
        raise AssertionError("no Orvik offer on the release page:\n" + d.find_element("tag name", "body").text[:4000])
    if not d.find_element("id", "checker_orvik").is_selected():
        d.find_element("id", "checker_orvik").click()
    Select(d.find_element("id", "rels_orvik")).select_by_value("orvik-18.1")
    d.find_element("id", "submitProds").click()
    seen = []
    for _ in range(12):
        page = wait_path(b, "/installation_types.html", "/select_components.html", "/examine.html", "/cp.html",
                         "/install_progress.html")
        seen.append(page)
        if page == "/install_progress.html":
            return seen
        if seen.count(page) > 3:
            raise AssertionError("stuck on %s after %s:\n%s" % (page, seen,
                                                             d.find_element("tag name", "body").text[:4000]))
        before = len(seen)
        old = d.find_element("tag name", "html")
        if page == "/installation_types.html":
            b.wait(lambda d: d.find_elements("css selector", "#itypes_orvik option"), timeout=60)
            Select(d.find_element("id", "itypes_orvik")).select_by_value("Custom")
            d.find_element("id", "submitProds").click()
        elif page == "/select_components.html":
            b.wait(lambda d: d.execute_script("return window.Cd && Cd.ready === true"), timeout=60)
            if deselect and seen.count(page) == 1:
                left = d.execute_script(
                    "var f = document.getElementsByName('orvik_' + arguments[0])[0]; var li = f.closest('li');"
                    "if (f.value !== 'install') return f.value;"
                    "var box = li.querySelector('.dropdown-box');"
                    "if (box && !box.classList.contains('inactive')) li.querySelector('.dropdown-item.doNotInstall')"
                    ".click(); else li.querySelector('input[type=checkbox]').click();"
                    "return f.value;", DESELECTED)
                assert left == "leave", "%s could not be left out: %s" % (DESELECTED, left)
            d.find_element("id", "continue_button").click()
        elif page == "/cp.html":
            # The relay host has no default a host name check accepts: the
            # administrator names one, as the page asks.
            relay = d.find_element("name", "orvik_mail_relay")
            relay.clear()
            relay.send_keys(RELAY)
            click(d, "input[type=submit]")
        elif page == "/examine.html":
            d.find_element("name", "strong_yes").click()
            click(d, "input[type=submit]")
        else:
            click(d, "input[type=submit]")
        # The next page, or the same one again (a question of the backend).
        from selenium.webdriver.support import expected_conditions
        try:
            b.wait(expected_conditions.staleness_of(old), timeout=180)
        except Exception:
            text = d.find_element("tag name", "body").text
            raise AssertionError("stuck on %s after %s:\n%s" % (page, seen, text[:4000]))
        assert len(seen) == before
    raise AssertionError("the pages did not lead to the installation: %s" % seen)


class DetachedDaemon(unittest.TestCase):
    def test_secret_logs_in_once(self):
        r = subprocess.run([CADRELLE, "--service-mode", "--source", SAMPLE], capture_output=True, text=True,
                           timeout=300, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        m = re.search(r"^Secret: ([a-z]{20})$", r.stdout, re.M)
        self.assertIsNotNone(m, r.stdout)
        self.assertIn("Orvik Installer daemon was launched.", r.stdout)
        try:
            self.assertTrue(wait_for(port_open, timeout=120), "the daemon does not listen")
            first = fetch("/?secret=" + m.group(1))
            self.assertEqual(first.status, 303, first.raw[:500])
            self.assertIsNotNone(first.cookie)
            again = fetch("/?secret=" + m.group(1))
            self.assertIsNone(again.cookie if again.status == 303 else None, "the secret logs in once")
            self.assertIn('name="password"', again.body)
            page = fetch("/summary.html", cookie="sessionID=" + first.cookie)
            self.assertNotIn('name="password"', page.body)
        finally:
            backend_exit()
            self.assertTrue(wait_for(backend_gone, timeout=120), "the daemon did not end on exit")


class WholeInstallation(unittest.TestCase):
    def test_install(self):
        fresh_machine()
        web = Installer()
        try:
            with Browser() as b:
                log_in(b)
                seen = choose_orvik_18_1_custom(b, deselect=True)
                self.assertIn("/select_components.html", seen)
                self.assertIn("/cp.html", seen)
                d = b.driver
                b.wait(lambda d: d.find_element("id", "msg_success").is_displayed() or
                       d.find_element("id", "error_note").is_displayed(), timeout=INSTALL_TIMEOUT)
                self.assertTrue(d.find_element("id", "msg_success").is_displayed(),
                                d.find_element("id", "console_content").text[-3000:])
                self.assertTrue(d.find_element("id", "orvik_ok").is_displayed())
                expected = ["%s 18.1.2-1" % p for p in ORVIK_PACKAGES if p != DESELECTED_PACKAGE]
                self.assertEqual(installed(), expected)
                with open(ORP + "/share/motd.txt") as f:
                    self.assertIn("(patch 1)", f.read())
                log = fetch("/log.html", cookie="sessionID=" + b.cookie())
                self.assertIn("Content-Disposition: attachment; filename=tessaline-installation-log.txt", log.head)
                self.assertIn("orvik-core", log.body)
                self.assertIn("Patches were installed successfully", log.body)
                click(d, "#successor input[type=submit]")
                wait_path(b, "/summary.html")
        finally:
            rc = web.stop()
        self.assertEqual(rc, 0, web.text()[-3000:])


class CancelledInstallation(unittest.TestCase):
    def test_cancel_while_a_step_runs(self):
        fresh_machine()
        web = Installer(source=held_source())
        open(HOLD_ON, "w").close()
        try:
            with Browser() as b:
                from selenium.webdriver.support import expected_conditions
                d = b.driver
                log_in(b)
                choose_orvik_18_1_custom(b, deselect=False)
                console = lambda: d.find_element("id", "console_content").text[-3000:]  # noqa
                self.assertTrue(wait_for(lambda: hold_pid() is not None, timeout=INSTALL_TIMEOUT),
                                "the installation never reached its held step:\n" + console())
                self.assertTrue(d.find_element("id", "cancel_block").is_displayed())
                old = d.find_element("tag name", "html")
                click(d, "#cancel_block button")
                alert = d.switch_to.alert
                self.assertEqual(alert.text, "Product installation was not finished.\nCancel anyway?")
                alert.accept()
                # The backend answers once the run has stopped; the browser
                # goes by the summary back to the progress page, which shows
                # how the run ended.
                b.wait(expected_conditions.staleness_of(old), timeout=120)
                wait_path(b, "/install_progress.html", timeout=180)
                b.wait(lambda d: d.find_element("id", "error_note").is_displayed(), timeout=180)
                self.assertTrue(d.find_element("id", "orvik_error").is_displayed())
                self.assertIn("Some errors occured during installation.", d.find_element("id", "error_note").text)
                self.assertIn("Error: Interrupted by user", console())
                self.assertFalse(d.find_element("id", "msg_success").is_displayed())
                self.assertFalse(d.find_element("id", "cancel_block").is_displayed())
                self.assertTrue(d.find_element("id", "successor").is_displayed())

                # Nothing of the run is left: its step has ended whole,
                # nothing was installed and dpkg has nothing half done.
                self.assertEqual(sleeps_left(), [])
                self.assertEqual(installed(), [])
                audit = subprocess.run(["dpkg", "--audit"], capture_output=True, text=True)
                self.assertEqual((audit.returncode, audit.stdout), (0, ""))

                # OK leads to the summary, which clears the ended run: the
                # product's APT sources are rolled back with it.
                os.remove(HOLD_ON)
                click(d, "#successor input[type=submit]")
                wait_path(b, "/summary.html")
                self.assertEqual(os.listdir("/etc/apt/sources.list.d"), [])

                # The same backend takes a new installation from the pages.
                choose_orvik_18_1_custom(b, deselect=False)
                b.wait(lambda d: d.find_element("id", "msg_success").is_displayed() or
                       d.find_element("id", "error_note").is_displayed(), timeout=INSTALL_TIMEOUT)
                self.assertTrue(d.find_element("id", "msg_success").is_displayed(), console())
                self.assertEqual(installed(), ["%s 18.1.2-1" % p for p in ORVIK_PACKAGES])
        finally:
            end_hold()
            rc = web.stop()
        self.assertEqual(rc, 0, web.text()[-3000:])
        # The web mode has let go of the installer's lock.
        status = subprocess.run([CADRELLE, "--query-status"], capture_output=True, text=True,
                                env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        self.assertIn("Orvik Installer is not running.", status.stdout)


if __name__ == "__main__":
    require_namespace()
    unittest.main(verbosity=2)
