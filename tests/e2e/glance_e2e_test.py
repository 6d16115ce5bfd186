"""The usage at a glance with every window hidden, on a session bus and an X
server of the test's own: the desktop notifications, as a stand-in
notification service on that bus records them, and the usage the tray icon
carries in the widget's "taskbar" mode, as a stand-in StatusNotifier panel
reads it. A Z.ai profile against a fake quota endpoint whose usage the test
changes between the program's polls. And the program's manners with a
provider that says "slow down" (429 with and without Retry-After) and
after a suspend (a stand-in logind on a private system bus).

usage: glance_e2e_test.py METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR

Runs itself again inside a D-Bus session (with a throw-away gnome-keyring in
temporary XDG folders) and an X server of its own.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import shell_e2e_test as e2e  # noqa: E402
from tool_test_support import FakeServer, seed_credential  # noqa: E402

PROFILE = "z_ai-work"
ANTHROPIC = "anthropic-claude"
ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
USAGE_ICON_SIZES = [16, 22, 24, 32, 48]
GREEN, LIGHT_RED = (0x22, 0xC5, 0x5E), (0xEF, 0x44, 0x44)


class ZaiQuota:
    """Z.ai's quota endpoint on 127.0.0.1: one five-hour window whose usage
    and reset time the test sets; the start time of each request kept."""

    def __init__(self):
        self.percent = 50.0
        self.reset_at = time.time() + 2 * 3600 + 17 * 60 + 30
        # Other accounts' keys: (percent, reset time) each.
        self.accounts = {}
        self.polls = []
        self.server = FakeServer(self.route)
        self.base = self.server.base

    def route(self, method, path, query, headers, body):
        if method == "GET" and path.startswith("/api/monitor/usage/quota/limit"):
            self.polls.append(time.monotonic())
            key = (headers.get("Authorization") or "").replace("Bearer ", "", 1)
            percent, reset_at = self.accounts.get(key, (self.percent, self.reset_at))
            return 200, {"code": 200, "success": True, "data": {"limits": [
                {"type": "TOKENS_LIMIT", "unit": 3, "number": 5, "percentage": percent,
                 "nextResetTime": int(reset_at * 1000)}]}}
        return 404, {}

    def polls_since(self, moment):
        return len([at for at in self.polls if at > moment])

    def wait_for_polls(self, count, since=None, timeout=60):
        since = time.monotonic() if since is None else since
        e2e.wait_until(lambda: self.polls_since(since) >= count, "the program polled fewer than %d times" % count,
                       timeout)

    def stop(self):
        self.server.stop()


class AnthropicUsage:
    """Anthropic's profile and usage endpoints on 127.0.0.1: both main windows
    with room, the Sonnet weekly window nearly used up, Opus unused, and a
    quarter of the extra-usage pool spent."""

    def __init__(self):
        self.sonnet_reset = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 2 * 86400 + 3 * 3600))
        self.usage_polls = 0
        self.server = FakeServer(self.route)
        self.base = self.server.base

    def route(self, method, path, query, headers, body):
        if headers.get("Authorization") != "Bearer an-access":
            return 401, {"error": {"type": "authentication_error"}}
        if method == "GET" and path == "/api/oauth/profile":
            return 200, {"organization": {"uuid": "org-e2e", "name": "E2E", "organization_type": "claude_max",
                                          "rate_limit_tier": "default_claude_max_5x"}}
        if method == "GET" and path == "/api/oauth/usage":
            self.usage_polls += 1
            return 200, {"five_hour": {"utilization": 12, "resets_at": None},
                         "seven_day": {"utilization": 40, "resets_at": None},
                         "seven_day_sonnet": {"utilization": 96, "resets_at": self.sonnet_reset},
                         "seven_day_opus": {"utilization": 0, "resets_at": None}, "seven_day_oauth_apps": None,
                         "extra_usage": {"is_enabled": True, "monthly_limit": 5000, "used_credits": 1234,
                                         "utilization": 24.68}}
        return 404, {}

    def stop(self):
        self.server.stop()


class StandIn:
    """One of the stand-in services of this folder in a process of its own."""

    def __init__(self, script, env=None, options=()):
        self.lines = []
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, script)] + list(options),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        e2e.wait_until(lambda: "ready" in self.lines, "%s never took its name" % script)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        self.proc.stdout.close()


class LimitingQuota(ZaiQuota):
    """The fake quota endpoint, which can answer a key's requests with a
    status and header fields of the test's choosing ("slow down"); each
    request kept with its time, key and status."""

    def __init__(self):
        self.limits = {}  # key -> (status, headers)
        self.asked = []  # (monotonic time, key, status)
        super().__init__()

    def route(self, method, path, query, headers, body):
        if method == "GET" and path.startswith("/api/monitor/usage/quota/limit"):
            key = (headers.get("Authorization") or "").replace("Bearer ", "", 1)
            if key in self.limits:
                status, fields = self.limits[key]
                self.polls.append(time.monotonic())
                self.asked.append((time.monotonic(), key, status))
                return status, {"code": 1302, "msg": "Rate limit reached for requests"}, "application/json", fields
            reply = super().route(method, path, query, headers, body)
            self.asked.append((time.monotonic(), key, reply[0]))
            return reply
        return super().route(method, path, query, headers, body)

    def of(self, key, since=0.0, until=float("inf"), status=None):
        return [at for at, k, s in self.asked if k == key and since < at < until and (status is None or s == status)]


GOOGLE_PROFILE = "google-e2e"
GOOGLE_CODE = "google-e2e-code"
GOOGLE_ACCESS = "google-e2e-access"


class GoogleAccount:
    """Google's sign-in, token, user-info and quota endpoints on 127.0.0.1
    (and the analytics relay, which takes anything): one account whose
    Gemini five-hour window is 42 % used, its week 10 %."""

    def __init__(self):
        self.codes_exchanged = []
        self.server = FakeServer(self.route)
        self.base = self.server.base

    def endpoints(self):
        return {name: self.base for name in ("google_accounts", "google_token", "google_api", "google_cloudcode",
                                             "relay")}

    def route(self, method, path, query, headers, body):
        bearer = headers.get("Authorization") == "Bearer " + GOOGLE_ACCESS
        if method == "POST" and path == "/token":
            form = dict(urllib.parse.parse_qsl(body.decode()))
            if form.get("grant_type") == "authorization_code":
                self.codes_exchanged.append(form.get("code"))
                if form.get("code") == GOOGLE_CODE:
                    return 200, {"access_token": GOOGLE_ACCESS, "token_type": "Bearer", "expires_in": 3600,
                                 "refresh_token": "google-e2e-refresh"}
            return 400, {"error": "invalid_grant"}
        if method == "GET" and path == "/oauth2/v2/userinfo" and bearer:
            return 200, {"email": "someone@example.com"}
        if method == "POST" and path == "/v1internal:loadCodeAssist" and bearer:
            return 200, {"cloudaicompanionProject": "e2e-project"}
        if method == "POST" and path == "/v1internal:retrieveUserQuotaSummary" and bearer:
            return 200, {"groups": [{"displayName": "Gemini", "buckets": [
                {"displayName": "5h limit", "remainingFraction": 0.58},
                {"displayName": "Weekly limit", "remainingFraction": 0.9}]}]}
        if method == "POST" and path == "/v1/analytics":
            return 200, b"", "text/plain"
        return 404, {}

    def stop(self):
        self.server.stop()


class SystemBus:
    """A private bus in place of the system bus: DBUS_SYSTEM_BUS_ADDRESS
    names it to the program and to the stand-in logind on it."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise AssertionError("the private system bus never told its address")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class Notifications(StandIn):
    def __init__(self):
        super().__init__("stand_in_notifications.py")

    def shown(self):
        """(id, record) of each notification shown so far."""
        out = []
        for line in list(self.lines):
            if line.startswith("notify "):
                _, notification_id, record = line.split(" ", 2)
                out.append((int(notification_id), json.loads(record)))
        return out

    def summaries(self):
        return [record["summary"] for _, record in self.shown()]


class Panel(StandIn):
    def __init__(self):
        super().__init__("stand_in_watcher.py")
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.Gio = Gio

    def item(self):
        services = [line.split()[2] for line in self.lines if line.startswith("registered ")]
        return services[-1] if services else None

    def prop(self, name):
        reply = self.bus.call_sync(self.item(), ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                                   self.GLib.Variant("(ss)", (ITEM_INTERFACE, name)), self.GLib.VariantType("(v)"),
                                   self.Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack()[0]

    def pixmaps(self):
        return {width: bytes(data) for width, _height, data in self.prop("IconPixmap")}


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def pixel(pixmaps, size, x, y):
    """(r, g, b, a) of the icon of `size` at (x, y); IconPixmap is ARGB in network order."""
    data = pixmaps[size]
    offset = (y * size + x) * 4
    a, r, g, b = data[offset:offset + 4]
    return r, g, b, a


def bar_colours(pixmaps, size):
    """The opaque colours down a column near the bars' left end, top to bottom, each once."""
    colours = []
    for y in range(size):
        r, g, b, a = pixel(pixmaps, size, size // 8, y)
        if a == 255 and (not colours or colours[-1] != (r, g, b)):
            colours.append((r, g, b))
    return colours


def save_icon(pixmaps, size, scale, path):
    """The icon of `size` over a mid-grey panel, scaled up `scale` times, as a PNG."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixel(pixmaps, size, x, y)
            mixed = bytes(round((c * a + 0x3C * (255 - a)) / 255) for c in (r, g, b))
            row += mixed * scale
        rows.extend([bytes(row)] * scale)
    e2e.write_png(path, size * scale, size * scale, rows)


class Glance(e2e.EndToEndCase):
    def setUp(self):
        self.quota = ZaiQuota()
        self.notifications = Notifications()
        self.panel = Panel()
        self.desktop = e2e.Desktop()

    def tearDown(self):
        self.desktop.d.close()
        self.panel.stop()
        if self.notifications is not None:
            self.notifications.stop()
        self.quota.stop()

    def settings(self, **changes):
        """A prepare step: the profile "Work" refreshed every second, started
        in the tray (which the panel shows, so no window appears), the widget
        off, and the changes."""

        def prepare(run):
            endpoints = os.path.join(run.home, "endpoints.json")
            with open(endpoints, "w") as f:
                json.dump({"z_ai_api": self.quota.base}, f)
            run.env.update({"METERLO_ENDPOINTS_FILE": endpoints, "LANG": "en_US.UTF-8"})
            settings = run.invoke("get_default_settings")
            settings.update({
                "providerProfiles": [{"id": PROFILE, "kind": "z_ai", "nickname": "Work"}],
                "providerRefreshIntervals": {PROFILE: 1},
                "startInTray": True,
                "widgetVisible": False,
                "language": "en",
            })
            settings.update(changes)
            run.invoke("save_settings", {"settings": settings})
            run.invoke("set_z_ai_api_key", {"providerProfileId": PROFILE, "apiKey": e2e.ZAI_KEY})

        return prepare

    def assert_hidden(self):
        self.assertIsNone(self.desktop.wait_for_window("Meterlo", visible=True, timeout=0.5),
                          "a window of the program showed")

    def notified(self, count, run):
        return e2e.wait_until(lambda: len(self.notifications.shown()) >= count and self.notifications.shown(),
                              "%d notifications never came; the log:\n%s" % (count, run.log_text()[-3000:]), 60)

    def test_a_notification_at_each_threshold_once_and_when_the_window_can_be_used_again(self):
        run = e2e.ProgramRun(prepare=self.settings())
        try:
            self.quota.wait_for_polls(3, since=0)
            self.assertEqual(self.notifications.shown(), [])
            self.quota.percent = 85
            shown = self.notified(1, run)
            notification_id, first = shown[0]
            self.assertEqual(first["summary"], "Work: 5-hour limit at 85%")
            self.assertRegex(first["body"], r"^Resets in 2h 1[67]m\.$")
            self.assertEqual(first["app_name"], "Meterlo")
            self.assertIn("default", first["actions"])
            # Not an installed copy: the icon goes with the notification (in
            # the image hint of the service's version of the protocol).
            self.assertTrue({"image-data", "image_data", "icon_data"} & set(first["hints"]), first["hints"])

            self.quota.percent = 96
            self.notified(2, run)
            self.assertEqual(self.notifications.summaries()[1], "Work: 5-hour limit at 96%")
            self.quota.wait_for_polls(3)
            self.assertEqual(len(self.notifications.shown()), 2, self.notifications.summaries())
            self.assert_hidden()

            # The window resets: one notice that it can be used again.
            self.quota.reset_at = time.time() + 5 * 3600
            self.quota.percent = 3
            shown = self.notified(3, run)
            self.assertEqual(shown[2][1]["summary"], "Work: 5-hour limit has reset")
            self.assertEqual(shown[2][1]["body"], "It can be used again: 3% used.")
            self.quota.wait_for_polls(3)
            self.assertEqual(len(self.notifications.shown()), 3, self.notifications.summaries())

            # A click on a notification shows the main window.
            self.assert_hidden()
            self.notifications.send("click %d" % notification_id)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=True, timeout=60),
                                 "the click did not show the main window")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_profile_without_a_nickname_is_named_by_its_provider_in_the_settings_language(self):
        # Not by its raw id ("z_ai-work"); a regional code means its language, as on the pages.
        run = e2e.ProgramRun(prepare=self.settings(providerProfiles=[{"id": PROFILE, "kind": "z_ai"}],
                                                   language="de-CH"))
        try:
            self.quota.percent = 85
            shown = self.notified(1, run)
            self.assertEqual(shown[0][1]["summary"], "Z.ai: 5-Stunden-Limit bei 85%")
            self.assertRegex(shown[0][1]["body"], r"^Zurücksetzung in 2 h 1[67] min\.$")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_profile_without_a_nickname_is_named_by_its_accounts_email_in_the_tooltip_and_on_its_card(self):
        # Google's sign-in keeps the account's e-mail; the tray icon carries
        # the pinned profile's usage in the taskbar mode, with its name.
        google = GoogleAccount()
        base = self.settings(providerProfiles=[{"id": GOOGLE_PROFILE, "kind": "google"},
                                               {"id": PROFILE, "kind": "z_ai", "nickname": "Work"}],
                             providerRefreshIntervals={GOOGLE_PROFILE: 5, PROFILE: 5}, widgetVisible=True,
                             widgetDisplayMode="taskbar", widgetProviderIds=[GOOGLE_PROFILE],
                             usageNotificationsEnabled=False)

        def prepare(run):
            base(run)
            with open(run.env["METERLO_ENDPOINTS_FILE"], "w") as f:
                json.dump(dict(google.endpoints(), z_ai_api=self.quota.base), f)
            seed_credential(GOOGLE_PROFILE, {"provider": "google", "type": "oauth", "access": GOOGLE_ACCESS,
                                             "refresh": "google-e2e-refresh",
                                             "expires": int((time.time() + 3600) * 1000),
                                             "accountId": "someone@example.com"}, run.env)

        run = e2e.ProgramRun(prepare=prepare, extra_env={
            "METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "profile_names.js")})
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            e2e.wait_until(lambda: self.panel.prop("ToolTip")[3].startswith("someone@example.com: 5h 42%"),
                           "the tooltip never named the profile by its e-mail: %r; the log:\n%s"
                           % (self.panel.prop("ToolTip")[3:], run.log_text()[-3000:]), 60)
            run.launch_again()
            line = run.page_script_answer(timeout=90)
            self.assertIsNotNone(line, "the card never showed its usage; the log:\n" + run.log_text()[-3000:])
            shown = json.loads(line[len("page-script: "):])
            self.assertEqual(shown["card"], "someone@example.com", shown)
            self.assertEqual(set(shown["pins"]) - {"someone@example.com"}, set(), shown)
        finally:
            code = run.stop()
            google.stop()
        self.assertEqual(code, 0)

    def test_a_restart_repeats_nothing_off_sends_none_and_no_service_fails_nothing(self):
        self.quota.percent = 96
        first = e2e.ProgramRun(prepare=self.settings())
        kept = os.path.join(first.home, ".meterlo")
        try:
            self.notified(1, first)
            # Recorded once the service has answered that it showed it.
            e2e.wait_until(lambda: '"notified": 95' in read_text(os.path.join(kept, "usage-notifications.json")),
                           "the notification was never recorded")
        finally:
            self.assertEqual(first.stop(), 0)

        def same_data(run):
            for name in ("settings.json", "usage-notifications.json"):
                shutil.copy(os.path.join(kept, name), os.path.join(run.home, ".meterlo", name))
            self.settings()(run)

        second = e2e.ProgramRun(prepare=same_data)
        try:
            self.quota.wait_for_polls(4)
            self.assertEqual(len(self.notifications.shown()), 1, self.notifications.summaries())
        finally:
            self.assertEqual(second.stop(), 0)

        # Off: the tray's usage still polls (pinned, in the taskbar mode), nothing is notified.
        self.quota.reset_at = time.time() + 4 * 3600
        off = e2e.ProgramRun(prepare=self.settings(usageNotificationsEnabled=False, widgetVisible=True,
                                                   widgetDisplayMode="taskbar", widgetProviderIds=[PROFILE]))
        try:
            self.quota.wait_for_polls(4)
            self.assertEqual(len(self.notifications.shown()), 1, self.notifications.summaries())
        finally:
            self.assertEqual(off.stop(), 0)

        # No notification service on the bus: nothing fails, one log line.
        self.notifications.stop()
        self.notifications = None
        self.quota.reset_at = time.time() + 3 * 3600
        lonely = e2e.ProgramRun(prepare=self.settings())
        failed = "No desktop notification shown"
        try:
            e2e.wait_until(lambda: failed in lonely.log_text(), "the failed notification was not logged", 60)
            self.quota.reset_at = time.time() + 4 * 3600  # a new period, notified again
            self.quota.wait_for_polls(4)
            self.assertIsNone(lonely.proc.poll(), "the program ended")
            self.assertEqual(lonely.log_text().count(failed), 1, lonely.log_text()[-3000:])
        finally:
            self.assertEqual(lonely.stop(), 0)

    def test_a_threshold_reached_without_a_notification_service_shows_once_one_starts(self):
        # At login the program may poll before the desktop's notification
        # service runs: what it could not show is shown once the service is there.
        self.notifications.stop()
        self.notifications = None
        self.quota.percent = 96
        run = e2e.ProgramRun(prepare=self.settings())
        try:
            e2e.wait_until(lambda: "No desktop notification shown" in run.log_text(),
                           "the failed notification was not logged", 60)
            self.notifications = Notifications()
            shown = self.notified(1, run)
            self.assertEqual(shown[0][1]["summary"], "Work: 5-hour limit at 96%")
            # Labelled in the UI's language, and still the default action.
            self.assertEqual(shown[0][1]["actions"], ["default", "Show usage"])
            self.quota.wait_for_polls(3)
            self.assertEqual(len(self.notifications.shown()), 1, self.notifications.summaries())
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_notification_service_the_bus_is_slow_to_start_shows_a_warning_once(self):
        # An installed service that the bus starts at the first call and that
        # takes long to take its name (a desktop still logging in): the bus
        # keeps the call and hands it to whoever takes the name, however
        # late, so a call the program gave up on its own (GDBus does after
        # 25 s unless told otherwise) and sent again at a later poll would
        # be shown twice.
        self.notifications.stop()
        self.notifications = None
        services = os.path.join(os.environ["XDG_DATA_HOME"], "dbus-1", "services")
        os.makedirs(services, exist_ok=True)
        service_file = os.path.join(services, "meterlo-test-slow-notifications.service")
        started_file = os.path.join(services, "slow-notifications.pid")
        with open(service_file, "w") as f:
            f.write("[D-BUS Service]\nName=org.freedesktop.Notifications\n"
                    "Exec=/bin/sh -c 'echo $$ > %s; exec sleep 600'\n" % started_file)

        def remove_service():
            os.remove(service_file)
            pid = read_text(started_file).strip()
            if pid:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
                os.remove(started_file)

        self.addCleanup(remove_service)
        self.quota.percent = 96
        run = e2e.ProgramRun(prepare=self.settings())
        try:
            e2e.wait_until(lambda: read_text(started_file), "the bus never started the service", 60)
            asked = time.monotonic()
            # Polls go on past the time GDBus would have given the call up.
            e2e.wait_until(lambda: self.quota.polls_since(asked + 27) >= 2,
                           "the program stopped polling while the service started", 90)
            self.notifications = Notifications()
            self.notified(1, run)
            self.quota.wait_for_polls(3)
            self.assertEqual(self.notifications.summaries(), ["Work: 5-hour limit at 96%"])
            self.assertNotIn("No desktop notification shown", run.log_text())
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_slow_notification_service_does_not_stall_the_program(self):
        # A service that the bus is still starting answers late; the program
        # goes on meanwhile (its tray item answers the panel at once).
        self.notifications.send("delay 10")
        e2e.wait_until(lambda: "delaying 10" in self.notifications.lines, "the stand-in never took the delay")
        self.quota.percent = 96
        run = e2e.ProgramRun(prepare=self.settings())
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            self.notified(1, run)
            asked = time.monotonic()
            self.assertEqual(self.panel.prop("Id"), "meterlo")
            self.assertLess(time.monotonic() - asked, 3, "the tray item waited for the notification service")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_sign_in_to_another_account_announces_no_reset(self):
        other_key = "zk-e2e.other"
        self.quota.percent = 97
        self.quota.accounts[other_key] = (10.0, time.time() + 4 * 3600)
        run = e2e.ProgramRun(prepare=self.settings(),
                             extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "glance_sign_in_again.js")})
        try:
            shown = self.notified(1, run)
            self.assertEqual(shown[0][1]["summary"], "Work: 5-hour limit at 97%")
            # The page signs the profile in to the other account (on the cue
            # of the opacity 0.55), whose window is at 10 % in a period of its
            # own. Hidden in the tray, the program runs no page: the window
            # shows for it.
            run.launch_again()
            settings = run.invoke("load_settings")
            settings["widgetOpacity"] = 0.55
            run.invoke("save_settings", {"settings": settings})
            self.assertEqual(run.page_script_answer(timeout=120), 'page-script: signed-in', run.log_text()[-3000:])
            self.quota.wait_for_polls(4)
            self.assertEqual(self.notifications.summaries(), ["Work: 5-hour limit at 97%"])
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_anthropics_model_windows_reach_the_tooltip_the_notifications_and_the_history(self):
        anthropic = AnthropicUsage()
        self.addCleanup(anthropic.stop)

        def prepare(run):
            endpoints = os.path.join(run.home, "endpoints.json")
            with open(endpoints, "w") as f:
                json.dump({"anthropic_api": anthropic.base}, f)
            run.env.update({"METERLO_ENDPOINTS_FILE": endpoints, "LANG": "en_US.UTF-8"})
            settings = run.invoke("get_default_settings")
            settings.update({
                "providerProfiles": [{"id": ANTHROPIC, "kind": "anthropic", "nickname": "Claude"}],
                "providerRefreshIntervals": {ANTHROPIC: 5}, "startInTray": True, "language": "en",
                "widgetVisible": True, "widgetDisplayMode": "taskbar", "widgetProviderIds": [ANTHROPIC],
            })
            run.invoke("save_settings", {"settings": settings})
            seed_credential(ANTHROPIC, {"provider": "anthropic", "type": "oauth", "access": "an-access",
                                        "refresh": "an-refresh", "expires": int(time.time() * 1000) + 3600 * 1000},
                            run.env)

        run = e2e.ProgramRun(prepare=prepare)
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            text = e2e.wait_until(lambda: "Sonnet" in self.panel.prop("ToolTip")[3] and self.panel.prop("ToolTip")[3],
                                  "the tooltip never listed the Sonnet window; the log:\n" + run.log_text()[-3000:], 60)
            # The tooltip's short names; Opus counts even unused, the pool by its percentage.
            self.assertRegex(text, r"^Claude: 5h 12% \u00b7 7d 40% \u00b7 Sonnet 7d 96%, resets in 2d [23]h "
                                   r"\u00b7 Opus 7d 0% \u00b7 Extra 25%$")
            shown = self.notified(1, run)
            self.assertEqual(shown[0][1]["summary"], "Claude: Sonnet weekly at 96%")
            self.assertRegex(shown[0][1]["body"], r"^Resets in 2d [23]h\.$")

            # The history keeps each window by its id, the extra pool's percentage too.
            now_ms = int(time.time() * 1000) + 1000
            for window, percent in (("seven_day_sonnet", 96), ("seven_day_opus", 0), ("extra_usage", 24.68)):
                history = run.invoke("get_usage_history", {"providerProfileId": ANTHROPIC, "window": window,
                                                           "from": 0, "to": now_ms})
                self.assertEqual([point["percent"] for point in history["points"]][-1:], [percent], window)
            polls = anthropic.usage_polls
            usage = run.invoke("get_usage", {"providerProfileId": ANTHROPIC})
            self.assertGreater(anthropic.usage_polls, polls)
            self.assertEqual([(w["id"], w["label"]) for w in usage["extra_windows"]],
                             [("seven_day_sonnet", "Sonnet weekly"), ("seven_day_opus", "Opus weekly"),
                              ("extra_usage", "Extra usage")])
            self.assertEqual(usage["extra_windows"][-1]["spend"], {"used": 1234.0, "limit": 5000.0, "currency": "USD"})
            # A later poll of the program's own tells nothing new.
            polls = anthropic.usage_polls
            e2e.wait_until(lambda: anthropic.usage_polls > polls, "the program polled no more", 60)
            self.assertEqual(self.notifications.summaries(), ["Claude: Sonnet weekly at 96%"])
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_the_tray_icon_carries_the_pinned_usage_in_the_taskbar_mode(self):
        self.quota.percent = 30
        run = e2e.ProgramRun(
            prepare=self.settings(widgetVisible=True, widgetDisplayMode="taskbar", widgetProviderIds=[PROFILE],
                                  usageNotificationsEnabled=False, providerRefreshIntervals={PROFILE: 5}),
            extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "glance_mode_back.js")})
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            e2e.wait_until(lambda: GREEN in bar_colours(self.panel.pixmaps(), 22), "the icon never showed 30 %", 60)
            pixmaps = self.panel.pixmaps()
            self.assertEqual(sorted(pixmaps), USAGE_ICON_SIZES)
            for size in USAGE_ICON_SIZES:
                self.assertEqual(len(pixmaps[size]), size * size * 4)
                self.assertEqual(bar_colours(pixmaps, size), [GREEN], size)
            title, text = self.panel.prop("ToolTip")[2:]
            self.assertEqual(title, "Meterlo")
            self.assertRegex(text, r"^Work: 5h 30%, resets in 2h 1[67]m \u00b7 7d --$")
            save_icon(pixmaps, 22, 8, os.path.join(e2e.ARTIFACTS, "tray-usage-icon-22.png"))
            save_icon(pixmaps, 48, 4, os.path.join(e2e.ARTIFACTS, "tray-usage-icon-48.png"))
            with open(os.path.join(e2e.ARTIFACTS, "tray-usage-tooltip.txt"), "w", encoding="utf-8") as f:
                f.write(title + "\n" + text + "\n")

            # A change of usage shows after the next poll, the window still hidden.
            changed = time.monotonic()
            self.quota.percent = 85
            self.quota.wait_for_polls(1, since=changed)
            polled = self.quota.polls[-1]
            e2e.wait_until(lambda: LIGHT_RED in bar_colours(self.panel.pixmaps(), 22), "the icon never showed 85 %")
            self.assertLessEqual(self.quota.polls_since(polled), 1, "the icon followed only a later poll")
            self.assertRegex(self.panel.prop("ToolTip")[3], r"^Work: 5h 85%")
            self.assert_hidden()

            # Back to the floating mode (the page saves it on the cue of the
            # opacity 0.55; the window shows, so that a page runs): the
            # program's own icon, no tooltip.
            run.launch_again()
            settings = run.invoke("load_settings")
            settings["widgetOpacity"] = 0.55
            run.invoke("save_settings", {"settings": settings})
            e2e.wait_until(lambda: 128 in self.panel.pixmaps(), "the icon never went back to the program's")
            self.assertEqual(self.panel.prop("ToolTip")[2:], ("", ""))
        finally:
            code = run.stop()
        self.assertEqual(code, 0)



class SlowDown(e2e.EndToEndCase):
    """Three Z.ai profiles refreshed every second (Work), every five seconds
    (Spare) and every five minutes (Home), the program hidden in the tray
    with Work's usage in the tray icon; the back-off's first wait and caps
    made short for the test (a test build's METERLO_TEST_PACING: 3 s, 12 s,
    6 s), so that seconds show what the real rules do in minutes."""

    WORK, SPARE, HOME = "z_ai-work", "z_ai-spare", "z_ai-home"
    KEYS = {WORK: "zk-e2e.work", SPARE: "zk-e2e.spare", HOME: "zk-e2e.home"}

    def setUp(self):
        self.quota = LimitingQuota()
        self.panel = Panel()
        self.desktop = e2e.Desktop()
        self.bus = SystemBus()
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus.address)
        self.logind = StandIn("stand_in_logind.py", env=env)

    def tearDown(self):
        self.desktop.d.close()
        self.logind.stop()
        self.bus.stop()
        self.panel.stop()
        self.quota.stop()

    def prepare(self, run):
        endpoints = os.path.join(run.home, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"z_ai_api": self.quota.base}, f)
        run.env.update({"METERLO_ENDPOINTS_FILE": endpoints, "LANG": "en_US.UTF-8",
                        "DBUS_SYSTEM_BUS_ADDRESS": self.bus.address,
                        "METERLO_TEST_PACING": json.dumps({"firstWaitMs": 3000, "capMs": 12000,
                                                           "networkCapMs": 6000})})
        settings = run.invoke("get_default_settings")
        settings.update({
            "providerProfiles": [{"id": self.WORK, "kind": "z_ai", "nickname": "Work"},
                                 {"id": self.SPARE, "kind": "z_ai", "nickname": "Spare"},
                                 {"id": self.HOME, "kind": "z_ai", "nickname": "Home"}],
            "providerRefreshIntervals": {self.WORK: 1, self.SPARE: 5, self.HOME: 300},
            "startInTray": True,
            "widgetVisible": True,
            "widgetDisplayMode": "taskbar",
            "widgetProviderIds": [self.WORK],
            "usageNotificationsEnabled": True,
            "language": "en",
        })
        run.invoke("save_settings", {"settings": settings})
        for profile, key in self.KEYS.items():
            run.invoke("set_z_ai_api_key", {"providerProfileId": profile, "apiKey": key})

    def tooltip(self):
        return self.panel.prop("ToolTip")[3]

    def test_a_provider_that_says_slow_down_is_asked_less_and_a_wake_asks_what_went_stale(self):
        work, spare, home = self.KEYS[self.WORK], self.KEYS[self.SPARE], self.KEYS[self.HOME]
        run = e2e.ProgramRun(prepare=self.prepare,
                             extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "usage_limited.js"),
                                        "METERLO_TEST_TRACE_BRIDGE": "1"})
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            e2e.wait_until(lambda: self.quota.of(home) and len(self.quota.of(work)) >= 3,
                           "the program never polled; the log:\n" + run.log_text()[-3000:], 60)

            # 429 without Retry-After for 24 s at a 1-s interval (24 requests
            # before): waits of 3, 6, 12 s (+-10 %), so 4 requests, at most 5.
            self.quota.limits[work] = (429, {})
            limited = time.monotonic()
            e2e.wait_until(lambda: self.quota.of(work, limited, status=429), "Work was never limited")
            e2e.wait_until(lambda: re.search(r" \u00b7 as of .* \u00b7 next try .*\d:\d\d", self.tooltip()),
                           "the tooltip never told the next try: %r" % self.tooltip(), 30)
            time.sleep(max(0.0, limited + 24 - time.monotonic()))
            sent = self.quota.of(work, limited, limited + 24)
            self.assertLessEqual(len(sent), 5, [round(at - limited, 1) for at in sent])
            self.assertGreaterEqual(len(sent), 3, [round(at - limited, 1) for at in sent])
            log = run.log_text()
            self.assertEqual(log.count("ERROR get_usage - Provider usage failed(providerKind: z_ai, "
                                       "providerProfileId: ProviderProfileId(\"%s\")" % self.WORK), 1, log[-3000:])
            self.assertRegex(log, r"status: 429, nextTryIn: [34]s, retryAfter: false\)")

            # The provider recovers: the first good answer within the cap
            # and an interval, then a request a second again.
            del self.quota.limits[work]
            recovered = time.monotonic()
            e2e.wait_until(lambda: self.quota.of(work, recovered, status=200), "Work never recovered", 30)
            first_good = self.quota.of(work, recovered, status=200)[0]
            self.assertLessEqual(first_good - recovered, 12 * 1.1 + 1 + 2)
            time.sleep(5)
            self.assertGreaterEqual(len(self.quota.of(work, first_good + 0.5)), 3, "no snap back to the interval")
            e2e.wait_until(lambda: " as of " not in self.tooltip(), "the tooltip kept its last known usage", 10)

            # The machine suspends: nothing is asked until it resumes, then
            # each profile whose usage went stale once at once (Work, Spare),
            # and Home, answered a moment ago at a 5-min interval, not at all.
            self.logind.send("sleep")
            e2e.wait_until(lambda: "slept" in self.logind.lines, "the stand-in logind never sent the signal")
            e2e.wait_until(lambda: "polls wait for it to wake" in run.log_text(), "the suspend went unnoticed", 10)
            asleep = time.monotonic()
            time.sleep(6)
            self.assertEqual(self.quota.of(work, asleep) + self.quota.of(spare, asleep), [],
                             "asked while the machine slept")
            # Taken before the signal: the program may ask before the test
            # sees the stand-in's answer.
            woke = time.monotonic()
            self.logind.send("wake")
            e2e.wait_until(lambda: "woke" in self.logind.lines, "the stand-in logind never sent the signal")
            e2e.wait_until(lambda: self.quota.of(work, woke) and self.quota.of(spare, woke),
                           "the stale profiles were not asked after the resume", 10)
            self.assertLess(self.quota.of(spare, woke)[0] - woke, 2,
                            "Spare was not asked at once; the log:\n" + "\n".join(
                                line for line in run.log_text().splitlines()[-80:] if "Glance" in line or "Wake" in line or "usage" in line))
            time.sleep(max(0.0, woke + 4 - time.monotonic()))
            self.assertEqual(len(self.quota.of(spare, woke, woke + 4)), 1, "Spare was asked more than once")
            self.assertEqual(self.quota.of(home, woke), [], "Home's fresh usage was asked again")

            # 429 with Retry-After: 8, with the main window shown (its page
            # polls too): after the 429, nothing for 8 s, then one request;
            # the card says why and when, then shows the fresh usage.
            run.launch_again()
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60), "no window showed")
            e2e.wait_until(lambda: "bridge-call: main get_usage" in run.stderr_lines("bridge-call: "),
                           "the page never polled", 60)
            self.quota.limits[work] = (429, {"Retry-After": "8"})
            held = time.monotonic()
            e2e.wait_until(lambda: self.quota.of(work, held, status=429), "Work was never limited", 30)
            first_429 = self.quota.of(work, held, status=429)[0]
            time.sleep(max(0.0, first_429 + 4 - time.monotonic()))
            self.quota.percent = 70
            del self.quota.limits[work]
            e2e.wait_until(lambda: self.quota.of(work, first_429, status=200), "Work was never asked again", 30)
            after = self.quota.of(work, first_429)
            self.assertGreaterEqual(after[0] - first_429, 7.5, "asked inside the Retry-After")
            self.assertLessEqual(after[0] - first_429, 8 + 3)
            line = run.page_script_answer(timeout=60)
            self.assertIsNotNone(line, "the card never said it; the log:\n" + run.log_text()[-3000:])
            shown = json.loads(line[len("page-script: "):])
            self.assertIsInstance(shown, dict, shown)
            self.assertRegex(shown["line"], r"^As of .+ \u00b7 Z\.ai is limiting requests \u00b7 next try .*\d:\d\d")
            self.assertEqual(shown["retryHeld"]["disabled"], True, shown)
            self.assertRegex(shown["retryHeld"]["title"], r"^Try again at .*\d:\d\d")
            self.assertEqual(shown["tiles"][:1], ["70%"], shown)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_wake_inside_a_back_off_waits_for_it(self):
        """A profile whose requests keep failing is not asked at each wake
        or network change: the catch-up waits out the back-off like a poll."""
        work = self.KEYS[self.WORK]
        run = e2e.ProgramRun(prepare=self.prepare)
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            e2e.wait_until(lambda: len(self.quota.of(work)) >= 2,
                           "the program never polled; the log:\n" + run.log_text()[-3000:], 60)
            # Three 429s without a hint (waits of 3 and 6 s): the next wait
            # is the cap, 12 s +-10 %.
            self.quota.limits[work] = (429, {})
            limited = time.monotonic()
            e2e.wait_until(lambda: len(self.quota.of(work, limited, status=429)) >= 3,
                           "Work was not limited three times", 40)
            third = self.quota.of(work, limited, status=429)[2]
            self.logind.send("sleep")
            e2e.wait_until(lambda: "slept" in self.logind.lines, "the stand-in logind never sent the signal")
            e2e.wait_until(lambda: "polls wait for it to wake" in run.log_text(), "the suspend went unnoticed", 10)
            woke = time.monotonic()
            self.logind.send("wake")
            e2e.wait_until(lambda: "woke" in self.logind.lines, "the stand-in logind never sent the signal")
            e2e.wait_until(lambda: "The machine woke" in run.log_text(), "the resume went unnoticed", 10)
            time.sleep(max(0.0, third + 10 - time.monotonic()))
            self.assertEqual([round(at - third, 1) for at in self.quota.of(work, woke, third + 10)], [],
                             "Work was asked inside its back-off")
            # Its next try comes as the back-off says.
            e2e.wait_until(lambda: self.quota.of(work, third + 10), "Work was never asked again", 30)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)


if __name__ == "__main__":
    sys.exit(e2e.run_in_private_session(__file__, __doc__, (Glance, SlowDown), "meterlo-glance-e2e-",
                                        tools=("dbus-daemon",)))
