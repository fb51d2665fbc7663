#!/usr/bin/env python3
"""The browser test library on the web server child as it stands: headless
Chromium logs in through the login form (PAM by pam_wrapper) and by the
one-time secret, keeps the session cookie out of the page's script, and a
form posted from a page of another site reaches no backend.

Run inside tests/nsrun.sh with WEBSERVER_HOST naming the child's host.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import PASSWORD, USER, Browser, StubChild, cross_site_page, fetch  # noqa: E402


class BrowserLogin(StubChild):
    def test_login_form_then_secret_then_cross_site(self):
        with Browser() as b:
            d = b.get("/summary.html")
            d.find_element("name", "login").clear()
            d.find_element("name", "login").send_keys(USER)
            d.find_element("name", "password").send_keys(PASSWORD)
            d.find_element("name", "password").submit()
            b.wait(lambda d: d.current_url.endswith("/summary.html") and "password" not in d.page_source)
            self.assertIsNotNone(b.cookie())
            self.assertEqual(d.execute_script("return document.cookie"), "", "the session cookie is HttpOnly")
            self.assertEqual(len(self.backend.requests("set_locale")), 1, "the login tells the backend the language")

        with Browser() as b:
            first = b.login_by_secret()
            self.assertIsNotNone(first)
            self.assertNotIn('name="password"', b.driver.page_source)

            # A form of another site posting to the child: the browser sends
            # no session cookie with it, so the child shows its login form and
            # asks the backend nothing.
            before = len(self.backend.requests())
            url, stop = cross_site_page("attack.html", (
                '<form id="f" method="POST" action="%s"><input name="x" value="1"></form>'
                '<script>document.getElementById("f").submit()</script>') % b.url("/cancel.html"))
            try:
                b.driver.get(url)
                b.wait(lambda d: d.current_url.startswith(b.url("/cancel.html")))
                self.assertIn('name="password"', b.driver.page_source)
            finally:
                stop()
            self.assertEqual(self.backend.requests()[before:], [])
            # The answer set a new, unauthenticated id in the browser; the
            # logged-in session itself is untouched.
            self.assertNotIn('name="password"', fetch("/summary.html", cookie="sessionID=" + first).body)


if __name__ == "__main__":
    unittest.main(verbosity=2)
