"""The usage history with the real program and meterlo-invoke on a session
bus and an X server of the test's own, against a fake Z.ai: answers at 10,
40 and 100 %, a reset, then 20 % count as two periods of which one ran out,
and the history view says so; opened with real clicks on the X server,
the view takes Tab, pressed there too, through every control of it with its
focus shown; a refresh that fails with the provider's 500
after an answer of 60 % leaves the card at 60 %, dimmed, "As of" its time,
and the unchanged answers kept in memory are in the file once the program
ends; a restart with the provider still failing shows the same from the
history, with the tray icon's tooltip saying "as of"; and once the profile
has signed out, a restart shows none of it.

usage: history_e2e_test.py METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR

Runs itself again inside a D-Bus session (with a throw-away gnome-keyring in
temporary XDG folders) and an X server of its own.
"""
import json
import os
import re
import sqlite3
import subprocess
import sys
import time

from Xlib import X

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import glance_e2e_test as glance  # noqa: E402
import shell_e2e_test as e2e  # noqa: E402


class Quota(glance.ZaiQuota):
    """The glance tests' fake Z.ai quota, which can fail with a status."""

    def __init__(self):
        super().__init__()
        self.failing = None

    def route(self, method, path, query, headers, body):
        if self.failing and method == "GET" and path.startswith("/api/monitor/usage/quota/limit"):
            self.polls.append(time.monotonic())
            return self.failing, {"code": self.failing, "msg": "down"}
        return super().route(method, path, query, headers, body)


def relaunch(run, page_script):
    """Starts the program again in the run's home (after run.stop())."""
    run.env["METERLO_TEST_PAGE_SCRIPT"] = run.with_page_prelude(page_script)
    run.stderr_path = os.path.join(run.home, "stderr-again.txt")
    with open(run.stderr_path, "wb") as stderr, open(os.path.join(run.home, "stdout-again.txt"), "wb") as stdout:
        run.proc = subprocess.Popen([e2e.BINARY], env=run.env, stdout=stdout, stderr=stderr)


class History(e2e.EndToEndCase):
    def setUp(self):
        self.quota = Quota()
        self.notifications = glance.Notifications()
        self.panel = glance.Panel()
        self.desktop = e2e.Desktop()

    def tearDown(self):
        self.desktop.d.close()
        self.panel.stop()
        self.notifications.stop()
        self.quota.stop()

    def settings(self, **changes):
        return glance.Glance.settings(self, **changes)

    def answer(self, run, percent):
        self.quota.percent = percent
        usage = run.invoke("get_usage", {"providerProfileId": glance.PROFILE})
        self.assertEqual(usage["five_hour"]["utilization"], percent)

    def test_a_limit_that_ran_out_once_in_two_periods_is_counted_and_shown(self):
        def prepare(run):
            self.settings(usageNotificationsEnabled=False)(run)
            # The program's own polls and meterlo-invoke's go into one history.
            for percent in (10, 40, 100):
                self.answer(run, percent)
            self.quota.reset_at += 5 * 3600
            self.answer(run, 20)

        run = e2e.ProgramRun(prepare=prepare, extra_env={
            "METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "history_view.js")})
        try:
            summary = run.invoke("get_limit_summary", {"providerProfileId": glance.PROFILE, "days": 30})
            self.assertEqual(summary["windows"], [{"window": "five_hour", "periods": 2, "ranOut": 1,
                                                   "medianPeak": 60}])
            history = run.invoke("get_usage_history", {"providerProfileId": glance.PROFILE, "window": "five_hour",
                                                       "from": 0, "to": int(time.time() * 1000) + 1000})
            steps = [point["percent"] for point in history["points"]]
            steps = [p for i, p in enumerate(steps) if i == 0 or steps[i - 1] != p]
            self.assertEqual(steps, [10, 40, 100, 20])
            self.assertEqual(len(history["resets"]), 1, history)

            # As the user met it: the view opened with real clicks on the X
            # server (the dashboard lets Tab through only inside such a
            # view), where the page moves the focus by script, which WebKit
            # keeps out of :focus-visible after a click.
            window = self.activate_main_window(run)
            item = self.open_card_menu(run, window)
            focused = len(self.focus_steps(run))
            self.desktop.click_at(window, item["x"], item["y"])
            first = e2e.wait_until(lambda: [step for step in self.focus_steps(run)[focused:] if step["inView"]],
                                   "a click on History never opened the view with its focus")[0]
            self.assertEqual(first["label"], "7 days", first)
            line = run.page_script_answer(timeout=90)
            self.assertIsNotNone(line, "the history view never showed its summary; the log:\n" + run.log_text()[-3000:])
            shown = json.loads(line[len("page-script: "):])
            self.assertIsInstance(shown, dict, shown)
            self.assertTrue(any(re.search(r"Ran out 1 time in the last \d+ days", text) for text in shown["summaries"]),
                            shown)
            self.assertGreaterEqual(shown["charts"], 1, shown)
            # Tab from the first range goes through every control of the view
            # and round, Shift+Tab back, each showing its focus ring; once
            # the page knows it has the keyboard, as it does long before a
            # person's first key.
            window.set_input_focus(X.RevertToParent, X.CurrentTime)
            self.desktop.d.sync()
            e2e.wait_until(lambda: self.console_records(run, self.PAGE_FOCUS)[-1:] == [True],
                           "the page never learnt it has the keyboard", 30)
            steps = [self.press(run, window, "Tab") for _ in range(5)]
            steps.append(self.press(run, window, "Tab", shift=True))
            self.assertEqual([(step["label"], step["inView"], step["ring"]) for step in steps],
                             [("30 days", True, True), ("90 days", True, True), ("Export CSV", True, True),
                              ("Close", True, True), ("7 days", True, True), ("Close", True, True)])
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    FOCUS, TARGET, PAGE_FOCUS = "history-focus: ", "history-target: ", "history-page-focus: "

    def console_records(self, run, prefix):
        """What history_view.js logged after `prefix`, in order."""
        with open(run.stderr_path, encoding="utf-8", errors="replace") as f:
            return [json.loads(line[line.index(prefix) + len(prefix):]) for line in f if prefix in line]

    def focus_steps(self, run):
        return self.console_records(run, self.FOCUS)

    def targets(self, run, name):
        return [target for target in self.console_records(run, self.TARGET) if target["target"] == name]

    def settled_menu_button(self, run, window):
        """The menu button's centre, told at the window's present size."""
        told = self.targets(run, "menu")
        _, _, width, height = self.desktop.position(window)
        return told and (told[-1]["width"], told[-1]["height"]) == (width, height) and told[-1]

    def open_card_menu(self, run, window):
        """Clicks the card's menu button where the page last told it to be,
        again while a click finds the page still moving it (a click on the
        open menu's button would close it: the next one waits for a new
        place); answers where its History item is."""
        clicked = None
        for _ in range(5):
            menu = e2e.wait_until(lambda: self.settled_menu_button(run, window) not in (None, False, [], clicked)
                                  and self.settled_menu_button(run, window),
                                  "the dashboard never showed the card where the click was; the log:\n" +
                                  run.log_text()[-3000:], 90)
            self.desktop.click_at(window, menu["x"], menu["y"])
            clicked = menu
            try:
                return e2e.wait_until(lambda: self.targets(run, "history"), "", 5)[0]
            except AssertionError:
                pass
        self.fail("clicks never opened the card's menu; the page told: %s" % self.targets(run, "menu"))

    def press(self, run, window, key, shift=False):
        """Presses `key` on the X server, and answers the focus step it made."""
        before = len(self.focus_steps(run))
        self.desktop.press_key(window, key, shift)
        return e2e.wait_until(lambda: self.focus_steps(run)[before:], "%s moved the focus nowhere" % key, 30)[0]

    def activate_main_window(self, run):
        run.launch_again()
        window = self.desktop.wait_for_window("Meterlo", timeout=60)
        self.assertIsNotNone(window, "no window showed")
        return window

    def test_a_failed_refresh_keeps_the_last_usage_dimmed_and_so_does_a_restart(self):
        self.quota.percent = 60
        run = e2e.ProgramRun(prepare=self.settings(widgetVisible=True, widgetDisplayMode="taskbar",
                                                   widgetProviderIds=[glance.PROFILE],
                                                   usageNotificationsEnabled=False),
                             extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "usage_stale.js")})
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            e2e.wait_until(lambda: re.match(r"^Work: 5h 60%", self.panel.prop("ToolTip")[3]),
                           "the tray never showed the answer", 30)
            # Unchanged answers after the first wait in memory; the end
            # of the program writes them.
            unchanged_since_ms = int(time.time() * 1000)
            self.quota.wait_for_polls(3)
            self.activate_main_window(run)
            self.quota.failing = 500
            line = run.page_script_answer(timeout=120)
            self.assertIsNotNone(line, "the card never kept its usage; the log:\n" + run.log_text()[-3000:])
            shown = json.loads(line[len("page-script: "):])
            self.assertEqual(shown["tiles"][:1], ["60%"], shown)
            self.assertTrue(shown["dimmed"], shown)
            self.assertRegex(shown["line"], r"^As of .*\d:\d\d")
            e2e.wait_until(lambda: "as of" in self.panel.prop("ToolTip")[3],
                           "the tray's tooltip never said the usage is the last known", 30)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)
        with sqlite3.connect(os.path.join(run.home, ".meterlo", "history.sqlite3")) as db:
            (received_at,), = db.execute("SELECT received_at_ms FROM last_answers").fetchall()
            (seen_until,), = db.execute("SELECT max(seen_until_ms) FROM points").fetchall()
        self.assertGreater(received_at, unchanged_since_ms, "the last answer was not written at the end")
        self.assertGreater(seen_until, unchanged_since_ms, "how long the usage held was not written at the end")

        # Started again with the provider still down: the history's answer
        # shows at once, in the tray and in the window, marked the same way.
        before = self.panel.item()
        relaunch(run, os.path.join(HERE, "usage_stale.js"))
        try:
            e2e.wait_until(lambda: self.panel.item() not in (None, before), "the restarted tray never registered")
            # At once: well before the first poll could answer (it fails).
            e2e.wait_until(lambda: re.match(r"^Work: 5h 60%.* as of ", self.panel.prop("ToolTip")[3]),
                           "the restarted tray never showed the recorded usage", 10)
            self.activate_main_window(run)
            line = run.page_script_answer(timeout=120)
            self.assertIsNotNone(line, "the restarted card never showed the recorded usage; the log:\n"
                                 + run.log_text()[-3000:])
            shown = json.loads(line[len("page-script: "):])
            self.assertEqual(shown["tiles"][:1], ["60%"], shown)
            self.assertTrue(shown["dimmed"], shown)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

        # Signed out (here by meterlo-invoke): the next start shows nothing
        # of that account, in the tray as anywhere.
        run.invoke("remove_auth", {"providerProfileId": glance.PROFILE})
        before = self.panel.item()
        relaunch(run, os.path.join(HERE, "usage_stale.js"))
        try:
            e2e.wait_until(lambda: self.panel.item() not in (None, before), "the restarted tray never registered")
            # The tooltip is drawn at start, the history's answer with it
            # (as above): no need to wait for the first poll.
            tooltip = e2e.wait_until(lambda: self.panel.prop("ToolTip")[3], "the restarted tray has no tooltip", 10)
            self.assertEqual(tooltip, "Work: no usage yet")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)


if __name__ == "__main__":
    sys.exit(e2e.run_in_private_session(__file__, __doc__, (History,), "meterlo-history-e2e-"))
