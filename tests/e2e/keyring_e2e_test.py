"""The program and a locked login keyring, on a virtual X server where
gnome-keyring's unlock prompt (gcr-prompter) really shows.

Locked at start: the one prompt that comes by itself is dismissed, both Z.ai
cards then say the keyring is locked (not "sign in"), the widget's rows show
no usage, no other prompt comes while the cards keep asking, and once the
keyring is unlocked (as its manager or another program's prompt would) the
usage comes back by itself, sooner than the slower profile's refresh
interval.

Locked while running: the keyring locks as the token endpoint answers a
refresh, so the program has the new tokens and the keyring refuses them.
It keeps them in memory, and they are due for their refresh at once: the
card goes on showing the usage until the access token is about to expire,
then shows the locked keyring (not a failure with sign-in controls),
nothing prompts, no token request goes out, and the usage comes back after
the unlock.

usage: keyring_e2e_test.py METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR

Runs itself again inside a D-Bus session and an X server of its own, with a
throw-away gnome-keyring in temporary XDG folders (so the keyring it locks is
no other test's).
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import shell_e2e_test as e2e  # noqa: E402
from tool_test_support import FakeServer, Keyring, PromptCounter, form_of, seed_credential  # noqa: E402

FAST, SLOW = "z_ai-fast", "z_ai-slow"
FAST_INTERVAL, SLOW_INTERVAL = 3, 120


def console_line(run, prefix):
    """What the program's page logged after `prefix`, None before it did."""
    with open(run.stderr_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if prefix in line:
                return line[line.index(prefix) + len(prefix):].strip()
    return None


def widget_percentages(view_file):
    """The percentage texts of each profile the resident's widget drew last
    (METERLO_TEST_WIDGET_VIEW_FILE), None before it drew any."""
    try:
        with open(view_file, encoding="utf-8") as f:
            view = json.load(f)
    except (OSError, ValueError):
        return None
    return [[row["percent"] for row in profile["rows"]] for profile in view["profiles"]]


def bridge_calls(run, command):
    """How many calls of `command` the program's pages have made so far."""
    return len([line for line in run.stderr_lines("bridge-call:") if line.endswith(" " + command)])


def visible_prompters():
    """The window ids of gcr-prompter windows that are shown now."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"], capture_output=True,
                       text=True, timeout=30)
    return set(r.stdout.split())


class LockedKeyringAtStart(e2e.EndToEndCase):
    def setUp(self):
        self.fake = e2e.FakeServices()
        self.keyring = Keyring()
        self.desktop = e2e.Desktop()
        # Prompts shown so far: each time a prompter window shows where none
        # did (gcr-prompter may show the next prompt in the same window).
        # A prompt stays until answered, so polling sees every one.
        self.prompts = 0
        self.shown_before = set()

    def tearDown(self):
        self.fake.stop()

    def watch_prompters(self):
        shown = visible_prompters()
        if shown and not self.shown_before:
            self.prompts += 1
        self.shown_before = shown
        return shown

    def status_calls(self, run):
        return bridge_calls(run, "get_provider_auth_status")

    def prepare(self, run):
        endpoints = os.path.join(run.home, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"z_ai_api": self.fake.base, "relay": self.fake.base}, f)
        run.env.update({"METERLO_ENDPOINTS_FILE": endpoints, "LANG": "en_US.UTF-8", "METERLO_TEST_TRACE_BRIDGE": "1"})
        settings = run.invoke("get_default_settings")
        settings.update({
            "providerProfiles": [{"id": FAST, "kind": "z_ai", "nickname": None},
                                 {"id": SLOW, "kind": "z_ai", "nickname": None}],
            "providerRefreshIntervals": {FAST: FAST_INTERVAL, SLOW: SLOW_INTERVAL},
            "widgetVisible": True,
            "widgetProviderIds": [FAST, SLOW],
            "language": "en",
        })
        run.invoke("save_settings", {"settings": settings})
        for profile in (FAST, SLOW):
            run.invoke("set_z_ai_api_key", {"providerProfileId": profile, "apiKey": e2e.ZAI_KEY})
        self.keyring.lock()
        self.assertTrue(self.keyring.locked())

    def test_locked_at_start_then_unlocked_elsewhere(self):
        view_file = os.path.join(e2e.temporary_folder("meterlo-widget-view-"), "view.json")
        run = e2e.ProgramRun(prepare=self.prepare, extra_env={
            "METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "keyring_locked.js"),
            "METERLO_TEST_WIDGET_VIEW_FILE": view_file,
        })
        requests_before = self.fake.quota_requests  # the key checks of the set-up
        try:
            # The one prompt that comes by itself: dismissed with Escape.
            prompter = sorted(e2e.wait_until(self.watch_prompters, "the keyring's unlock prompt never showed",
                                             timeout=120))[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", prompter], check=True, timeout=30)
            subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=30)
            e2e.wait_until(lambda: not self.watch_prompters(), "the prompt did not go on Escape")

            cards = json.loads(e2e.wait_until(lambda: console_line(run, "keyring-cards: "),
                                              "the cards never showed the locked keyring", timeout=120))
            self.assertEqual(cards["signInForms"], 0, cards)
            for text in cards["texts"]:
                self.assertIn("The keyring is locked. Unlock it to see this profile's usage.", text)
                self.assertIn("Unlock", text)
            # The resident's widget: both pinned profiles' bars without usage.
            e2e.wait_until(lambda: (lambda rows: rows is not None and len(rows) == 2 and
                                    all(bars and all(text == "--" for text in bars) for bars in rows))(
                               widget_percentages(view_file)),
                           "the widget never showed its rows without usage", timeout=120)
            window = self.desktop.wait_for_window("Meterlo")
            self.assertIsNotNone(window, "the main window did not appear")
            self.desktop.wait_for_still_picture(window, "the locked cards never settled")
            self.desktop.screenshot(window, os.path.join(e2e.ARTIFACTS, "keyring-locked-card.png"))

            # The cards keep asking, at the faster profile's interval in
            # both windows, and no prompt comes of it.
            asked = self.status_calls(run)
            e2e.wait_until(lambda: self.watch_prompters() or self.status_calls(run) >= asked + 4,
                           "the locked cards never asked again", timeout=120)
            self.assertEqual(self.watch_prompters(), set(), "a second prompt came by itself")
            self.assertEqual(self.prompts, 1)
            self.assertEqual(self.fake.quota_requests, requests_before, "a usage request went out while locked")

            # The card's Unlock button asks for the prompt: the user's own
            # action. Dismissed again, the cards stay as they are.
            x, y, _, _ = self.desktop.position(window)
            button = cards["unlockButton"]
            subprocess.run(["xdotool", "mousemove", str(x + int(button["x"])), str(y + int(button["y"])), "click", "1"],
                           check=True, timeout=30)
            asked_by_user = e2e.wait_until(lambda: self.watch_prompters(), "the Unlock button brought no prompt")
            self.assertEqual(self.prompts, 2)
            subprocess.run(["xdotool", "windowfocus", "--sync", sorted(asked_by_user)[0]], check=True, timeout=30)
            subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=30)
            e2e.wait_until(lambda: not self.watch_prompters(), "the second prompt did not go on Escape")

            # Unlocked outside the program: the usage is back, sooner than the
            # slower profile's interval, in the cards and in the widget.
            unlocked_at = time.monotonic()
            self.keyring.unlock()
            answer = run.page_script_answer(timeout=SLOW_INTERVAL)
            self.assertIsNotNone(answer, "the cards did not show the usage after the unlock")
            self.assertLess(time.monotonic() - unlocked_at, SLOW_INTERVAL)
            self.assertIn("38%", answer)
            e2e.wait_until(lambda: "38%" in str(widget_percentages(view_file)), "the widget's usage never came",
                           timeout=SLOW_INTERVAL)
            self.assertEqual(self.prompts, 2, "a prompt came after the unlock")

            # Locked again while running (a screen locker): the credentials
            # read meanwhile go on serving the polls, and nothing prompts.
            self.keyring.lock()
            polled = self.fake.quota_requests
            e2e.wait_until(lambda: self.fake.quota_requests >= polled + 2, "the polls stopped with the keyring locked",
                           timeout=SLOW_INTERVAL)
            self.assertEqual(self.watch_prompters(), set(), "the locked keyring prompted during polls")
            self.assertEqual(self.prompts, 2)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)


OPENAI = "openai-due"
OPENAI_INTERVAL = 2
# Issued tokens stay valid this long: always within the program's 60-s
# refresh margin, so every poll refreshes while the keyring is open, and
# once it locks the last token serves until it is about to expire.
OPENAI_TOKEN_SECONDS = 20


class OpenAiFake:
    """OpenAI's token and usage endpoints and the analytics relay on
    127.0.0.1, counting token requests. Told to, it locks the keyring at the
    next refresh, after the new tokens are made and before they are sent."""

    def __init__(self):
        self.token_requests = 0
        self.usage_requests = 0
        self.lock_keyring = None  # called once, at the next refresh
        self.locked_at = None     # the refresh it was called at
        self.server = FakeServer(self.route)
        self.base = self.server.base

    def lock_at_next_refresh(self, lock):
        with self.server.lock:
            self.lock_keyring = lock

    # Routes run one at a time (FakeServer), under its lock.
    def route(self, method, path, query, headers, body):
        if method == "POST" and path == "/oauth/token" and (form_of(body) or {}).get("grant_type") == "refresh_token":
            self.token_requests += 1
            n = self.token_requests
            if self.lock_keyring is not None:
                # The provider has taken the old refresh token: whatever the
                # program does with the answer meets the keyring locked.
                self.lock_keyring()
                self.lock_keyring = None
                self.locked_at = n
            return 200, {"access_token": "oa-access-%d" % n, "token_type": "Bearer",
                         "expires_in": OPENAI_TOKEN_SECONDS, "refresh_token": "oa-refresh-%d" % n}
        if method == "GET" and path == "/backend-api/wham/usage":
            self.usage_requests += 1
            return 200, {"plan_type": "plus", "rate_limit": {"primary_window": {
                "used_percent": 25, "limit_window_seconds": 18000, "reset_at": int(time.time()) + 7200}}}
        if method == "GET" and path == "/backend-api/wham/rate-limit-reset-credits":
            return 200, {"credits": [], "available_count": 0}
        if method == "POST" and path == "/v1/analytics":
            return 200, b"", "text/plain"
        return 404, {}

    def stop(self):
        self.server.stop()


class LockedWhileRunning(e2e.EndToEndCase):
    def setUp(self):
        self.fake = OpenAiFake()
        self.keyring = Keyring()
        if self.keyring.locked():
            self.keyring.unlock()
        self.desktop = e2e.Desktop()
        self.prompts = PromptCounter()

    def tearDown(self):
        self.prompts.stop()
        self.fake.stop()
        if self.keyring.locked():
            self.keyring.unlock()

    def usage_calls(self, run):
        return bridge_calls(run, "get_usage")

    def prepare(self, run):
        endpoints = os.path.join(run.home, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"openai_backend": self.fake.base, "openai_signin": self.fake.base, "relay": self.fake.base}, f)
        run.env.update({"METERLO_ENDPOINTS_FILE": endpoints, "LANG": "en_US.UTF-8", "METERLO_TEST_TRACE_BRIDGE": "1"})
        settings = run.invoke("get_default_settings")
        settings.update({
            "providerProfiles": [{"id": OPENAI, "kind": "openai", "nickname": None}],
            "providerRefreshIntervals": {OPENAI: OPENAI_INTERVAL},
            "widgetVisible": False,
            "language": "en",
        })
        run.invoke("save_settings", {"settings": settings})
        # Expired already: the first poll refreshes it.
        expired = {"provider": "openai", "type": "oauth", "access": "oa-access-0", "refresh": "oa-refresh-0",
                   "expires": int(time.time() * 1000) - 1000}
        seed_credential(OPENAI, expired, run.env)

    def test_a_token_due_while_locked_shows_the_locked_keyring(self):
        run = e2e.ProgramRun(prepare=self.prepare, extra_env={
            "METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "keyring_locked_oauth.js"),
        })
        try:
            e2e.wait_until(lambda: console_line(run, "oauth-usage-shown: "), "the card never showed its usage",
                           timeout=120)
            self.assertGreaterEqual(self.fake.token_requests, 1, "the expired token was not refreshed")

            # Locked while running (a screen locker), as the token endpoint
            # answers a refresh: the new tokens cannot be stored, so the
            # program keeps them, and the keyring keeps the old ones (spent
            # now). Every poll finds them due: no refresh can be made (its
            # result could not be stored either), the kept token serves
            # until it is about to expire, then the card shows the locked
            # keyring.
            self.fake.lock_at_next_refresh(self.keyring.lock)
            tokens_at_lock = e2e.wait_until(lambda: self.fake.locked_at, "no refresh came to lock the keyring at",
                                            timeout=120)
            self.assertTrue(self.keyring.locked())
            card = json.loads(e2e.wait_until(lambda: console_line(run, "oauth-keyring-card: "),
                                             "the card never showed the locked keyring",
                                             timeout=OPENAI_TOKEN_SECONDS + 120))
            self.assertIn("The keyring is locked. Unlock it to see this profile's usage.", card["text"])
            self.assertNotIn("Failed to Load Usage Data", card["text"])
            self.assertEqual(card["signInControls"], 0, card)
            self.assertEqual(self.fake.token_requests, tokens_at_lock, "a token request went out while locked")
            log = run.log_text()
            self.assertIn("Keyring locked while storing the refreshed auth; keeping it until the keyring opens", log)
            self.assertNotIn("Auth was removed during refresh", log, "a refresh took the locked keyring for a sign-out")
            tokens_at_card = self.fake.token_requests
            usage_at_card = self.fake.usage_requests

            # The polls go on at the profile's interval, and still nothing
            # is refreshed, sent or prompted.
            polls = self.usage_calls(run)
            e2e.wait_until(lambda: self.usage_calls(run) >= polls + 3, "the polls stopped while locked", timeout=120)
            self.assertEqual(self.fake.token_requests, tokens_at_card, "a token request went out while locked")
            self.assertEqual(self.fake.usage_requests, usage_at_card, "an expired token was sent")
            self.assertEqual(self.prompts.count(), 0, "the keyring prompted by itself")
            window = self.desktop.wait_for_window("Meterlo")
            self.assertIsNotNone(window, "the main window did not appear")
            self.desktop.wait_for_still_picture(window, "the locked card never settled")
            self.desktop.screenshot(window, os.path.join(e2e.ARTIFACTS, "keyring-locked-while-running.png"))

            # Unlocked: the refresh goes out and the usage is back.
            self.keyring.unlock()
            line = run.page_script_answer(timeout=120)
            self.assertIsNotNone(line, "the card did not show the usage after the unlock")
            self.assertTrue(line.startswith("page-script: "), line)
            answer = json.loads(line[len("page-script: "):])
            self.assertIn("25%", answer["percents"])
            self.assertEqual(set(answer["views"]) - {"loading", "normal", "keyring"}, set(),
                             "the card showed a failure or the sign-in form")
            self.assertGreater(self.fake.token_requests, tokens_at_card)
            self.assertEqual(self.prompts.count(), 0)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)


def let_the_prompter_find_the_display():
    # gnome-keyring starts its prompter through this bus: it must know the display.
    subprocess.run(["dbus-update-activation-environment", "DISPLAY", "XAUTHORITY"], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(e2e.run_in_private_session(
        __file__, __doc__, (LockedKeyringAtStart, LockedWhileRunning), "meterlo-keyring-e2e-",
        tools=("xdotool", "secret-tool", "dbus-monitor", "dbus-send", "dbus-update-activation-environment"),
        prepare=let_the_prompter_find_the_display))
