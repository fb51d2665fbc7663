#!/usr/bin/env python3
"""The settings, examination and progress pages of the web server child
against the stand-in backend: their markup (read through html.parser), the
request documents their forms send (as the stub recorded them, compared as
parsed XML), the poll's JSON texts (each parsed by json) and its byte-exact
error reply; then in headless Chromium the dependent settings of the
settings page and the progress page polling through waiting, started, in
progress, completed and failed.

Run inside tests/nsrun.sh with WEBSERVER_HOST naming the child's host.
"""
import json
import os
import sys
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webui_lib import Browser, StubChild, fetch, form, parse_html, xml_tree  # noqa: E402

# Ids with "-", "." and a blank: each one once broke the generated script.
SETTINGS = """<cadrelle status="ok"><products>
<product id="orvik" name="Orvik &lt;Panel&gt;">
 <settings>
  <setting id="admin-mail" type="email" value="a&quot;b&apos;&lt;c&gt;&amp;d"><name>Admin &lt;mail&gt;</name></setting>
  <setting id="db.pass" type="password" value="stored-secret-7" value_set="true"><name>Database password</name></setting>
  <setting id="use ssl" type="boolean" value="true"><name>Use SSL</name>
   <settings>
    <setting id="ssl-port" type="integer" value="443"><name>SSL port</name></setting>
    <group><setting id="cert.path" type="path" value="/etc/c.pem"/></group>
   </settings>
  </setting>
  <setting id="mode" type="enum" value="fast"><name>Mode</name>
   <choice id="fast"><name>Fast</name><settings><setting id="fast.level" type="integer" value="3"/></settings></choice>
   <choice id="safe"><name>Safe</name></choice>
   <choice id="odd"><name>Odd</name><settings><setting id="odd-x" type="string" value=""/></settings></choice>
  </setting>
  <setting id="token" type="hidden" value="h&amp;1"/>
  <setting id="motd" type="static-text" value="&lt;b&gt;bold&lt;/b&gt;"><name>Message</name></setting>
  <setting id="future" type="colour" value="red"/>
  <setting id="untyped" value="x"/>
  <setting id="broken" type="enum" value="a"><choice id="a"><name>A</name></choice><choice><name>B</name></choice>
   <error>never shown</error></setting>
 </settings>
 <components>
  <component id="web" description=""><settings>
   <setting id="web.port" type="integer" value="80x"><name>Port</name><error>Not a &lt;i&gt;number&lt;/i&gt;</error></setting>
  </settings></component>
  <component id="dns" description="Name server"/>
 </components>
</product>
<product id="loom-site" name="LoomSite"><components><component id="c" description="Core"><settings>
 <setting id="x" type="string" value="1"/></settings></component></components></product>
</products></cadrelle>"""

ORVIK_LIST = ["admin-mail", "db.pass", "use ssl", "ssl-port", "cert.path", "mode", "fast.level", "odd-x", "token",
              "future", "broken", "web.port"]


def inputs(events):
    return {a.get("name"): (t, a) for t, a, _ in events if t in ("input", "select") and a.get("name")}


def csrf_of(body):
    return inputs(parse_html(body))["csrf_token"][1]["value"]


class PagesAgainstStub(StubChild):
    login_path = "/summary.html"

    def get(self, path):
        r = fetch(path, cookie=self.cookie)
        self.assertEqual(r.status, 200, r.raw[:800])
        return r

    def csrf(self):
        self.backend.answer("get_pre_examine", '<cadrelle status="ok"><examine/></cadrelle>')
        return csrf_of(self.get("/examine.html").body)

    def post(self, path, **fields):
        return fetch(path, cookie=self.cookie, data=form(**fields))

    def test_settings_page_markup(self):
        self.backend.answer("get_components_settings", SETTINGS)
        r = self.get("/cp.html")
        self.assertIn("Cache-Control: no-store", r.head)
        self.assertNotIn("stored-secret-7", r.raw, "a stored password never reaches the page")
        events = parse_html(r.body)
        fields = inputs(events)
        cases = [  # (field, element, type, class, value)
            ("orvik_admin-mail", "input", "text", "input-text", "a\"b'<c>&d"),
            ("orvik_db.pass", "input", "password", "input-text", ""),
            ("orvik_use ssl", "input", "checkbox", "chbox", "true"),
            ("orvik_ssl-port", "input", "text", "input-text", "443"),
            ("orvik_cert.path", "input", "text", "input-text", "/etc/c.pem"),
            ("orvik_fast.level", "input", "text", "input-text", "3"),
            ("orvik_token", "input", "hidden", None, "h&1"),
            ("orvik_web.port", "input", "text", "input-text", "80x"),
            ("loom-site_x", "input", "text", "input-text", "1"),
        ]
        for name, tag, kind, cls, value in cases:
            with self.subTest(field=name):
                self.assertIn(name, fields)
                t, a = fields[name]
                self.assertEqual((t, a.get("type"), a.get("class"), a.get("value")), (tag, kind, cls, value))
                if kind != "hidden":
                    self.assertEqual(a.get("id"), name)
        self.assertIn("checked", fields["orvik_use ssl"][1])
        self.assertEqual(fields["orvik_mode"][0], "select")
        options = [(a["value"], "selected" in a) for t, a, _ in events if t == "option"]
        self.assertEqual(options, [("fast", True), ("safe", False), ("odd", False)])
        for absent in ("orvik_motd", "orvik_future", "orvik_untyped", "orvik_broken"):
            self.assertNotIn(absent, fields)
        self.assertNotIn("never shown", r.body, "a drop-down with a choice without id is left out whole")
        self.assertEqual(fields["product_list"][1]["value"], "orvik loom-site ")
        self.assertEqual(fields["orvik_parameters"][1]["value"], "admin-mail db.pass \"use ssl\" ssl-port cert.path "
                         "mode fast.level odd-x token future broken web.port ")
        self.assertEqual(fields["loom-site_parameters"][1]["value"], "x ")
        texts = [d for t, _, d in events if t is None]
        for shown in ("Orvik <Panel>", "Admin <mail>", "<b>bold</b>", "Not a <i>number</i>", "web", "Core",
                      "LoomSite"):
            self.assertIn(shown, texts)
        self.assertNotIn("Name server", texts, "a component without settings has no fieldset")
        self.assertNotIn("<b>bold", r.body)
        classes = [a.get("class") for t, a, _ in events if t == "div"]
        self.assertIn("label form-error", classes)
        self.assertIn("form-error-description", classes)
        self.assertIn("fieldset", [t for t, a, _ in events if a.get("class") == "no-legend"])
        self.assertIn('id="orvik_mode_fast" style="display:none"', r.body)
        self.assertIn('cdParamHandlers["orvik_use ssl"] = function (control) { cdParamEnable(control.checked, '
                      '["orvik_ssl-port", "orvik_cert.path"]); };', r.body)

    def test_settings_post_and_answers(self):
        self.backend.answer("get_components_settings", SETTINGS)
        token = csrf_of(self.get("/cp.html").body)
        self.backend.answer("set_component_params", '<cadrelle status="ok"/>')
        fields = {"csrf_token": token, "product_list": "orvik loom-site ",
                  "orvik_parameters": " ".join('"use ssl"' if i == "use ssl" else i for i in ORVIK_LIST),
                  "loom-site_parameters": "x ", "orvik_admin-mail": "a&b=c", "orvik_db.pass": "",
                  "orvik_mode": "safe", "orvik_token": "h&1", "orvik_web.port": "8080", "loom-site_x": "v 1"}
        before = len(self.backend.requests("set_component_params"))
        r = self.post("/cp.html", **fields)
        self.assertEqual((r.status, r.location), (303, "/summary.html"), r.raw[:500])
        sent = self.backend.requests("set_component_params")[before:]
        self.assertEqual(len(sent), 1)
        self.assertTrue(sent[0]["request"].endswith("</request>\n"))
        values = {"admin-mail": "a&b=c", "mode": "safe", "token": "h&1", "web.port": "8080"}
        expected = ("request", {}, [("command", {"value": "set_component_params"}, []), ("products", {}, [
            ("product", {"id": "orvik"}, [("settings", {}, [
                ("setting", {"id": i, "value": values.get(i, "")}, []) for i in ORVIK_LIST])]),
            ("product", {"id": "loom-site"}, [("settings", {}, [("setting", {"id": "x", "value": "v 1"}, [])])]),
        ])])
        self.assertEqual(xml_tree(sent[0]["request"]), expected,
                         "a cleared check box and an empty password are sent empty")

        # Rejected values: the page again from the answer, the fields marked.
        self.backend.answer("set_component_params", SETTINGS.replace('status="ok"', 'status="bad_values"'))
        r = self.post("/cp.html", **fields)
        self.assertEqual(r.status, 200)
        self.assertIn("msg-warning", r.body)
        self.assertIn("form-error-description", r.body)
        self.assertNotIn("stored-secret-7", r.raw)

        # A list split_quoted cannot read, and no backend: the error box, the
        # submit button disabled.
        before = len(self.backend.requests("set_component_params"))
        r = self.post("/cp.html", **dict(fields, product_list='"orvik"x'))
        self.assertEqual(r.status, 200)
        self.assertIn("msg-error", r.body)
        self.assertEqual(len(self.backend.requests("set_component_params")), before)
        self.backend.answer("get_components_settings", '<cadrelle status="error" error_message="No &lt;run&gt;"/>')
        r = self.get("/cp.html")
        self.assertIn("No &lt;run&gt;", r.body)
        self.assertRegex(r.body, r'<input type="submit" value="[^"]*" disabled')
        self.backend.answer("get_components_settings", '<cadrelle status="ok"><products><product id="p"/></products>'
                                                       '</cadrelle>')
        self.assertIn("Internal error occured:", self.get("/cp.html").body)

    def test_examination_page(self):
        exam = ('<cadrelle status="%s"><examine><warnings>'
                '<warning name="Disk &lt;b&gt;space&lt;/b&gt;"><output>ignored</output>'
                '<error>Low on &lt;b&gt;/var&lt;/b&gt;.\nSee http://x/?a=1&amp;b=2 now</error></warning>'
                '<warning name="Only a name"><error/></warning>'
                '</warnings></examine></cadrelle>')
        self.backend.answer("get_pre_examine", exam % "ok")
        r = self.get("/examine.html")
        events = parse_html(r.body)
        links = [a for t, a, _ in events if t == "a" and a.get("target") == "_blank" and "x/" in a.get("href", "")]
        self.assertEqual([a["href"] for a in links], ["http://x/?a=1&b=2"])
        texts = [d for t, _, d in events if t is None]
        self.assertIn("Disk <b>space</b>", texts)
        self.assertIn("Low on <b>/var</b>.", texts)
        self.assertIn("Only a name", texts)
        self.assertNotIn("ignored", r.body)
        self.assertNotIn("<b>", r.body)
        self.assertIn("<br/>", r.body)
        self.assertEqual([a["class"] for t, a, _ in events if t == "div" and "strong_yes" in r.body
                          and a.get("class", "").startswith("label")][-1], "label")

        token = csrf_of(r.body)
        self.backend.answer("set_pre_examine", exam % "warning")
        r = self.post("/examine.html", csrf_token=token)
        self.assertEqual(r.status, 200)
        self.assertIn('<div class="label form-error"><input class="chbox" type="checkbox" name="strong_yes"', r.body)
        self.assertIn('<div class="error-description">Select the check box to continue.</div>', r.body)
        self.backend.answer("set_pre_examine", '<cadrelle status="ok"/>')
        r = self.post("/examine.html", csrf_token=token, strong_yes="true")
        self.assertEqual(r.status, 303)
        self.assertEqual(r.body, "")
        sent = [xml_tree(q["request"]) for q in self.backend.requests("set_pre_examine")[-2:]]
        self.assertEqual(sent, [("request", {}, [("command", {"value": "set_pre_examine"}, []),
                                                 ("examine", {"ignore": v}, [])]) for v in ("false", "true")])

    def test_progress_page(self):
        self.backend.answer("get_progress", """<cadrelle status="ok"><products>
 <product id="orvik" name="Orvik" action="install" version="18.1" codename="Eagle">
  <progress status="waiting" percentage="0"/><progress status="in_progress" percentage="40"/></product>
 <product id="loom.site" name="LoomSite" action="install" version="5.0" codename="Kite">
  <progress status="completed" percentage="100"/></product>
 <product id="partial" name="Partial" version="1" codename="x"><progress status="failed"/></product>
 <product id="silent" name="S" action="a" version="1" codename="c"/>
</products><console>Unpacking &lt;script&gt;alert(1)&lt;/script&gt;&lt;br /&gt;
done &amp;amp; more&lt;br /&gt;
</console></cadrelle>""")
        r = self.get("/install_progress.html")
        events = parse_html(r.body)
        ids = {a["id"]: a for t, a, _ in events if "id" in a}
        shown = lambda i: "display:none" not in ids[i].get("style", "")  # noqa: E731
        self.assertTrue(shown("orvik_progress"))
        self.assertFalse(shown("orvik_waiting") or shown("orvik_ok") or shown("orvik_inprogress"))
        self.assertTrue(shown("loom.site_ok"))
        self.assertFalse(shown("loom.site_progress"))
        for gone in ("partial_ok", "silent_ok"):
            self.assertNotIn(gone, ids)
        self.assertEqual(ids["orvik_filled_part"]["width"], "0%")
        self.assertEqual(ids["orvik_empty_half2"]["alt"], "100% to go")
        self.assertIn("url(/get_enabled_product_icon?prod_id=loom.site)", r.body)
        self.assertFalse(shown("successor"), "an installation in progress hides the OK block")
        self.assertTrue(shown("cancel_block"), "and shows the cancel button")
        self.assertEqual((ids["cancel_block"]["action"], ids["cancel_block"]["method"]), ("cancel.html", "post"))
        self.assertEqual(inputs(events)["csrf_token"][1]["value"], self.csrf())
        console = [d.strip() for t, a, d in events if t is None and ("Unpacking" in d or "done" in d)]
        self.assertEqual(console, ["Unpacking <script>alert(1)</script>", "done &amp; more"])
        self.assertEqual(r.body.count("<br/>done"), 1, "the backend's line breaks stay breaks")
        self.assertNotIn("<script>alert", r.body)
        self.assertIn("Installation Progress", r.body)

        # Every product started: the OK block shows from the start.
        self.backend.answer("get_progress", '<cadrelle status="ok"><products><product id="a" name="A" action="i" '
                                            'version="1" codename="c"><progress status="started"/></product>'
                                            '</products><console/></cadrelle>')
        self.assertNotIn("display:none", [a for t, a, _ in parse_html(self.get("/install_progress.html").body)
                                          if a.get("id") == "successor"][0].get("style", ""))

    def test_poll_texts(self):
        cases = [  # (label, answer body, expected JSON)
            ("one product in progress and new lines",
             '<products><product id="orvik"><progress status="in_progress" percentage="40"/></product></products>'
             '<console>"Unpacking orvik-core&lt;br&gt;\\n"</console>',
             [[{"prodId": "orvik", "status": "in_progress", "percentage": "40"}],
              [{"output": "Unpacking orvik-core<br>\n"}]]),
            ("two products, the second finished",
             '<products><product id="a"><progress status="in_progress" percentage="10"/></product>'
             '<product id="b"><progress status="completed" percentage="100"/></product></products>',
             [[{"prodId": "a", "status": "in_progress", "percentage": "10"},
               {"prodId": "b", "status": "completed", "percentage": "100"}]]),
            ("no percentage, a product without status last, an empty console",
             '<products><product id="a"><progress status="waiting"/></product><product id="x"/></products>'
             '<console/>',
             [[{"prodId": "a", "status": "waiting"}], []]),
            ("the last progress counts, an id with a quote",
             '<products><product id="q&quot;1"><progress status="started"/><progress status="failed" percentage="7"/>'
             '</product></products>',
             [[{"prodId": 'q"1', "status": "failed", "percentage": "7"}]]),
            ("no data", "", []),
        ]
        for label, body, expected in cases:
            with self.subTest(label):
                self.backend.answer("get_progress_delta", '<cadrelle status="ok">%s</cadrelle>' % body)
                r = self.get("/percentage.html")
                self.assertEqual(json.loads(r.body), expected, r.body)
        self.backend.answer("get_progress_delta", '<cadrelle status="error" error_message="gone"/>')
        r = fetch("/percentage.html", cookie=self.cookie)
        self.assertEqual(r.raw, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nPragma: No-cache\r\n"
                                "Cache-Control: post-check=0, pre-check=0, no-store, no-cache, must-revalidate, "
                                "post-check=0, pre-check=0\r\n\r\n[]")

    def test_browser(self):
        self.backend.answer("get_components_settings", SETTINGS)
        with Browser() as b:
            # The browser joins the class's session (one login at a time).
            b.get("/css/style.css").add_cookie({"name": "sessionID", "value": self.cookie.split("=", 1)[1],
                                                "secure": True, "httpOnly": True})
            d = b.get("/cp.html")
            box = d.find_element("id", "orvik_use ssl")
            dependents = [d.find_element("id", i) for i in ("orvik_ssl-port", "orvik_cert.path")]
            self.assertTrue(box.is_selected())
            self.assertEqual([e.is_enabled() for e in dependents], [True, True])
            box.click()
            self.assertEqual([e.is_enabled() for e in dependents], [False, False])
            box.click()
            self.assertEqual([e.is_enabled() for e in dependents], [True, True])
            blocks = lambda: [d.find_element("id", i).is_displayed() for i in ("orvik_mode_fast", "orvik_mode_odd")]  # noqa
            self.assertEqual(blocks(), [True, False], "the stored choice's block shows on load")
            from selenium.webdriver.support.ui import Select
            mode = Select(d.find_element("id", "orvik_mode"))
            for choice, expected in (("odd", [False, True]), ("safe", [False, False]), ("fast", [True, False])):
                mode.select_by_value(choice)
                self.assertEqual(blocks(), expected, choice)
            self.assertEqual(d.execute_script("return Object.keys(cdParamHandlers).sort()"),
                             ["orvik_mode", "orvik_use ssl"])

            # Unticked, the dependents are disabled and the box posts nothing.
            box.click()
            self.backend.answer("set_component_params", '<cadrelle status="ok"/>')
            before = len(self.backend.requests("set_component_params"))
            d.find_element("css selector", "input[type=submit]").click()
            b.wait(lambda d: len(self.backend.requests("set_component_params")) > before)
            sent = ET.fromstring(self.backend.requests("set_component_params")[-1]["request"].split("?>", 1)[1])
            values = {s.get("id"): s.get("value") for s in sent.iter("setting")}
            self.assertEqual((values["use ssl"], values["ssl-port"], values["cert.path"]), ("", "", ""))
            self.assertEqual((values["admin-mail"], values["fast.level"]), ("a\"b'<c>&d", "3"))

            # The progress page polls: waiting, started, in progress at 40,
            # then completed; the console gets the new lines as text.
            row = ('<cadrelle status="ok"><products><product id="orvik-1.x" name="Orvik" action="install" '
                   'version="18.1" codename="E"><progress status="%s" percentage="%s"/></product></products>'
                   '<console>%s</console></cadrelle>')
            self.backend.answer("get_progress", row % ("waiting", "0", ""))
            steps = [("waiting", "0", ""), ("started", "0", '"step one&lt;br&gt;\\n"')] + \
                [("in_progress", "40", '"&amp;lt;script&amp;gt;x()&amp;lt;\\/script&amp;gt;&lt;br&gt;\\n"')] + \
                [("in_progress", "40", "")] * 5
            for n, step in enumerate(steps, 1):
                self.backend.answer("get_progress_delta", row % step, n=n)
            self.backend.answer("get_progress_delta", row % ("completed", "100", ""))
            d = b.get("/install_progress.html")
            b.wait(lambda d: d.find_element("id", "orvik-1.x_filled_part").get_attribute("width") == "40%")
            self.assertTrue(d.find_element("id", "orvik-1.x_progress").is_displayed())
            self.assertTrue(d.find_element("id", "orvik-1.x_filled_half1").is_displayed())
            self.assertFalse(d.find_element("id", "orvik-1.x_filled_half2").is_displayed())
            self.assertEqual(d.find_element("id", "orvik-1.x_empty_part").get_attribute("width"), "60%")
            b.wait(lambda d: d.find_element("id", "msg_success").is_displayed())
            self.assertTrue(d.find_element("id", "orvik-1.x_ok").is_displayed())
            self.assertFalse(d.find_element("id", "console").is_displayed())
            self.assertFalse(d.find_element("id", "error_note").is_displayed())
            self.assertTrue(d.find_element("id", "successor").is_displayed())
            self.assertFalse(d.find_element("id", "progress_indicator").is_displayed())
            self.assertFalse(d.find_element("id", "cancel_block").is_displayed())
            text = d.execute_script("return document.getElementById('console_content').textContent")
            self.assertIn("step one", text)
            self.assertIn("<script>x()</script>", text)
            self.assertEqual(d.execute_script("return document.querySelectorAll('#console_content script').length"), 0)

            # A failed run: the error note and the console stay.
            for n in range(1, len(steps) + 1):
                self.backend.forget("get_progress_delta", n)
            self.backend.answer("get_progress_delta", row % ("failed", "100", '"E: broken&lt;br&gt;\\n"'))
            d = b.get("/install_progress.html")
            b.wait(lambda d: d.find_element("id", "error_note").is_displayed())
            self.assertTrue(d.find_element("id", "orvik-1.x_error").is_displayed())
            self.assertTrue(d.find_element("id", "console").is_displayed())
            self.assertFalse(d.find_element("id", "msg_success").is_displayed())
            self.assertIn("E: broken", d.find_element("id", "console_content").text)

            # A cancel confirmed on the page, which the backend answers only
            # after a wait (it waits for the installation to stop): the page
            # polls no more meanwhile. A poll queued behind the cancel would
            # report the stopped run's end to a page that is going away, and
            # the summary would then list the releases instead of sending the
            # browser back to the cancelled run.
            self.backend.forget("get_progress_delta")
            self.backend.answer("get_progress", row % ("in_progress", "40", ""))
            self.backend.answer("get_progress_delta", row % ("in_progress", "40", ""))
            self.backend.answer("cancel", '<cadrelle status="ok"/>')
            self.backend.delay("cancel", 3.5)
            d = b.get("/install_progress.html")
            b.wait(lambda d: len(self.backend.requests("get_progress_delta")) >= 1 and
                   d.find_element("id", "orvik-1.x_progress").is_displayed())
            mark = len(self.backend.requests())
            since = lambda: [r["command"] for r in self.backend.requests()[mark:]]  # noqa
            cancel = d.find_element("css selector", "#cancel_block button")
            cancel.click()
            alert = d.switch_to.alert
            self.assertEqual(alert.text, "Product installation was not finished.\nCancel anyway?")
            alert.dismiss()
            b.wait(lambda d: since().count("get_progress_delta") >= 2, timeout=60)
            self.assertNotIn("cancel", since(), "a cancel that is not confirmed sends nothing, and the polling goes on")
            cancel.click()
            d.switch_to.alert.accept()
            b.wait(lambda d: d.current_url.endswith("/summary.html"), timeout=60)
            b.wait(lambda d: "get_releases_list" in since(), timeout=60)
            after = since()
            after = after[after.index("cancel"):]
            self.assertEqual(after[:after.index("get_releases_list")], ["cancel"], after)
            self.backend.delay("cancel", 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
