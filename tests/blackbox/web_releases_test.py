#!/usr/bin/env python3
"""The product and release selection pages on the web server child with the
stand-in backend: the offers and defaults of a releases list (installed
products, equal versions, releases without a codename), the request XML of
each kind of form post, the version advice, and in headless Chromium the
installation-type script with names and descriptions holding apostrophes,
backslashes, line breaks and markup, up to the post it sends.

Run inside tests/nsrun.sh with WEBSERVER_HOST naming the child's host.
"""
import os
import re
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import Browser, StubChild, fetch, form, parse_html  # noqa: E402

TRICKY_TYPE = "Custom's \\ one"
TRICKY_DESC = "Pick <script>alert(1)</script> it's\nyours & \u2028ok"
RELEASES = """<cadrelle status="ok"><products customer_feedback_required="true">
<product id="orvik" name="Orvik" current_version="18.0.5" selected="true"><releases>
  <release id="orvik-18.0" version="18.0.5" codename="Ash" name="Orvik 18.0"/>
  <release id="orvik-18.1" version="18.1.2" codename="Birch" name="Orvik 18.1" display_tag="release"/>
  <release id="orvik-18.2" version="18.2.0" name="Orvik 18.2"/>
</releases></product>
<product id="loom.site-x" name="Loom &quot;Site&quot; &lt;b&gt;" selected="true"><releases>
  <release id="loom-5.0" version="5.0" codename="c50" name="LoomSite 5.0"><installation_types>
    <type name="Minimal" description="Only the core"/></installation_types></release>
  <release id="loom-5.10" version="5.10" codename="c510" name=""><installation_types>
    <type name="Typical" description="The usual set"/>
    <type name="%s" description="%s"/>
    <type name="no description"/></installation_types></release>
</releases></product>
<product id="twin" name="Twin"><releases>
  <release id="twin-a" version="2.0" codename="a" name="Twin A"/>
  <release id="twin-b" version="2.0" codename="b" name="Twin B"/>
</releases></product>
<product id="bare" name="Bare"><releases><release id="bare-1" version="1.0" name="Bare 1"/></releases></product>
</products></cadrelle>""" % (TRICKY_TYPE.replace("&", "&amp;"),
                              TRICKY_DESC.replace("&", "&amp;").replace("<", "&lt;").replace("\n", "&#10;"))
BESTWITH = """<cadrelle status="warning">%s<bestwith_info>
<product id="orvik" description="Orvik &amp; co" version="18.1.2">
  <bestwith id="loom" description="LoomSite" version="5.0" instead_of="5.10"/></product>
<product id="x" description="Half" version="1"><bestwith description="Other" version="2"/></product>
</bestwith_info></cadrelle>""" % RELEASES[len('<cadrelle status="ok">'):-len("</cadrelle>")]


def attrs_of(events, tag, **match):
    return [a for t, a, _ in events if t == tag and all(a.get(k) == v for k, v in match.items())]


def csrf_of(body):
    return attrs_of(parse_html(body), "input", name="csrf_token")[0]["value"]


class ReleasePages(StubChild):
    answers = {"get_releases_list": RELEASES}
    login_path = "/iup.html"

    def get(self, path="/iup.html"):
        r = fetch(path, cookie=self.cookie)
        self.assertEqual(r.status, 200, r.raw[:300])
        return r.body

    def post(self, path="/iup.html", **fields):
        fields["csrf_token"] = csrf_of(self.get(path))
        return fetch(path, cookie=self.cookie, data=form(**fields))

    def last_request(self, command):
        found = self.backend.requests(command)
        self.assertTrue(found, "no %s request" % command)
        return found[-1]["request"]

    def test_offers_defaults_and_escaping(self):
        body = self.get()
        request = ET.fromstring(self.last_request("get_releases_list"))
        self.assertEqual(request.find("command").get("session_id"), self.cookie.split("=")[1])
        events = parse_html(body)
        rows = [a["id"] for a in attrs_of(events, "tr") if a.get("id", "").startswith("row_")]
        self.assertEqual(rows, ["row_orvik", "row_loom.site-x", "row_twin"], "a release without codename is no offer")

        def options(select_id):
            html = re.search(r'<select[^>]*id="%s".*?</select>' % re.escape(select_id), body, re.S).group(0)
            return re.findall(r'<option value="([^"]*)"( selected="selected")?>', html)

        # Installed at 18.0.5: only the newer release, and the codename of 18.0.5.
        self.assertEqual(options("rels_orvik"), [("orvik-18.1", ' selected="selected"')])
        self.assertIn("<b>Orvik</b> Ash<br/>", body)
        self.assertIn("Orvik 18.1 (release)", body)
        # Equal versions, none selected: the earlier one is the default.
        self.assertEqual(options("rels_twin"), [("twin-a", ' selected="selected"'), ("twin-b", "")])
        # 5.10 is above 5.0 as a version; its name is empty, so its label is the version.
        self.assertEqual(options("rels_loom.site-x"), [("loom-5.0", ""), ("loom-5.10", ' selected="selected"')])
        loom = attrs_of(events, "input", id="checker_loom.site-x")[0]
        self.assertIn("disabled", loom, "a product with installation types is ticked by the backend only")
        self.assertIn("display: none", attrs_of(events, "select", id="rels_loom.site-x")[0]["style"])
        self.assertTrue(attrs_of(events, "select", id="itypes_loom.site-x"))
        self.assertFalse(attrs_of(events, "select", id="itypes_orvik"), "an installed product has no types")
        self.assertIn('Loom "Site" <b>', [t for _, _, t in events if t])
        self.assertEqual(body.count("</script>"), 1, "no text of the answer closes the script")
        self.assertNotIn("\u2028", body)
        self.assertTrue(attrs_of(events, "input", name="customer_feedback_required", value="1"))
        self.assertIn("Select the products to install or upgrade", body)
        self.assertIn("Select installation types", self.get("/installation_types.html"))

    def test_form_posts_build_the_requests(self):
        self.backend.answer("product_selection", '<cadrelle status="ok"/>')
        self.backend.answer("installation_type_selection", '<cadrelle status="ok"/>')
        cases = [
            ("an empty choice", dict(selected_products=""),
             '<request><command value="product_selection" /><products /></request>'),
            ("a product without its release, and consent given",
             dict(selected_products="orvik twin", rel_twin="twin-b", customer_feedback_required="1",
                  customer_feedback_enabled="1"),
             '<request><command value="product_selection" /><products customer_feedback_enabled="true">'
             '<product id="twin" release_id="twin-b" customize="false" /></products></request>'),
            ("consent refused, a type and a preview",
             {"selected_products": "loom.site-x", "rel_loom.site-x": "loom-5.10",
              "itypes_loom.site-x": TRICKY_TYPE, "preview_loom.site-x": "true",
              "customer_feedback_required": "1"},
             '<request><command value="installation_type_selection" /><products customer_feedback_enabled="false">'
             '<product id="loom.site-x" release_id="loom-5.10" installation_type="Custom&apos;s \\ one" '
             'customize="true" /></products></request>'),
            ("consent not asked: no attribute", dict(selected_products="twin", rel_twin="twin-a",
                                                     customer_feedback_enabled="1"),
             '<request><command value="product_selection" /><products>'
             '<product id="twin" release_id="twin-a" customize="false" /></products></request>'),
        ]
        for label, fields, expected in cases:
            with self.subTest(label):
                before = len(self.backend.requests())
                r = self.post(**fields)
                self.assertEqual((r.status, r.location), (303, "/summary.html"), r.raw[:400])
                sent = [x for x in self.backend.requests()[before:] if x["command"] != "get_current_page"][-1]
                self.assertEqual(sent["request"],
                                 '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>' + expected + "\n")

        r = self.post(selected_products='"orvik"twin')
        self.assertEqual(r.status, 200)
        self.assertIn("separate the values with white spaces", r.body)
        self.assertIn('class="msg-error"', r.body)

    def test_advice_and_empty_lists(self):
        self.backend.answer("product_selection", BESTWITH, n=None)
        r = self.post(selected_products="twin", rel_twin="twin-a")
        self.assertEqual(r.status, 200)
        self.assertIn("<li>Orvik &amp; co v.18.1.2 works better with LoomSite v.5.0.<br/>You have selected: "
                      "LoomSite v.5.10</li>", r.body)
        self.assertNotIn("Half", r.body, "an advice without instead_of is left out")
        self.assertIn("row_orvik", r.body, "the page is shown again with the products of the answer")
        self.backend.answer("product_selection", '<cadrelle status="ok"/>')

        for answer, text in (('<products/>', "There are no suitable product versions."),
                             ('<products><product id="o" name="O" current_version="2"><releases>'
                              '<release id="o1" version="2" codename="x"/></releases></product></products>',
                              "The latest versions of all products are already installed.")):
            self.backend.answer("get_releases_list", '<cadrelle status="ok">%s</cadrelle>' % answer)
            body = self.get()
            self.assertIn(text, body)
            self.assertNotIn("customer_feedback_block", body)
            self.assertIn('id="submitProds" value="Continue" disabled="disabled"', body)
        self.backend.answer("get_releases_list", '<cadrelle status="error" error_message="catalog &lt;gone&gt;"/>')
        body = self.get()
        self.assertIn("catalog &lt;gone&gt;", body)
        self.backend.answer("get_releases_list", RELEASES)

    def test_browser_types_script_and_post(self):
        self.backend.answer("installation_type_selection", '<cadrelle status="ok"/>')
        with Browser() as b:
            b.use_session(self.cookie.split("=")[1])
            d = b.get("/iup.html")
            b.wait(lambda d: not d.find_element("id", "submitProds").get_attribute("disabled"))
            types = d.find_element("id", "itypes_loom.site-x")
            self.assertEqual([o.get_attribute("value") for o in types.find_elements("tag name", "option")],
                             ["Typical", TRICKY_TYPE])
            self.assertTrue(types.is_enabled(), "a ticked product's type list is enabled on load")
            desc = d.find_element("id", "loom.site-x_itypes_desc")
            self.assertEqual(desc.text, "The usual set")
            from selenium.webdriver.support.ui import Select
            Select(types).select_by_index(1)
            b.wait(lambda d: d.find_element("id", "loom.site-x_itypes_desc").text != "The usual set")
            self.assertEqual(desc.get_property("textContent"), TRICKY_DESC)
            self.assertEqual(d.execute_script("return window.alerted || 0"), 0)
            # Another release fills the list with its own types.
            d.execute_script('document.getElementById("rels_loom.site-x").value = "loom-5.0";'
                             'setInstallationTypes("loom.site-x");')
            self.assertEqual(desc.text, "Only the core")
            d.execute_script('document.getElementById("rels_loom.site-x").value = "loom-5.10";'
                             'setInstallationTypes("loom.site-x");')
            Select(types).select_by_index(1)
            # Clearing orvik leaves loom; its preview is ticked; consent cleared.
            d.find_element("id", "checker_orvik").click()
            self.assertEqual(d.find_element("id", "selected_products").get_attribute("value"), "loom.site-x")
            self.assertFalse(d.find_element("id", "rels_orvik").is_enabled())
            d.find_element("id", "preview_loom.site-x").click()
            d.find_element("id", "customer_feedback_enabled").click()
            before = len(self.backend.requests("installation_type_selection"))
            d.find_element("id", "submitProds").click()
            b.wait(lambda d: len(self.backend.requests("installation_type_selection")) > before)
        sent = ET.fromstring(self.last_request("installation_type_selection"))
        products = sent.find("products")
        self.assertEqual(products.get("customer_feedback_enabled"), "false")
        self.assertEqual([p.attrib for p in products], [{"id": "loom.site-x", "release_id": "loom-5.10",
                                                        "installation_type": TRICKY_TYPE, "customize": "true"}])


if __name__ == "__main__":
    unittest.main(verbosity=2)
