#!/usr/bin/env python3
"""The pages of the web server child in headless Chromium, against the
stand-in backend: the preferences page's script showing the blocks of each
source type and the proxy check boxes, a locked source posted back by the
browser, the summary page with its icons, and cancel and clear posted from
another site (nothing reaches the backend) and from the child's own page
(the command is sent).

Run inside tests/nsrun.sh with WEBSERVER_HOST naming the child's host.
"""
import os
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import Browser, StubChild, cross_site_page  # noqa: E402

UNLOCKED = """<cadrelle status="ok"><preferences>
<source type="orvik"><target path="/var/cache/orvik"/></source><proxy use="false"/>
</preferences></cadrelle>"""
LOCKED = """<cadrelle status="ok"><preferences>
<source type="local" locked="true"><source path="/media/orvik"/><target path="/t"/></source><proxy use="false"/>
</preferences></cadrelle>"""


class BrowserPages(StubChild):
    def shown(self, driver, element_id):
        return driver.find_element("id", element_id).is_displayed()

    def test_pages_in_the_browser(self):
        self.backend.answer("get_preferences", UNLOCKED)
        self.backend.answer("set_preferences", '<cadrelle status="ok"/>')
        self.backend.answer("get_releases_list", '<cadrelle status="ok"><products><product id="orvik" name="Orvik" '
                            'current_version="18.1.2"><releases><release id="orvik-18.1" action="up2date" '
                            'version="18.1.2" codename="Ash"/></releases></product></products></cadrelle>')
        self.backend.answer("cancel", '<cadrelle status="ok"/>')
        self.backend.answer("clear", '<cadrelle status="ok"/>')
        with Browser() as b:
            self.assertIsNotNone(b.login_by_secret())

            # The summary page asks for the product's icon once the page
            # shows it (the backend has none: the built-in icon comes back).
            d = b.get("/summary.html")
            self.assertIn("Orvik Ash", d.find_element("css selector", "table.product_summary").text)
            b.wait(lambda d: self.backend.requests("get_product_icon"))
            self.assertEqual(ET.fromstring(self.backend.requests("get_product_icon")[0]["request"].encode())
                             .find("command").get("enabled"), "true")

            with self.subTest("the source type shows its blocks"):
                d = b.get("/preferences.html")
                expected = {"official": {"target_block", "proxy_block"},
                            "mirror": {"mirror_block", "target_block", "proxy_block"},
                            "local": {"local_block"}}
                from selenium.webdriver.support.ui import Select
                for type_ in ("mirror", "local", "official"):
                    Select(d.find_element("id", "srctype")).select_by_value(type_)
                    for block in ("mirror_block", "local_block", "target_block", "proxy_block"):
                        self.assertEqual(self.shown(d, block), block in expected[type_], (type_, block))

            with self.subTest("the check boxes show the proxy and its authentication"):
                self.assertFalse(self.shown(d, "proxy_settings"))
                d.find_element("id", "use_proxy").click()
                self.assertTrue(self.shown(d, "proxy_settings"))
                self.assertFalse(self.shown(d, "proxy_auth_settings"))
                d.find_element("id", "proxy_auth").click()
                self.assertTrue(self.shown(d, "proxy_auth_settings"))
                d.find_element("id", "use_proxy").click()
                self.assertFalse(self.shown(d, "proxy_settings"))

            with self.subTest("a locked source: the browser posts the type the page showed"):
                self.backend.answer("get_preferences", LOCKED)
                d = b.get("/preferences.html")
                self.assertFalse(d.find_element("id", "srctype").is_enabled())
                self.assertTrue(self.shown(d, "local_block"))
                self.assertFalse(self.shown(d, "proxy_block"))
                before = len(self.backend.requests("set_preferences"))
                d.find_element("css selector", "input[type=submit]").click()
                b.wait(lambda d: len(self.backend.requests("set_preferences")) > before)
                sent = ET.fromstring(self.backend.requests("set_preferences")[-1]["request"].encode())
                self.assertEqual(sent.find("preferences/source").get("type"), "local")
                b.wait(lambda d: d.current_url.endswith("/summary.html"))

            with self.subTest("the page's own form sends cancel"):
                d = b.get("/summary.html")
                # The form the pages carry: a post with the session's token.
                token = b.get("/preferences.html").find_element("name", "csrf_token").get_attribute("value")
                before = len(self.backend.requests("cancel"))
                b.driver.execute_script(
                    'var f = document.createElement("form"); f.method = "post"; f.action = "cancel.html";'
                    'var t = document.createElement("input"); t.type = "hidden"; t.name = "csrf_token";'
                    't.value = arguments[0]; f.appendChild(t); document.body.appendChild(f); f.submit();', token)
                b.wait(lambda d: len(self.backend.requests("cancel")) > before)
                b.wait(lambda d: d.current_url.endswith("/summary.html"))

            for page in ("cancel", "clear"):
                with self.subTest(page + " posted from another site reaches no backend"):
                    before = len(self.backend.requests())
                    url, stop = cross_site_page(page + ".html", (
                        '<form id="f" method="POST" action="%s"><input name="csrf_token" value="guess"></form>'
                        '<script>document.getElementById("f").submit()</script>') % b.url("/%s.html" % page))
                    try:
                        b.driver.get(url)
                        b.wait(lambda d: d.current_url.startswith(b.url("/%s.html" % page)))
                    finally:
                        stop()
                    self.assertEqual([r["command"] for r in self.backend.requests()[before:]
                                      if r["command"] in ("cancel", "clear")], [])
                    # Sent without the session cookie (SameSite), the post
                    # got the login form.
                    self.assertIn('name="password"', b.driver.page_source)


if __name__ == "__main__":
    unittest.main(verbosity=2)
