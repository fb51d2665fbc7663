#!/usr/bin/env python3
"""The summary, preferences, entry, log, cancel and clear pages and the
product icons of the web server child, against the stand-in backend: the
pages rendered for each answer status (read back through html.parser), the
request documents the stub records (compared as parsed XML), and the bytes
of downloads and icons.

Run inside tests/nsrun.sh with WEBSERVER_HOST naming the child's host.
"""
import base64
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import StubChild, fetch, form, html_element, html_text, parse_html, xml_tree  # noqa: E402

FORBIDDEN = "You do not have permission to access this document"
REFRESH_TO_SUMMARY = '<meta http-equiv="refresh" content="0; url=/summary.html"/>'

# An installed product with an update of its own version (component updates),
# components left to add and removal support, and two newer releases, the
# greater one by package ordering (18.10 > 18.9); a product that is not
# installed, whose name is markup; one whose release list is incomplete.
PRODUCTS = """<cadrelle status="ok"><products>
<product id="orvik" name="Orvik" current_version="18.1.2">
  <product_site src="https://orvik.example/"/>
  <releases>
    <release id="orvik-18.1" action="update" version="18.1.2" codename="Ash"
             num_of_not_installed_components="2" uninstall_support="true"/>
    <release id="orvik-18.9" action="upgrade" version="18.9.0" codename="Birch"/>
    <release id="orvik-18.10" action="upgrade" version="18.10.0" codename="Cedar"
             details_url="https://orvik.example/18.10?a=1&amp;b=2"/>
  </releases>
</product>
<product id="x&quot;y" name="&lt;script&gt;x&lt;/script&gt;">
  <product_site src="https://site.example/learn"/>
  <releases><release id="x-1" action="upgrade" version="1.0" codename="One"/></releases>
</product>
<product id="broken" name="Broken">
  <releases><release id="b-1" action="upgrade" version="2.0"/></releases>
</product>
</products></cadrelle>"""

PREFERENCES = """<cadrelle status="ok"><preferences>
<source type="mirror" locked="true"><mirror src="http://mirror.example/orvik/"/><target path="/var/cache/orvik"/></source>
<proxy use="true" host="proxy.example" port="3128"><auth use="true" user="alice" password="Hunter-2-secret" password_set="true"/></proxy>
</preferences></cadrelle>"""


def tiny_png():
    """A valid 2x2 PNG made here (an icon the backend would send)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    raw = b"".join(b"\x00" + bytes([200, 30, 30, 255] * 2) for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))




class Pages(StubChild):
    login_path = "/summary.html"

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        assert "Hunter-2-secret" not in cls.child_log and "N3w-secret" not in cls.child_log, \
            "a proxy password reached the log"

    def get(self, path, **kw):
        kw.setdefault("cookie", self.cookie)
        return fetch(path, **kw)

    def token(self):
        self.backend.answer("get_preferences", PREFERENCES)
        a = html_element(parse_html(self.get("/preferences.html").body), "input", name="csrf_token")
        self.assertTrue(a and a["value"])
        return a["value"]

    def new_requests(self, before, command=None):
        return [r for r in self.backend.requests()[before:] if command is None or r["command"] == command]

    # --- the summary page -------------------------------------------------

    def test_summary_rows_and_operations(self):
        self.backend.answer("get_releases_list", PRODUCTS)
        before = len(self.backend.requests())
        r = self.get("/summary.html")
        self.assertEqual(r.status, 200)
        self.assertIn("Cache-Control: no-store", r.head)
        sent = self.new_requests(before, "get_releases_list")
        self.assertEqual(len(sent), 1)
        self.assertEqual(ET.fromstring(sent[0]["request"].encode()).find("command").get("session_id"),
                         self.cookie.split("=", 1)[1], "the backend learns the session id for adoption")
        ev = parse_html(r.body)
        body = html_text(ev)
        # The installed product, its installed codename and version, the
        # greater upgrade with its escaped details link, the component updates.
        self.assertIn("Orvik Ash", body)
        self.assertIn("version 18.1.2", body)
        self.assertIn("Orvik Cedar 18.10.0", body)
        self.assertNotIn("Birch", body, "the greater of two upgrades is named")
        self.assertIn("Updates are available for the installed components.", body)
        self.assertIsNotNone(html_element(ev, "a", href="https://orvik.example/18.10?a=1&b=2", target="_blank"))
        self.assertIn("/get_enabled_product_icon?prod_id=orvik", r.body)
        # The product that is not installed: disabled icon, status, its site;
        # its name and id escaped.
        self.assertRegex(body, r"<script>x</script>\s+not installed")
        self.assertNotIn("<script>x</script>", r.body)
        self.assertIn("&lt;script&gt;x&lt;/script&gt;", r.body)
        self.assertIn("/get_disabled_product_icon?prod_id=x%22y", r.body)
        self.assertIsNotNone(html_element(ev, "a", href="https://site.example/learn", target="_blank"))
        # The incomplete product has no row.
        self.assertNotIn("Broken", body)
        # All three operations, the second as Add/Remove (removal supported).
        for cls, href in (("install_upgrade_product", "iup.html"), ("add_remove_components", "add_components.html"),
                          ("update_components", "update_components.html")):
            self.assertIsNotNone(html_element(ev, "li", **{"class": "tools-item " + cls}), cls)
            self.assertIsNotNone(html_element(ev, "a", href=href), href)
        self.assertIn("Add/Remove Components", body)
        self.assertIn("Products Summary", body)
        self.assertIsNone(html_element(ev, "meta", **{"http-equiv": "refresh"}))

    def test_summary_flags_table(self):
        # (label, releases of one installed product at 5.0, enabled items)
        cases = [
            ("only up to date", '<release id="a" action="up2date" version="5.0" codename="c"/>', set()),
            ("an update of another version",
             '<release id="a" action="up2date" version="5.0" codename="c"/>'
             '<release id="b" action="update" version="5.1" codename="d"/>', {"update_components"}),
            ("components left to add",
             '<release id="a" action="up2date" version="5.0" codename="c" num_of_not_installed_components="3"/>',
             {"add_remove_components"}),
            ("a release to install, as the backend names those of a product not installed",
             '<release id="b" action="install" version="6.0" codename="d"/>', {"install_upgrade_product"}),
            ("zero components left", '<release id="a" action="up2date" version="5.0" codename="c" '
             'num_of_not_installed_components="0"/>', set()),
            ("a later release without a codename drops the row but keeps the flags",
             '<release id="b" action="upgrade" version="6.0" codename="d"/>'
             '<release id="c" action="upgrade" version="7.0"/>', {"install_upgrade_product"}),
        ]
        for label, releases, enabled in cases:
            with self.subTest(label):
                self.backend.answer("get_releases_list", '<cadrelle status="ok"><products><product id="p" name="P" '
                                    'current_version="5.0"><releases>%s</releases></product></products></cadrelle>'
                                    % releases)
                ev = parse_html(self.get("/summary.html").body)
                for item in ("install_upgrade_product", "add_remove_components", "update_components"):
                    cls = "tools-item " + item + ("" if item in enabled else " disabled")
                    self.assertIsNotNone(html_element(ev, "li", **{"class": cls}), item)
                self.assertIn("Add Components", html_text(ev))

    def test_summary_statuses(self):
        self.backend.answer("get_releases_list", '<cadrelle status="warning"><warning>Mirror slow &lt;b&gt;</warning>'
                            '<products/></cadrelle>')
        r = self.get("/summary.html")
        self.assertIn("Mirror slow &lt;b&gt;", r.body, "the warning escaped")
        self.assertIn("There are no products for your operating system", r.body)
        self.assertRegex(html_text(parse_html(r.body)), r"\( \S.*Linux.* \)", "the warning names the system")
        self.assertNotIn("Products Summary", r.body, "no caption without rows")
        self.assertIsNotNone(html_element(parse_html(r.body), "a", href="preferences.html"))

        self.backend.answer("get_releases_list", '<cadrelle status="error" error_message="Catalog &lt;broken&gt;"/>')
        r = self.get("/summary.html")
        ev = parse_html(r.body)
        self.assertIsNotNone(html_element(ev, "div", **{"class": "msg-error"}))
        self.assertIn("Catalog <broken>", html_text(ev))
        self.assertNotIn("<broken>", r.body)
        self.assertEqual(len([a for t, a, _ in ev if t == "li" and a.get("class", "").endswith(" disabled")]), 3)

        self.backend.answer("get_current_page", '<cadrelle status="ok"><page id="examine"/></cadrelle>')
        self.backend.answer("get_releases_list", '<cadrelle status="bad_page"/>')
        try:
            r = self.get("/summary.html")
            self.assertEqual((r.status, r.location), (303, "/examine.html"))
        finally:
            self.backend.answer("get_current_page", '<cadrelle status="ok"><page id="summary"/></cadrelle>')

        for status, text in (("prepare_self_upgrade", "Downloading new Orvik Installer version..."),
                             ("start_self_upgrade", "Orvik Installer was updated.")):
            with self.subTest(status):
                self.backend.answer("get_releases_list", '<cadrelle status="%s"/>' % status)
                r = self.get("/summary.html")
                ev = parse_html(r.body)
                meta = html_element(ev, "meta", **{"http-equiv": "refresh"})
                self.assertIsNotNone(meta)
                self.assertRegex(meta["content"], r"^5; url='/summary\.html\?locale=en_US[^']*'$")
                self.assertIn(text, html_text(ev))
                self.assertTrue(any(t == "a" and a.get("href", "").startswith("/?locale=en_US") for t, a, _ in ev))
                self.assertIsNotNone(html_element(ev, "h2"))
                self.assertNotIn("There are no products", r.body)

    # --- the preferences page ---------------------------------------------

    def test_preferences_shown_locked_without_password(self):
        self.backend.answer("get_preferences", PREFERENCES)
        r = self.get("/preferences.html")
        self.assertEqual(r.status, 200)
        self.assertIn("Cache-Control: no-store", r.head)
        self.assertNotIn("Hunter-2-secret", r.raw)
        ev = parse_html(r.body)
        self.assertIn("disabled", html_element(ev, "select", name="srctype"))
        self.assertIn("selected", html_element(ev, "option", value="mirror"))
        self.assertNotIn("selected", html_element(ev, "option", value="official"))
        self.assertEqual(html_element(ev, "input", type="hidden", name="srctype")["value"], "mirror")
        self.assertIn("disabled", html_element(ev, "input", name="mirror_url"))
        self.assertEqual(html_element(ev, "input", name="mirror_url")["value"], "http://mirror.example/orvik/")
        self.assertEqual(html_element(ev, "input", name="target_path")["value"], "/var/cache/orvik")
        self.assertEqual(html_element(ev, "input", name="proxy_user")["value"], "alice")
        self.assertEqual(html_element(ev, "input", name="proxy_pwd")["value"], "")
        self.assertIn("Leave empty to keep the stored password.", html_text(ev))
        self.assertIn("checked", html_element(ev, "input", name="use_proxy"))
        self.assertIn("checked", html_element(ev, "input", name="proxy_auth"))
        self.assertNotIn("disabled", html_element(ev, "input", type="submit"))

        self.backend.answer("get_preferences", '<cadrelle status="error" error_message="no settings"/>')
        ev = parse_html(self.get("/preferences.html").body)
        self.assertIn("disabled", html_element(ev, "input", type="submit"), "nothing to save after an error")
        self.assertIn("no settings", html_text(ev))

    def test_preferences_requests(self):
        token = self.token()
        base = dict(csrf_token=token, srctype="official", mirror_url="", source_path="", target_path="/t",
                    proxy_host="", proxy_port="", proxy_user="", proxy_pwd="", login_locale="en_US")

        def expected(type_="orvik", mirror="", path="", target="/t", use="false", host="", port="",
                     auth="false", user="", password=""):
            return ("request", {}, [("command", {"value": "set_preferences"}, []), ("preferences", {}, [
                ("source", {"type": type_}, [("mirror", {"src": mirror}, []), ("source", {"path": path}, []),
                                             ("target", {"path": target}, [])]),
                ("proxy", {"use": use, "host": host, "port": port},
                 [("auth", {"use": auth, "user": user, "password": password}, [])])])])

        cases = [
            ("blanks around the mirror address go, around the port stay",
             dict(srctype="mirror", mirror_url="  http://m.example/ ", use_proxy="true", proxy_host=" p.example ",
                  proxy_port=" 8080 "),
             expected("mirror", mirror="http://m.example/", use="true", host="p.example", port=" 8080 ")),
            ("without check marks both uses are false, the values as typed",
             dict(proxy_host="h", proxy_port="1", proxy_user="u", proxy_pwd="N3w-secret"),
             expected(host="h", port="1", user="u", password="N3w-secret")),
            ("local media", dict(srctype="local", source_path=" /media/cd "), expected("local", path="/media/cd")),
            ("an empty password field posts empty (the backend keeps the stored one)",
             dict(use_proxy="true", proxy_auth="true", proxy_host="h", proxy_port="1", proxy_user="alice"),
             expected(use="true", host="h", port="1", auth="true", user="alice")),
            ("a form without srctype posts the official type", dict(srctype=None), expected()),
            ("an unknown type is the official one", dict(srctype="ftp"), expected()),
        ]
        self.backend.answer("set_preferences", '<cadrelle status="ok"/>')
        for label, fields, want in cases:
            with self.subTest(label):
                data = dict(base)
                data.update(fields)
                data = {k: v for k, v in data.items() if v is not None}
                before = len(self.backend.requests())
                r = self.get("/preferences.html", data=form(**data))
                self.assertEqual((r.status, r.location), (303, "/summary.html"), "saved: on to the current page")
                sent = self.new_requests(before, "set_preferences")
                self.assertEqual(len(sent), 1)
                self.assertEqual(xml_tree(sent[0]["request"]), want)
                self.assertEqual(self.new_requests(before, "set_locale"), [])

    def test_preferences_language_switch_before_save(self):
        token = self.token()
        self.backend.answer("set_preferences", '<cadrelle status="ok"/>')
        before = len(self.backend.requests())
        try:
            r = self.get("/preferences.html", data=form(csrf_token=token, srctype="official", target_path="/t",
                                                         login_locale="de_DE"))
            self.assertEqual(r.status, 303)
            sent = [x["command"] for x in self.new_requests(before) if x["command"] != "get_current_page"]
            self.assertEqual(sent, ["set_locale", "set_preferences"])
            self.assertEqual(ET.fromstring(self.new_requests(before, "set_locale")[0]["request"].encode())
                             .find("locale").get("name"), "de_DE")
            self.backend.answer("get_releases_list", '<cadrelle status="ok"><products/></cadrelle>')
            self.assertIn("\u00dcbersicht", html_text(parse_html(self.get("/summary.html").body)),
                          "the next page is in the new language")
        finally:
            self.get("/summary.html?locale=en_US")

    def test_preferences_refused_values(self):
        token = self.token()
        self.backend.answer("set_preferences", """<cadrelle status="bad_values"><preferences>
<source type="mirror"><mirror src="http://bad&lt;/input&gt;"><error>Not an &lt;b&gt;address&lt;/b&gt;</error></mirror>
<target path="/t"/></source>
<proxy use="true" host="h" port="x"><auth use="true" user="u" password="Hunter-2-secret"><error>Login refused</error></auth>
<error>Port must be a number</error></proxy></preferences></cadrelle>""")
        r = self.get("/preferences.html", data=form(csrf_token=token, srctype="mirror", mirror_url="http://bad",
                                                     target_path="/t", login_locale="en_US"))
        self.assertEqual(r.status, 200)
        self.assertNotIn("Hunter-2-secret", r.raw)
        self.assertNotIn("<b>address", r.body)
        ev = parse_html(r.body)
        body = html_text(ev)
        for text in ("Not an <b>address</b>", "Login refused", "Port must be a number"):
            self.assertIn(text, body)
        self.assertEqual(len([1 for t, a, _ in ev if t == "div" and a.get("class") == "label form-error"]), 4,
                         "the mirror field, the proxy group and both authentication fields")
        self.assertEqual(len([1 for t, a, _ in ev if t == "div" and a.get("class") == "form-error-description"]), 3)
        self.assertEqual(html_element(ev, "input", name="mirror_url")["value"], "http://bad</input>")
        self.assertIn("Some fields contain incorrect values.", body)
        self.assertTrue(any(t == "div" and a.get("class") == "msg-warning" for t, a, _ in ev))

    def test_preferences_post_without_token(self):
        before = len(self.backend.requests())
        r = self.get("/preferences.html", data=form(srctype="official", target_path="/t"))
        self.assertEqual(r.status, 403)
        self.assertEqual(self.new_requests(before, "set_preferences"), [])

    # --- entry, log, cancel and clear ---------------------------------------

    def test_root(self):
        r = fetch("/")
        self.assertEqual(r.status, 200)
        self.assertIn('name="password"', r.body)
        self.backend.answer("get_current_page", '<cadrelle status="ok"><page id="installation"/></cadrelle>')
        try:
            r = self.get("/")
            self.assertEqual((r.status, r.location), (303, "/install_progress.html"))
        finally:
            self.backend.answer("get_current_page", '<cadrelle status="ok"><page id="summary"/></cadrelle>')

    def test_log(self):
        self.backend.answer("get_log", '<cadrelle status="ok"><log>line1\n</log></cadrelle>')
        before = len(self.backend.requests())
        r = self.get("/log.html")
        self.assertEqual(r.status, 200)
        self.assertIn("Content-Type: text/plain\r\n", r.head + "\r\n")
        self.assertIn("Content-Disposition: attachment; filename=tessaline-installation-log.txt", r.head)
        self.assertEqual(r.content, b"line1\n")
        sent = self.new_requests(before, "get_log")
        self.assertEqual(ET.fromstring(sent[0]["request"].encode()).find("command").get("size"), "1000000")

        for label, answer in (("no log element", '<cadrelle status="ok"/>'),
                              ("an empty log", '<cadrelle status="ok"><log/></cadrelle>')):
            with self.subTest(label):
                self.backend.answer("get_log", answer)
                r = self.get("/log.html")
                self.assertEqual(r.status, 200)
                self.assertIn("filename=tessaline-installation-log.txt", r.head)
                self.assertEqual(r.content, b"")

        self.backend.answer("get_log", '<cadrelle status="error" error_message="log &lt;gone&gt;"/>')
        r = self.get("/log.html")
        self.assertEqual(r.status, 200)
        self.assertIn("Content-Type: text/plain", r.head)
        self.assertNotIn("attachment", r.head)
        self.assertEqual(r.content.rstrip(b"\n"), b"log <gone>")

        big = "x" * 900000 + "\n"
        self.backend.answer("get_log", '<cadrelle status="ok"><log>%s</log></cadrelle>' % big)
        self.assertEqual(self.get("/log.html").content, big.encode(), "a log larger than the reply buffer")

    def test_cancel_and_clear(self):
        self.backend.answer("cancel", '<cadrelle status="ok"/>')
        self.backend.answer("clear", '<cadrelle status="ok"/>')
        token = self.token()
        for page in ("cancel", "clear"):
            with self.subTest(page + ": a GET acts on nothing"):
                before = len(self.backend.requests())
                r = self.get("/%s.html" % page)
                self.assertEqual((r.status, r.location), (303, "/summary.html"))
                self.assertEqual(self.new_requests(before, page), [])
            with self.subTest(page + ": a post without the token acts on nothing"):
                before = len(self.backend.requests())
                r = self.get("/%s.html" % page, data="x=1")
                self.assertEqual(r.status, 403)
                self.assertIn(FORBIDDEN, r.body)
                self.assertEqual(self.new_requests(before, page), [])
            with self.subTest(page + ": not logged in"):
                before = len(self.backend.requests())
                r = fetch("/%s.html" % page, data=form(csrf_token=token))
                self.assertIn('name="password"', r.body)
                self.assertEqual(self.new_requests(before), [])
            with self.subTest(page + ": the page's form post"):
                before = len(self.backend.requests())
                r = self.get("/%s.html" % page, data=form(csrf_token=token))
                self.assertEqual(r.status, 200)
                self.assertIn(REFRESH_TO_SUMMARY, r.body)
                self.assertEqual(len(self.new_requests(before, page)), 1)

        # Cancel while nothing runs (bad_page) or not yet stopped (error):
        # the current page; clear refreshes to the summary whatever it said.
        self.backend.answer("get_current_page", '<cadrelle status="ok"><page id="installation"/></cadrelle>')
        try:
            for answer in ('<cadrelle status="bad_page"/>',
                           '<cadrelle status="error" error_message="not yet" error_class="user"/>'):
                with self.subTest(answer):
                    self.backend.answer("cancel", answer)
                    r = self.get("/cancel.html", data=form(csrf_token=token))
                    self.assertEqual((r.status, r.location), (303, "/install_progress.html"))
            self.backend.answer("clear", '<cadrelle status="error" error_message="x"/>')
            self.assertIn(REFRESH_TO_SUMMARY, self.get("/clear.html", data=form(csrf_token=token)).body)
        finally:
            self.backend.answer("get_current_page", '<cadrelle status="ok"><page id="summary"/></cadrelle>')

    # --- product icons ------------------------------------------------------

    def test_icons(self):
        default = {True: fetch("/images/icon_default_product.png").content,
                   False: fetch("/images/icon_default_product_disabled.png").content}
        self.assertNotEqual(default[True], default[False])
        png = tiny_png()
        lines = base64.encodebytes(png * 20).decode().replace("\n", "\r\n")
        self.assertIn("\r\n", lines.strip())
        self.backend.answer("get_product_icon", '<cadrelle status="ok"><data encoding="base64">%s</data></cadrelle>'
                            % lines)
        for enabled, url in ((True, "/get_enabled_product_icon"), (False, "/get_disabled_product_icon")):
            with self.subTest(url):
                before = len(self.backend.requests())
                r = self.get(url + "?prod_id=orvik")
                self.assertEqual(r.status, 200)
                self.assertIn("Content-Type: image/png", r.head)
                self.assertEqual(r.content, png * 20, "CR LF lines decode to the source bytes")
                sent = self.new_requests(before, "get_product_icon")
                self.assertEqual(xml_tree(sent[0]["request"]), ("request", {}, [("command", {
                    "value": "get_product_icon", "prod_id": "orvik", "enabled": "true" if enabled else "false"}, [])]))
                again = self.get(url + "?prod_id=orvik")
                self.assertEqual(again.content, png * 20)
                self.assertEqual(len(self.new_requests(before)), 1, "the second request reaches no backend")

        with self.subTest("a saved source asks again"):
            token = self.token()
            self.backend.answer("set_preferences", '<cadrelle status="ok"/>')
            self.get("/preferences.html", data=form(csrf_token=token, srctype="official", target_path="/t"))
            before = len(self.backend.requests())
            self.assertEqual(self.get("/get_enabled_product_icon?prod_id=orvik").content, png * 20)
            self.assertEqual(len(self.new_requests(before, "get_product_icon")), 1)

        cases = [("no query", "/get_enabled_product_icon", True, False, None),
                 ("an empty id", "/get_enabled_product_icon?prod_id=", True, False, None),
                 ("an unknown product", "/get_disabled_product_icon?prod_id=nosuch", False, True,
                  '<cadrelle status="error" error_message="Unknown product"/>'),
                 ("a warning is no icon", "/get_enabled_product_icon?prod_id=warned", True, True,
                  '<cadrelle status="warning"><data encoding="base64">%s</data></cadrelle>' % lines),
                 ("an answer without data", "/get_enabled_product_icon?prod_id=nodata", True, True,
                  '<cadrelle status="ok"/>'),
                 ("a malformed answer", "/get_disabled_product_icon?prod_id=bad", False, True, "<nonsense/>")]
        for label, url, enabled, asks, answer in cases:
            with self.subTest(label):
                if answer:
                    self.backend.answer("get_product_icon", answer)
                before = len(self.backend.requests())
                r = self.get(url)
                self.assertEqual(r.status, 200)
                self.assertIn("Content-Type: image/png", r.head)
                self.assertEqual(r.content, default[enabled])
                self.assertEqual(len(self.new_requests(before, "get_product_icon")), 1 if asks else 0)

        with self.subTest("not logged in: the default icon, no backend request"):
            before = len(self.backend.requests())
            for cookie in (None, "sessionID=abcdefghijklmnopqrstuvwx"):
                r = fetch("/get_enabled_product_icon?prod_id=other", cookie=cookie)
                self.assertEqual(r.content, default[True])
            self.assertEqual(self.new_requests(before), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
