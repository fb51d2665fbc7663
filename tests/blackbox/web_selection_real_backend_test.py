#!/usr/bin/env python3
"""The selection pages against the real backend loop (web_backend_host on the
sample source) in headless Chromium: Orvik 18.1 is chosen on /iup.html, the
installation type "Custom" on /installation_types.html, one component is
left out in the tree of /select_components.html, and the backend moves on
to its settings or examination stage.

Run inside tests/nsrun.sh (fixed socket path, port 8447) with
WEBSERVER_HOST, WEB_BACKEND_HOST and CADRELLE_SOURCE_DIR set.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import SECRET, WORK, Browser, Child, login_by_secret, make_cert  # noqa: E402

BACKEND_HOST = os.environ["WEB_BACKEND_HOST"]
SAMPLE = os.path.join(os.environ["CADRELLE_SOURCE_DIR"], "examples/sample-source") + "/"


class RealBackend:
    def __init__(self):
        self.out_path = tempfile.mktemp(dir=WORK, suffix=".out")
        self.out = open(self.out_path, "w+")
        self.proc = subprocess.Popen([BACKEND_HOST, "--source", SAMPLE], stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.time() + 120
        while time.time() < deadline:
            if "web_backend_host: ready" in self.output():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError("the backend did not start:\n" + self.output())

    def output(self):
        self.out.seek(0)
        return self.out.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(60)
        self.out.close()


class SelectionOnRealBackend(unittest.TestCase):
    def test_custom_orvik_without_one_component(self):
        backend = RealBackend()
        child = Child(make_cert(), env={"WEB_SECRET": SECRET})
        try:
            session = login_by_secret("/iup.html")
            with Browser() as b:
                b.use_session(session)
                d = b.get("/iup.html")
                from selenium.webdriver.support.ui import Select
                b.wait(lambda d: d.find_elements("id", "checker_orvik"), timeout=120)
                box = d.find_element("id", "checker_orvik")
                if not box.is_selected():
                    box.click()
                Select(d.find_element("id", "rels_orvik")).select_by_value("orvik-18.1")
                d.find_element("id", "submitProds").click()
                b.wait(lambda d: d.current_url.endswith("/installation_types.html"), timeout=120)

                b.wait(lambda d: d.find_elements("css selector", "#itypes_orvik option"), timeout=60)
                types = Select(d.find_element("id", "itypes_orvik"))
                self.assertIn("Custom", [o.get_attribute("value") for o in types.options])
                types.select_by_value("Custom")
                self.assertTrue(d.find_element("id", "checker_orvik").is_selected())
                d.find_element("id", "submitProds").click()
                b.wait(lambda d: d.current_url.endswith("/select_components.html"), timeout=120)

                b.wait(lambda d: d.execute_script("return window.Cd && Cd.ready === true"), timeout=60)
                listed = d.execute_script("return document.getElementsByName('orvik_components')[0].value").split()
                self.assertGreater(len(listed), 1, listed)
                # The last component marked for install that may be left out
                # (its drop-down active, or its check box enabled) is left out.
                left_out = d.execute_script(
                    "var ids = document.getElementsByName('orvik_components')[0].value.split(' ');"
                    "for (var i = ids.length - 1; i >= 0; --i) {"
                    " var f = document.getElementsByName('orvik_' + ids[i])[0]; var li = f.closest('li');"
                    " if (f.value !== 'install') continue;"
                    " var box = li.querySelector('.dropdown-box');"
                    " if (box && !box.classList.contains('inactive')) {"
                    "  li.querySelector('.dropdown-item.doNotInstall').click(); return ids[i]; }"
                    " var c = li.querySelector('input[type=checkbox]');"
                    " if (c && !c.disabled) { c.click(); return ids[i]; } }"
                    "return null;")
                self.assertIsNotNone(left_out, "no component marked for install can be left out: %s" % listed)
                self.assertEqual(d.execute_script("return document.getElementsByName('orvik_' + arguments[0])[0]"
                                                  ".value", left_out), "leave")
                d.find_element("id", "continue_button").click()

                def moved_on(d):
                    if d.current_url.endswith(("/cp.html", "/examine.html")):
                        return True
                    # A dependency question: the page again with its warning;
                    # continue once more.
                    d.execute_script(
                        "if (window.Cd && Cd.ready === true && !window.continuedOnce &&"
                        " document.querySelector('form .msg-warning')) {"
                        " window.continuedOnce = true; document.getElementById('continue_button').click(); }")
                    return False

                b.wait(moved_on, timeout=180)
                print("left out %s, reached %s" % (left_out, d.current_url))
        finally:
            child.stop()
            backend.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
