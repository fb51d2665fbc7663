#!/usr/bin/env python3
"""The component selection pages on the web server child with the stand-in
backend answering fixture trees: the products configuration and the page's
texts by curl, and in headless Chromium the component tree script, checked by
the hidden "<product>_<component>" fields, "<product>_components",
"product_list" and the component_selection request the backend receives: a
radio group choice, an installed component that cannot be removed ignoring a
group's remove, the filter of installed components, the update page leaving
out what is up to date, the add page starting installed components as
"leave", dependency warnings and the old-patch question sent again with the
answer, and catalog ids holding "-" and ".".

Run inside tests/nsrun.sh with WEBSERVER_HOST naming the child's host.
"""
import os
import re
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import Browser, StubChild, fetch, form, parse_html  # noqa: E402

NASTY = "Mail & <stuff> it's </script>\u2028\n\"quoted\"\ttab"


def esc(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;").replace("\n", "&#10;")
            .replace("\t", "&#9;"))


def component(cid, installed=False, action="install", required=False, uninstall=True, install=False, remove=False,
              description=None):
    return ('<component id="%s" description="%s" action="%s" installed="%s" uninstall_support="%s" '
            'markedForInstall="%s" markedForRemove="%s"%s/>' % (
                cid, esc(description or "Component " + cid), action, str(installed).lower(),
                str(uninstall).lower(), str(install).lower(), str(remove).lower(),
                ' required="true"' if required else ""))


TREE = ('<products><product id="prod.x-1" name="Orvik &amp; Co" uninstall_support="true"><components>'
        + component("core", installed=True, action="up2date", required=True)
        + '<group name="mail" description="%s">' % esc(NASTY)
        + component("imap-s.1") + component("pop3", installed=True, action="up2date")
        + component("smtp", installed=True, action="up2date", uninstall=False)
        + '</group>'
        + '<alternative_components name="web" description="Web server" selected="true">'
        + component("apache", installed=True, action="up2date") + component("nginx")
        + '</alternative_components></components><components>'
        + component("extra.2") + '</components></product>'
        + '<product id="old" name="Old" uninstall_support="false"><components>'
        + component("a", installed=True, action="up2date") + component("b", install=True)
        + '<group name="g1" description="G one">' + component("c") + '</group>'
        + '</components></product></products>')
UPDATE_TREE = ('<products><product id="upd" name="Upd" uninstall_support="true"><components>'
               + component("same", installed=True, action="up2date")
               + component("newer", installed=True, action="update", install=True)
               + '<group name="quiet" description="Quiet">' + component("q", installed=True, action="up2date")
               + '</group>'
               + component("added", installed=True, action="up2date", install=True)
               + '</components></product></products>')
WARNING = ('<cadrelle status="warning">%s<dependencies_info>'
           '<component id="x" description="Needed &lt;one&gt;" type="install"/>'
           '<component id="y" description="" type="install"/>'
           '<component id="z" description="Second" type="install"/>'
           '<component id="w" description="Gone" type="remove"/>'
           '<component id="v" description="Odd" type="other"/>'
           '</dependencies_info><reinstall_old_patch needs_confirm="yes"/></cadrelle>') % TREE


def fields(driver):
    """The form's hidden fields by name."""
    return driver.execute_script(
        "var r = { }; document.querySelectorAll('input[type=hidden]').forEach("
        "function(e) { if (e.name) r[e.name] = e.value; }); return r;")


def sent_states(request):
    products = ET.fromstring(request).find("products")
    return {p.get("id"): [(c.get("id"), c.get("state")) for c in p.iter("component")] for p in products}


class ComponentPages(StubChild):
    answers = {"get_components_list": '<cadrelle status="ok">%s</cadrelle>' % TREE,
               "get_components_for_update": '<cadrelle status="ok">%s</cadrelle>' % UPDATE_TREE}
    login_path = "/select_components.html"

    def get(self, path):
        r = fetch(path, cookie=self.cookie)
        self.assertEqual(r.status, 200, r.raw[:300])
        return r.body

    def test_configuration_texts_and_failures(self):
        body = self.get("/select_components.html")
        self.assertEqual(body.count("</script>"), 3, "no text of the tree closes a script element")
        self.assertNotIn("\u2028", body)
        config = re.search(r"var products = (\{.*?\n\});\n</script>", body, re.S).group(1)
        self.assertIn('"prod.x-1": {\nname: "Orvik &amp; Co",\nuninstall: true,\ncomponents: [\n', config)
        self.assertIn("{ type: 'group', id: \"mail\", name: \"Mail &amp; &lt;stuff&gt; it&apos;s &lt;\\/script&gt;"
                      "\\u2028<br>\\n&quot;quoted&quot;\\ttab\", components: [\n", config)
        self.assertIn("{ type: 'radiogroup', id: \"web\", name: \"Web server\", selected: true, components: [\n",
                      config)
        self.assertIn("{ type: 'component', id: \"smtp\", name: \"Component smtp\", action: \"up2date\", "
                      "installed: true, required: false, uninstallSupport: false, markedForInstall: false, "
                      "markedForRemove: false }", config)
        self.assertIn("\n] },\n{ type: 'component', id: \"extra.2\"", config,
                      "two components elements make one list")
        events = parse_html(body)
        self.assertIn("Select the components to install", [t for _, _, t in events if t])
        self.assertEqual([a.get("style") for t, a, _ in events if t == "input" and a.get("value") == "Back"],
                         ["display: inline"])
        self.assertIn("install_upgrade_product", body)
        self.assertNotIn("force_old_patch", body)

        for path, intro, header in (("/update_components.html", "The following components will be updated.",
                                     "update_components"),
                                    ("/add_components.html", "Select the components that you want to add or remove.",
                                     "add_remove_components")):
            page = self.get(path)
            self.assertIn(intro, page)
            self.assertIn("page-header-wrapper " + header, page)
            self.assertIn("display: none", page)
        self.assertIn("var updateComponentsByDefault = false;", self.get("/add_components.html"))

        self.backend.answer("get_components_list", '<cadrelle status="ok"><products/></cadrelle>')
        self.assertIn("var products = {\n};", self.get("/select_components.html"))
        self.backend.answer("get_components_list", '<cadrelle status="error" error_message="tree &lt;lost&gt;"/>')
        page = self.get("/select_components.html")
        self.assertIn("tree &lt;lost&gt;", page)
        self.assertIn('id="continue_button" value="Continue" disabled/>', page)
        self.assertIn("var products = {\n};", page)
        self.assertNotIn("<h2>Select", page)
        self.backend.answer("get_components_list", '<cadrelle status="ok">%s</cadrelle>' % TREE)

    def test_select_page_in_browser(self):
        self.backend.answer("component_selection", WARNING)
        with Browser() as b:
            b.use_session(self.session)
            d = b.get("/select_components.html")
            b.wait(lambda d: d.execute_script("return Cd.ready === true"))
            f = fields(d)
            self.assertEqual(f["product_list"], "prod.x-1 old")
            self.assertEqual(f["prod.x-1_components"], "core imap-s.1 pop3 smtp apache nginx extra.2")
            self.assertEqual(f["old_components"], "a b c")
            self.assertEqual([f["prod.x-1_" + c] for c in ("core", "imap-s.1", "pop3", "smtp", "apache", "nginx")],
                             ["leave"] * 6)
            self.assertEqual((f["old_a"], f["old_b"], f["old_c"]), ("leave", "install", "leave"))
            self.assertIn("l-dropdowns", d.find_element("id", "page").get_attribute("class"))
            mail = d.execute_script("return Cd.ComponentGroup.Modern && document.querySelector("
                                    "'.component-group-box .component-name').textContent")
            self.assertEqual(mail, NASTY.replace("\n", "\n").replace("\t", "\t"))

            # The radio group: choosing nginx removes the installed apache.
            d.find_element("id", "prod.x-1_nginx").click()
            f = fields(d)
            self.assertEqual((f["prod.x-1_nginx"], f["prod.x-1_apache"]), ("install", "remove"))
            # Choosing apache again (installed, up to date) leaves it; nginx is not installed.
            d.find_element("id", "prod.x-1_apache").click()
            f = fields(d)
            self.assertEqual((f["prod.x-1_nginx"], f["prod.x-1_apache"]), ("leave", "leave"))

            # The mail group's remove: smtp cannot be removed and stays.
            d.execute_script("var g = document.querySelector('.component-group-box');"
                             "g.querySelector('.dropdown-box').click();"
                             "g.querySelector('.dropdown-item.remove').click();")
            f = fields(d)
            self.assertEqual([f["prod.x-1_" + c] for c in ("imap-s.1", "pop3", "smtp")], ["leave", "remove", "leave"])
            smtp_items = d.execute_script(
                "return Array.prototype.map.call(document.getElementsByName('prod.x-1_smtp')[0]"
                ".closest('li').querySelectorAll('.dropdown-item'), function(e) { return e.className; })")
            self.assertIn("dropdown-item cannotRemove inert", smtp_items)
            # The group's install then installs the one not installed, and
            # takes pop3 back from removal.
            d.execute_script("var g = document.querySelector('.component-group-box');"
                             "g.querySelector('.dropdown-item.install').click();")
            f = fields(d)
            self.assertEqual([f["prod.x-1_" + c] for c in ("imap-s.1", "pop3", "smtp")], ["install", "install",
                                                                                          "install"])
            hint = d.execute_script("return document.querySelector('.group-hint').textContent")
            self.assertEqual(hint, "(3 of 3 selected)")

            # The product that cannot uninstall hides its installed components
            # until the filter is cleared.
            a_item = d.execute_script("return document.getElementsByName('old_a')[0].closest('li')")
            self.assertFalse(a_item.is_displayed())
            d.find_element("css selector", ".show-only-installed input").click()
            self.assertTrue(a_item.is_displayed())
            self.assertIn("sh-box", d.execute_script("return document.getElementsByName('old_a')[0]"
                                                     ".closest('.sh-box').className"))
            # An old-style group check box installs its component.
            d.execute_script("document.getElementsByName('old_c')[0].closest('.component-group-box')"
                             ".querySelector('.component-group-title input[type=checkbox]').click()")
            self.assertEqual(fields(d)["old_c"], "install")

            d.find_element("id", "continue_button").click()
            b.wait(lambda d: "force_old_patch" in d.page_source and d.execute_script("return Cd.ready === true"))
            self.backend.answer("component_selection", '<cadrelle status="ok"/>')
            first = self.backend.requests("component_selection")[-1]["request"]
            self.assertEqual(sent_states(first)["prod.x-1"],
                             [("core", "leave"), ("imap-s.1", "install"), ("pop3", "install"), ("smtp", "install"),
                              ("apache", "leave"), ("nginx", "leave"), ("extra.2", "leave")])
            self.assertEqual(sent_states(first)["old"], [("a", "leave"), ("b", "install"), ("c", "install")])
            self.assertIsNone(ET.fromstring(first).find("reinstall_old_patch"))

            # The warning page: the lists, escaped, and the patch question.
            text = " ".join(e.text for e in d.find_elements("css selector", "form .msg-warning"))
            self.assertIn("Needed <one>, Second", text)
            self.assertIn("Gone", text)
            self.assertNotIn("Odd", text)
            d.find_element("id", "force_old_patch").click()
            before = len(self.backend.requests("component_selection"))
            d.find_element("id", "continue_button").click()
            b.wait(lambda d: len(self.backend.requests("component_selection")) > before)
        second = ET.fromstring(self.backend.requests("component_selection")[-1]["request"])
        self.assertEqual([c.tag for c in second], ["command", "reinstall_old_patch", "products"])
        self.assertEqual(second.find("reinstall_old_patch").get("confirm"), "true")
        self.backend.forget("component_selection")

    def test_update_and_add_pages_in_browser(self):
        with Browser() as b:
            b.use_session(self.session)
            d = b.get("/update_components.html")
            b.wait(lambda d: d.execute_script("return Cd.ready === true"))
            f = fields(d)
            self.assertEqual(f["upd_components"], "newer added", "what is up to date is left out")
            self.assertEqual((f["upd_newer"], f["upd_added"]), ("install", "install"))
            self.assertNotIn("upd_same", f)
            self.assertEqual(d.execute_script("return document.querySelectorAll('.component-group-box').length"), 0,
                             "a group left empty is not on the page")
            d.execute_script("document.getElementsByName('upd_newer')[0].closest('li')"
                             ".querySelector('input[type=checkbox]').click()")
            self.assertEqual(fields(d)["upd_newer"], "leave")

            d = b.get("/add_components.html")
            b.wait(lambda d: d.execute_script("return Cd.ready === true"))
            f = fields(d)
            self.assertEqual(f["upd_components"], "same newer q added")
            self.assertEqual((f["upd_newer"], f["upd_added"], f["upd_same"]), ("leave", "leave", "leave"),
                             "installed components marked for install start as leave")

    def test_posts_without_browser(self):
        self.backend.answer("component_selection", '<cadrelle status="ok"/>')
        token = [a for t, a, _ in parse_html(self.get("/select_components.html"))
                 if t == "input" and a.get("name") == "csrf_token"][0]["value"]
        cases = [
            ("an empty product list", dict(product_list=""),
             '<request><command value="component_selection" /><products /></request>'),
            ("states missing or empty are left out; the patch mark without the box",
             {"product_list": "p.1", "p.1_components": "a b c", "p.1_a": "install", "p.1_b": "",
              "force_old_patch_mark": "true"},
             '<request><command value="component_selection" /><reinstall_old_patch confirm="false" /><products>'
             '<product id="p.1"><components><component id="a" state="install" /></components></product>'
             '</products></request>'),
        ]
        for label, data, expected in cases:
            with self.subTest(label):
                data["csrf_token"] = token
                r = fetch("/select_components.html", cookie=self.cookie, data=form(**data))
                self.assertEqual(r.status, 303, r.raw[:300])
                self.assertEqual(self.backend.requests("component_selection")[-1]["request"],
                                 '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>' + expected + "\n")
        r = fetch("/select_components.html", cookie=self.cookie,
                  data=form(csrf_token=token, product_list='"p"q'))
        self.assertEqual(r.status, 200)
        self.assertIn("separate the values with white spaces", r.body)
        self.backend.answer("component_selection", '<cadrelle status="bad_values">%s</cadrelle>' % TREE)
        r = fetch("/select_components.html", cookie=self.cookie, data=form(csrf_token=token, product_list=""))
        self.assertIn("Some fields contain incorrect values.", r.body)
        self.assertIn('"prod.x-1": {', r.body, "the page is drawn from the post's answer")
        self.backend.forget("component_selection")


if __name__ == "__main__":
    unittest.main(verbosity=2)
