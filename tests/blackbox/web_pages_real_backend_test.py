#!/usr/bin/env python3
"""The summary and preferences pages of the web server child against the
real backend loop (tests/servers/web_backend_host.cpp, driver::web_ui) on
the sample source: the summary lists Orvik and LoomSite, and a preferences
save with the password field left empty keeps the stored proxy password,
which never appears in a page.

Run inside tests/nsrun.sh with WEBSERVER_HOST, NO_DEEPBIND_SHIM and
WEB_BACKEND_HOST naming the programs and CADRELLE_SOURCE_DIR the tree.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import (SECRET, WORK, Child, fetch, form, html_element, html_text, login_by_secret,  # noqa: E402
                       make_cert, parse_html)

BACKEND_HOST = os.environ.get("WEB_BACKEND_HOST", "")
SAMPLE = os.path.join(os.environ.get("CADRELLE_SOURCE_DIR", ""), "examples", "sample-source") + "/"
STORED_PASSWORD = "Stored-pw-9"
CLIENT = os.path.join(os.environ.get("CADRELLE_SOURCE_DIR", ""), "tests", "servers", "web_backend_client.py")


def backend_auth():
    """The `auth` element of the backend's own get_preferences answer, asked
    over the socket as the child asks it."""
    r = subprocess.run([sys.executable, CLIENT, "--timeout", "120", "--command", "get_preferences"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert STORED_PASSWORD not in r.stdout, "the backend sent the stored password"
    return ET.fromstring(r.stdout).find("preferences/proxy/auth")



class RealBackend(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.NamedTemporaryFile("w+", dir=WORK, suffix=".out")
        cls.err = tempfile.NamedTemporaryFile("w+", dir=WORK, suffix=".err")
        cls.backend = subprocess.Popen(
            [BACKEND_HOST, "--source", SAMPLE, "--proxy-host", "proxy.invalid", "--proxy-port", "3128",
             "--proxy-user", "alice", "--proxy-password", STORED_PASSWORD],
            stdout=cls.out, stderr=cls.err)
        deadline = time.time() + 120
        while True:
            cls.out.seek(0)
            if "web_backend_host: ready" in cls.out.read():
                break
            if cls.backend.poll() is not None or time.time() > deadline:
                cls.err.seek(0)
                raise AssertionError("the backend did not start:\n" + cls.err.read()[-3000:])
            time.sleep(0.1)
        cls.child = Child(make_cert(), env={"WEB_SECRET": SECRET})
        cls.cookie = "sessionID=" + login_by_secret()

    @classmethod
    def tearDownClass(cls):
        log = cls.child.stop()
        cls.backend.terminate()
        cls.backend.wait(60)
        cls.err.seek(0)
        backend_log = cls.err.read()
        assert STORED_PASSWORD not in log, "the child logged the proxy password"
        assert STORED_PASSWORD not in backend_log, "the backend logged the proxy password"

    def test_summary_then_preferences_round_trip(self):
        r = fetch("/summary.html", cookie=self.cookie)
        self.assertEqual(r.status, 200, r.raw[:500])
        ev = parse_html(r.body)
        rows = html_text(ev)
        self.assertIn("Orvik", rows)
        self.assertIn("LoomSite", rows)
        self.assertIn("/get_disabled_product_icon?prod_id=orvik", r.body)
        self.assertIn("/get_disabled_product_icon?prod_id=loomsite", r.body)
        self.assertIsNotNone(html_element(ev, "a", href="iup.html"), "a product can be installed")
        self.assertIsNone(html_element(ev, "div", **{"class": "msg-error"}), r.body)

        auth = backend_auth()
        self.assertEqual((auth.get("user"), auth.get("password_set")), ("alice", "true"), "before the save")

        r = fetch("/preferences.html", cookie=self.cookie)
        self.assertEqual(r.status, 200)
        self.assertNotIn(STORED_PASSWORD, r.raw)
        ev = parse_html(r.body)
        self.assertIn("disabled", html_element(ev, "select", name="srctype"), "a source given at start is locked")
        self.assertEqual(html_element(ev, "input", type="hidden", name="srctype")["value"], "local")
        self.assertEqual(html_element(ev, "input", name="proxy_user")["value"], "alice")
        self.assertEqual(html_element(ev, "input", name="proxy_pwd")["value"], "")
        self.assertIn("Leave empty to keep the stored password.", r.body)
        token = html_element(ev, "input", name="csrf_token")["value"]

        target = tempfile.mkdtemp(dir=WORK, prefix="target-")
        r = fetch("/preferences.html", cookie=self.cookie, data=form(
            csrf_token=token, srctype="local", target_path=" %s " % target, use_proxy="true",
            proxy_host="proxy.invalid", proxy_port="3128", proxy_auth="true", proxy_user="alice", proxy_pwd="",
            login_locale="en_US"))
        self.assertEqual((r.status, r.location), (303, "/summary.html"), r.raw[:800])

        auth = backend_auth()
        self.assertEqual((auth.get("user"), auth.get("password_set")), ("alice", "true"),
                         "after a save with the password field empty")

        r = fetch("/preferences.html", cookie=self.cookie)
        ev = parse_html(r.body)
        self.assertEqual(html_element(ev, "input", name="target_path")["value"], target, "the new target is kept")
        self.assertIn("Leave empty to keep the stored password.", r.body, "the stored password is still there")
        self.assertNotIn(STORED_PASSWORD, r.raw)
        self.assertEqual(html_element(ev, "input", type="hidden", name="srctype")["value"], "local",
                         "the locked source stays")


if __name__ == "__main__":
    unittest.main(verbosity=2)
