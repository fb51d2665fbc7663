#!/usr/bin/env python3
"""The web server child's request gate end to end: the child as web mode runs
it (tests/servers/webserver_host.cpp) behind the stand-in backend
(tests/servers/web_stub_backend.py), with PAM through pam_wrapper (pam_matrix
and a passdb), over HTTPS and plain HTTP with curl: first contact, password
login, the one-time secret, adoption, CSRF, one logged-in session, eviction,
the Cookie parser, expiry and login throttling on a clock moved by
libfaketime, and the plain-HTTP refusal for a peer that is not loopback.

Run inside tests/nsrun.sh (port 8447, the socket path, a dummy interface)
with WEBSERVER_HOST naming the host and FAKETIME_LIB libfaketime.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from httpd_lib import wait_for  # noqa: E402
from webui_lib import *  # noqa: E402,F401,F403

BAD_LOGIN = "Unable to log you in."
THROTTLED = "Too many failed logins from your address."
# Past the gate, the log download asks the stand-in backend, which has no
# answer for it: the reply is that error as text.
PAST_GATE = "stub: no answer for 'get_log'"
FORBIDDEN = "You do not have permission to access this document"


class GateCase(unittest.TestCase):
    https = True
    faketime = None

    @classmethod
    def setUpClass(cls):
        cls.cert = make_cert()
        cls.backend = Backend()

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def setUp(self):
        self.child = None

    def tearDown(self):
        if self.child is not None:
            self.child.stop()

    def start(self, env=None, faketime=None):
        self.child = Child(self.cert if self.https else None, env=env, faketime=faketime)
        return self.child

    def fetch(self, path, **kw):
        kw.setdefault("https", self.https)
        return fetch(path, **kw)

    def first_contact(self):
        r = self.fetch("/summary.html")
        self.assertEqual(r.status, 200, r.raw[:300])
        self.assertIsNotNone(r.cookie, r.head)
        return r.cookie

    def login(self, cookie=None, password=PASSWORD, user=USER, **kw):
        cookie = cookie or self.first_contact()
        return self.fetch("/summary.html", cookie="sessionID=" + cookie,
                          data=form(login_locale="en_US", login=user, password=password), **kw)

    def logged_in(self):
        r = self.login()
        self.assertIn('url=/summary.html', r.body)
        return r.cookie

    def pam_calls(self):
        return self.child.text().count("pam_authenticate failed")


class FirstContactAndLogin(GateCase):
    def test_first_contact_is_the_login_form(self):
        self.start()
        r = self.fetch("/cp.html")
        self.assertEqual(r.status, 200)
        self.assertTrue(r.secure, "the cookie is marked secure over HTTPS")
        self.assertIn('name="login" value="root"', r.body)
        self.assertIn('type="password" name="password" value=""', r.body)
        self.assertIn('<select name="login_locale" onChange="submit()"', r.body)
        self.assertIn("Cache-Control: no-store", r.head)

    def test_static_files_pass_no_gate(self):
        self.start()
        before = len(self.backend.requests())
        r = self.fetch("/css/style.css")
        self.assertEqual(r.status, 200)
        self.assertIsNone(r.cookie)
        self.assertEqual(len(self.backend.requests()), before, "no backend request")

    def test_password_login(self):
        self.start()
        first = self.first_contact()
        r = self.login(first)
        self.assertEqual(r.status, 200)
        self.assertIn('<meta http-equiv="refresh" content="0; url=/summary.html"/>', r.body)
        self.assertIsNotNone(r.cookie)
        self.assertNotEqual(r.cookie, first, "a new session id at login")
        page = self.fetch("/summary.html", cookie="sessionID=" + r.cookie)
        self.assertIn('class="product_summary"', page.body)
        old = self.fetch("/summary.html", cookie="sessionID=" + first)
        self.assertIn('name="password"', old.body, "the id from before the login logs nobody in")
        self.assertNotIn(PASSWORD, self.child.stop())
        self.child = None

    def test_failed_logins(self):
        self.start()
        cases = [("a wrong password", USER, "nope", 1),
                 ("an empty password", USER, "", 1),
                 ("another user with the right password", "bob", "bobpass", 0),
                 ("an empty login", "", PASSWORD, 0)]
        for label, user, password, pam_calls in cases:
            with self.subTest(label):
                before = self.pam_calls()
                r = self.login(user=user, password=password)
                self.assertEqual(r.status, 200)
                self.assertIn(BAD_LOGIN, r.body)
                self.assertIn('type="password" name="password" value=""', r.body)
                self.assertIn('name="login" value="%s"' % user, r.body)
                self.assertNotIn("url=/summary.html", r.body)
                self.assertEqual(self.pam_calls() - before, pam_calls)

    def test_language_switch_on_the_login_form(self):
        self.start()
        cookie = self.first_contact()
        before = len(self.backend.requests())
        r = self.fetch("/summary.html", cookie="sessionID=" + cookie,
                       data=form(login_locale="de_DE", login=USER, password=PASSWORD))
        self.assertIn('<option value="de_DE" selected>', r.body)
        self.assertIn('type="password" name="password" value=""', r.body, "the password is never sent back")
        self.assertNotIn(BAD_LOGIN, r.body)
        self.assertEqual(len(self.backend.requests()), before, "the backend learns the language at login")
        r = self.fetch("/summary.html", cookie="sessionID=" + cookie,
                       data=form(login_locale="de_DE", login=USER, password=PASSWORD))
        self.assertIn("url=/summary.html", r.body)
        sent = [q for q in self.backend.requests()[before:] if q["command"] == "set_locale"]
        self.assertEqual(len(sent), 1)
        self.assertIn('name="de_DE"', sent[0]["request"])
        self.fetch("/summary.html?locale=en_US", cookie="sessionID=" + r.cookie)

    def test_one_logged_in_session(self):
        self.start()
        first = self.logged_in()
        second = self.logged_in()
        self.assertIn('name="password"', self.fetch("/log.html", cookie="sessionID=" + first).body)
        self.assertIn(PAST_GATE, self.fetch("/log.html", cookie="sessionID=" + second).body)

    def test_csrf(self):
        self.start()
        other = self.first_contact()
        mine = self.logged_in()
        cases = [("a post without a token", "a=1", 403),
                 ("a post with a token that is not this session's", None, 403)]
        for label, body, status in cases:
            with self.subTest(label):
                if body is None:
                    # The pages that show a token come later: any other
                    # token of the UUID form (another session's token is
                    # refused in web_ui_session_test).
                    body = "csrf_token=0f0e0d0c-0b0a-4908-8706-050403020100"
                r = self.fetch("/cancel.html", cookie="sessionID=" + mine, data=body)
                self.assertEqual(r.status, status)
                self.assertIn(FORBIDDEN, r.body)
        r = self.fetch("/cancel.html", cookie="sessionID=" + mine)
        self.assertEqual((r.status, r.location), (303, "/summary.html"), "a GET cancels nothing")
        self.assertIsNotNone(other)

    def test_cookie_headers(self):
        self.start()
        mine = self.logged_in()
        for header in ("theme; sessionID=%s; " % mine, "a=1;sessionID=%s" % mine, "x=%s; sessionID=%s" % ("v" * 6000, mine)):
            with self.subTest(header[:40]):
                self.assertIn(PAST_GATE, self.fetch("/log.html", cookie=header).body)

    def test_cookieless_requests_do_not_evict_the_login(self):
        self.start()
        mine = self.logged_in()
        for _ in range(33):
            self.assertEqual(self.fetch("/summary.html").status, 200)
        self.assertIn(PAST_GATE, self.fetch("/log.html", cookie="sessionID=" + mine).body)


class SecretAndAdoption(GateCase):
    def test_secret_logs_in_once(self):
        self.backend.answer("get_current_page", '<cadrelle status="ok"><page id="components"/></cadrelle>')
        try:
            self.start(env={"WEB_SECRET": SECRET})
            cookie = self.first_contact()
            r = self.fetch("/summary.html?secret=" + SECRET, cookie="sessionID=" + cookie)
            self.assertEqual(r.status, 303)
            self.assertEqual(r.location, "/select_components.html")
            self.assertNotEqual(r.cookie, cookie)
            self.assertIn(PAST_GATE, self.fetch("/log.html", cookie="sessionID=" + r.cookie).body)
            again = self.fetch("/summary.html?secret=" + SECRET)
            self.assertEqual(again.status, 200)
            self.assertIn('name="password"', again.body, "the secret is good for one login")
            self.child.stop()
            self.child = None
            # A child started again without the variable (the backend removed
            # it) takes no secret.
            self.start()
            self.assertIn('name="password"', self.fetch("/summary.html?secret=" + SECRET).body)
        finally:
            self.backend.answer("get_current_page", '<cadrelle status="ok"><page id="summary"/></cadrelle>')

    def test_adoption_once(self):
        adopted = "adoptedsessionidadoptedx"
        self.start(env={"CD_WEB_UI_SESSION_ID": adopted})
        r = self.fetch("/install_progress.html", cookie="sessionID=" + adopted)
        self.assertEqual(r.status, 303)
        self.assertEqual(r.cookie, adopted)
        self.assertIn(PAST_GATE, self.fetch("/log.html", cookie="sessionID=" + adopted).body)
        self.child.stop()
        self.start(env={"CD_WEB_UI_SESSION_ID": adopted})
        self.first_contact()
        self.assertIn('name="password"', self.fetch("/log.html", cookie="sessionID=" + adopted).body,
                      "only the first request after the start adopts")


class Clock(GateCase):
    """The child's clock through libfaketime, its offset read from a file."""

    def setUp(self):
        super().setUp()
        self.clock = os.path.join(WORK, "offset")
        self.set_offset(0)

    def set_offset(self, seconds, frozen=False):
        """The clock moved by seconds; frozen: stopped at a fixed moment that
        many seconds after 2026-06-01 12:00:00 UTC."""
        text = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(1780315200 + seconds)) if frozen else "%+d" % seconds
        with open(self.clock + ".new", "w") as f:
            f.write(text + "\n")
        os.replace(self.clock + ".new", self.clock)
        # The server reads the clock once per poll cycle (at most 1 s): a
        # connection accepted in the cycle of the jump would start with the
        # old time and look past its bounds at the next.
        if self.child is not None:
            time.sleep(1.2)

    def start_clocked(self, fixed=None, env=None):
        env = dict(env or {}, FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
        if fixed:
            env["FAKETIME"] = fixed
        else:
            env["FAKETIME_TIMESTAMP_FILE"] = self.clock
        return self.start(faketime=env)

    def test_expiry_slides(self):
        # A stopped clock, so that the seconds between requests are exact.
        self.set_offset(0, frozen=True)
        self.start_clocked(env={"TZ": "UTC"})
        mine = self.logged_in()
        self.set_offset(3590, frozen=True)
        self.assertIn(PAST_GATE, self.fetch("/log.html", cookie="sessionID=" + mine).body)
        self.set_offset(3590 + 3599, frozen=True)
        self.assertIn(PAST_GATE, self.fetch("/log.html", cookie="sessionID=" + mine).body, "3599 s later")
        self.set_offset(3590 + 3599 + 3601, frozen=True)
        self.assertIn('name="password"', self.fetch("/log.html", cookie="sessionID=" + mine).body, "3601 s later")
        self.assertIn("url=/summary.html", self.login(mine).body, "logging in again")

    def test_children_of_one_second_hand_out_different_ids(self):
        ids = []
        for _ in range(2):
            self.start_clocked(fixed="@2026-06-01 12:00:00")
            ids.append(self.first_contact())
            self.child.stop()
            self.child = None
        self.assertNotEqual(ids[0], ids[1])

    def test_throttling(self):
        self.start_clocked()
        for i in range(5):
            self.assertIn(BAD_LOGIN, self.login(password="wrong%d" % i).body)
        self.assertEqual(self.pam_calls(), 5)
        r = self.login(password="wrong5")
        self.assertIn(THROTTLED, r.body)
        r = self.login()
        self.assertIn(THROTTLED, r.body, "the right password waits too")
        self.assertEqual(self.pam_calls(), 5, "PAM is not asked while refused")
        self.set_offset(61)
        self.assertIn("url=/summary.html", self.login().body, "after the retry time")
        # A success clears the count.
        self.assertIn(BAD_LOGIN, self.login(password="wrong").body)


class PlainHttp(GateCase):
    https = False

    def test_password_login_from_loopback_only(self):
        # An address that is not loopback's (the namespace's kernel may have
        # no dummy links; the address on lo serves as well: the peer's
        # address is what counts).
        subprocess.run(["ip", "addr", "add", "10.77.0.1/32", "dev", "lo"], check=True)
        try:
            self.start()
            r = self.fetch("/summary.html")
            self.assertFalse(r.secure, "no secure flag over plain HTTP")
            remote = self.fetch("/summary.html", address="10.77.0.1")
            self.assertIsNotNone(remote.cookie)
            r = self.login(remote.cookie, address="10.77.0.1")
            self.assertIn(BAD_LOGIN, r.body)
            self.assertEqual(self.pam_calls(), 0)
            self.assertIn("url=/summary.html", self.login().body)
        finally:
            subprocess.run(["ip", "addr", "del", "10.77.0.1/32", "dev", "lo"])


class RealPamStack(GateCase):
    """The machine's own PAM stack (the namespace's copy of /etc): a
    throwaway user with a password runs the child and logs in as itself;
    once its account has expired it no longer can."""

    user = "gatetester"

    def setUp(self):
        super().setUp()
        subprocess.run(["useradd", "-M", "-s", "/usr/sbin/nologin", self.user], check=True)
        subprocess.run(["chpasswd"], input="%s:%s\n" % (self.user, PASSWORD), text=True, check=True)
        os.chmod(WORK, 0o755)
        os.chmod(self.cert, 0o644)

    def tearDown(self):
        super().tearDown()
        subprocess.run(["userdel", self.user])

    def test_own_user_logs_in_until_expired(self):
        self.child = Child(self.cert, run_as=self.user)
        r = self.fetch("/summary.html")
        self.assertIn('name="login" value="%s"' % self.user, r.body)
        self.assertIn(BAD_LOGIN, self.login(user=self.user, password="wrong").body)
        self.assertIn("url=/summary.html", self.login(user=self.user).body)
        self.assertIn(BAD_LOGIN, self.login(user="root").body, "root is not the process's user")
        subprocess.run(["chage", "-E", "0", self.user], check=True)
        self.assertIn(BAD_LOGIN, self.login(user=self.user).body, "an expired account")
        self.assertIn("pam_acct_mgmt failed", self.child.text())


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
