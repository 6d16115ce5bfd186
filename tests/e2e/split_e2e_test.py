"""The resident program and its windows process, on a session bus and an X
server of the test's own (with the stand-in panel and notification service
of the glance tests): hidden past the grace period only the resident runs,
and it maps no WebKit and no GL; the tray and the notifications go on
without the windows process, whether it ended by itself or was killed; a
killed one is replaced by one that shows the floating widget and the main
window again; a stopped one (SIGSTOP) is replaced when a window is asked
for, with one warning; never do two run at once; the windows process ends
with the resident; a second launch starts it again; a browser sign-in
waiting for its redirect keeps the windows process, whose page then shows
the usage it brought; a window that opens shows the usage the resident last
received without asking the provider, and then polls with the resident, one
request per refresh; a tray click that starts the windows process maps the
window once, at the dashboard's height, with the dashboard as its first
frame, and a page that never gets ready still shows after the wait; after
an upgrade of both programs the resident starts its new file for a window
the user asks for, after a downgrade that removed its file the program
installed at the launcher's place, leaving no windows process of the old
image behind and reaping the child an earlier image left.

usage: split_e2e_test.py METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR

Runs itself again inside a D-Bus session (with a throw-away gnome-keyring in
temporary XDG folders) and an X server of its own.
"""
import json
import os
import re
import shutil
import signal
import socket
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import glance_e2e_test as glance  # noqa: E402
import shell_e2e_test as e2e  # noqa: E402
from tool_test_support import browser_redirect  # noqa: E402

GRACE_SECS = 2
WINDOWS_PROGRAM = "meterlo-windows"
# What the resident must not map: WebKit, JavaScriptCore and any GL driver.
HEAVY_LIBRARIES = re.compile(r"libwebkit2gtk|libjavascriptcoregtk|libGL|libEGL|libGLX|libLLVM|_dri\.so|libgallium")


def children(pid):
    """The process ids whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                # The command may hold spaces and parentheses: the parent follows the last ")".
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid:
            found.append(int(entry))
    return found


def tree(pid):
    """The names (comm) of `pid`'s descendants, by process id."""
    names, stack = {}, children(pid)
    while stack:
        child = stack.pop()
        try:
            with open("/proc/%d/comm" % child) as f:
                names[child] = f.read().strip()
        except OSError:
            continue
        stack.extend(children(child))
    return names


def windows_process(run):
    """The process id of the run's windows process, or None."""
    found = [pid for pid, name in tree(run.proc.pid).items() if name == WINDOWS_PROGRAM]
    return found[0] if found else None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class OneAtATime:
    """Looks at the run's windows processes each time it is asked (from the
    conditions a test waits on) and keeps the most it saw running at once:
    a stopped one counts, an ended one not yet reaped does not."""

    def __init__(self, run, name=WINDOWS_PROGRAM):
        self.run, self.name, self.most = run, name, 0

    def look(self):
        running = [pid for pid, name in tree(self.run.proc.pid).items() if name == self.name and alive(pid)]
        self.most = max(self.most, len(running))
        return running


def warnings_of_windows_process(run):
    """The log's warnings about the windows process's life."""
    return [line for line in run.log_text().splitlines() if " WARN WindowsProcess " in line]


def stand_in_browser(run):
    """Makes a script the desktop's browser for the run (the default handler
    of http and https addresses in its XDG folders): it writes each address
    it is given as a line of the file whose path this answers."""
    opened = os.path.join(run.home, "browser-opened.txt")
    script = os.path.join(run.home, "browser.sh")
    with open(script, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened)
    os.chmod(script, 0o755)
    applications = os.path.join(run.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "meterlo-e2e-browser.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=%s %%u\nNoDisplay=true\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % script)
    os.makedirs(run.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(run.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=meterlo-e2e-browser.desktop\n"
                "x-scheme-handler/https=meterlo-e2e-browser.desktop\n")
    return opened


# Asked by a page at its start and again only when the shell says they changed.
QUIET_COMMANDS = ("get_system_color_mode", "get_available_monitors", "get_primary_monitor")


class SilentServer:
    """A listener on 127.0.0.1 that takes connections and never answers: a
    provider that keeps every request waiting."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.base = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return

    def stop(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(timeout=10)
        for connection in self.held:
            connection.close()


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


class TwoProcesses(e2e.EndToEndCase):
    def setUp(self):
        self.quota = glance.ZaiQuota()
        self.notifications = glance.Notifications()
        self.panel = glance.Panel()
        self.desktop = e2e.Desktop()

    def tearDown(self):
        self.desktop.d.close()
        self.panel.stop()
        self.notifications.stop()
        self.quota.stop()

    def settings(self, **changes):
        """The glance tests' profile "Work", refreshed every second, and a
        windows process that ends GRACE_SECS after its last window hid."""
        base = glance.Glance.settings(self, **changes)

        def prepare(run):
            base(run)
            path = os.path.join(run.home, ".meterlo", "app-config.yaml")
            with open(path, encoding="utf-8") as f:
                text = f.read()
            text, count = re.subn(r"(?m)^(\s*grace_secs:)\s*\d+", r"\g<1> %d" % GRACE_SECS, text)
            self.assertEqual(count, 1, "the app-config template has no grace_secs line:\n" + text)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

        return prepare

    def activate_tray_icon(self):
        from gi.repository import GLib
        self.panel.bus.call_sync(self.panel.item(), glance.ITEM_PATH, glance.ITEM_INTERFACE, "Activate",
                                 GLib.Variant("(ii)", (0, 0)), None, self.panel.Gio.DBusCallFlags.NONE, 10000, None)

    def wait_for_windows_process(self, run, message="the windows process never started"):
        return e2e.wait_until(lambda: windows_process(run), message, 60)

    def test_hidden_past_the_grace_only_the_resident_runs_and_the_tray_follows_the_polls(self):
        self.quota.percent = 30
        run = e2e.ProgramRun(prepare=self.settings(startInTray=False, widgetVisible=True, widgetDisplayMode="taskbar",
                                                   widgetProviderIds=[glance.PROFILE]))
        try:
            window = self.desktop.wait_for_window("Meterlo", timeout=60)
            self.assertIsNotNone(window, "the main window did not show at start")
            windows_pid = self.wait_for_windows_process(run)
            e2e.wait_until(lambda: any(name.startswith("WebKit") for name in tree(run.proc.pid).values()),
                           "no WebKit process ran for the shown window", 60)

            self.desktop.request_close(window)
            e2e.wait_until(lambda: not alive(windows_pid), "the windows process outlived the grace period", 60)
            # WebKit's processes go with it: the program's tree is the resident alone.
            e2e.wait_until(lambda: e2e.processes_with_home(run.home) == [run.proc.pid],
                           "processes of the run besides the resident: %s" % tree(run.proc.pid), 30)
            with open("/proc/%d/maps" % run.proc.pid) as f:
                heavy = sorted({line.split()[-1] for line in f if HEAVY_LIBRARIES.search(line)})
            self.assertEqual(heavy, [], "the resident maps them")
            # Its end is logged once the resident has seen it, which may come
            # a moment after the process has gone.
            e2e.wait_until(lambda: "The windows process ended" in run.log_text(),
                           "the windows process's end was not logged", 30)

            # The tray icon and the notifications follow the polls.
            self.quota.percent = 85
            e2e.wait_until(lambda: glance.LIGHT_RED in glance.bar_colours(self.panel.pixmaps(), 22),
                           "the icon never showed 85 %", 60)
            shown = e2e.wait_until(self.notifications.summaries, "no notification came", 60)
            self.assertEqual(shown, ["Work: 5-hour limit at 85%"])
            self.assertIsNone(windows_process(run), "a windows process started for the tray or a notification")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def titled_windows_of(self, pid):
        """The titles of the X windows that process `pid` says it owns."""
        titles = []

        def walk(w):
            try:
                name = w.get_wm_name()
                if name and self.desktop.window_pid(w) == pid:
                    titles.append(name)
                for child in w.query_tree().children:
                    walk(child)
            except Exception:
                pass

        walk(self.desktop.root)
        return titles

    def wait_for_main_window_and_widget(self, run):
        """Waits for the main window and the floating widget, checks the
        widget is the resident's own window; the widget's X window and the
        windows process's pid."""
        self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60), "the main window did not show")
        widget = self.desktop.wait_for_window("Meterlo Widget", timeout=60)
        self.assertIsNotNone(widget, "the widget did not show")
        self.assertEqual(self.desktop.window_pid(widget), run.proc.pid)
        return widget, self.wait_for_windows_process(run)

    def test_the_windows_process_holds_the_main_window_only(self):
        # The default floating widget is the resident's own window: the
        # windows process that shows the main window neither creates a widget
        # window nor loads the widget's page, hidden, beside it.
        run = e2e.ProgramRun(prepare=self.settings(startInTray=False, widgetVisible=True, widgetDisplayMode="floating",
                                                   widgetProviderIds=[glance.PROFILE]),
                             extra_env={"METERLO_TEST_TRACE_BRIDGE": "1"})
        try:
            _, windows_pid = self.wait_for_main_window_and_widget(run)
            calls = lambda: run.stderr_lines("bridge-call: ")  # noqa: E731
            e2e.wait_until(lambda: {"bridge-call: main get_usage", "bridge-call: main get_last_usage"} & set(calls()),
                           "the main page never asked for the usage", 60)
            # A widget page would load once the main page has loaded, and ask at once.
            widget_calls = lambda: [line for line in calls() if line.startswith("bridge-call: widget ")]  # noqa: E731
            with self.assertRaises(AssertionError, msg="the windows process loaded the widget's page"):
                e2e.wait_until(widget_calls, "no widget page", 15)
            # Shown or hidden (GTK's own hidden leader window aside).
            titles = self.titled_windows_of(windows_pid)
            self.assertIn("Meterlo", titles)
            self.assertNotIn("Meterlo Widget", titles)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_killed_windows_process_comes_back_with_its_windows_and_leaves_the_tray_and_the_polls(self):
        # The floating widget and the main window show; the process that
        # holds the main window is killed: a new one shows it again by
        # itself, never beside the old one, and the widget (the resident's
        # own window), the tray and the polls go on meanwhile.
        run = e2e.ProgramRun(prepare=self.settings(startInTray=False, widgetVisible=True,
                                                   widgetDisplayMode="floating"))
        try:
            widget, windows_pid = self.wait_for_main_window_and_widget(run)
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            one = OneAtATime(run)
            os.kill(windows_pid, signal.SIGKILL)
            e2e.wait_until(lambda: one.look() is not None and
                           "The windows process ended(reason: killed by signal 9" in run.log_text(),
                           "the resident never noticed the end", 30)

            def shown_by_another(title):
                one.look()
                return [w for w in self.desktop.windows_named(title)
                        if self.desktop.viewable(w) and self.desktop.window_pid(w) not in (None, windows_pid)]

            e2e.wait_until(lambda: shown_by_another("Meterlo"),
                           "the main window did not come back\n" + run.log_text()[-3000:], 60)
            self.assertTrue(self.desktop.viewable(widget), "the widget went with the windows process")
            self.assertEqual(one.most, 1, "two windows processes ran at once")
            self.assertEqual(run.log_text().count("The windows process ended"), 1)

            killed = time.monotonic()
            self.quota.wait_for_polls(2, since=killed)
            self.assertEqual(self.panel.prop("Id"), "meterlo")
            self.assertIsNone(run.proc.poll(), "the resident ended with its windows process")

            self.activate_tray_icon()
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60),
                                 "a tray click did not show the window again")
            self.assertNotEqual(self.wait_for_windows_process(run), windows_pid)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_the_windows_process_ends_with_the_resident(self):
        run = e2e.ProgramRun(prepare=self.settings(startInTray=False))
        try:
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60), "the main window did not show")
            windows_pid = self.wait_for_windows_process(run)
            os.kill(run.proc.pid, signal.SIGKILL)
            run.proc.wait(timeout=30)
            e2e.wait_until(lambda: not alive(windows_pid), "the windows process outlived the resident", 10)
            e2e.wait_until(lambda: e2e.processes_with_home(run.home) == [], "processes of the run remain", 30)
        finally:
            run.stop()

    def test_a_second_launch_while_hidden_shows_the_window_and_a_stopped_windows_process_is_replaced(self):
        run = e2e.ProgramRun(prepare=self.settings())
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            self.quota.wait_for_polls(2, since=0)
            self.assertIsNone(windows_process(run), "a windows process runs while nothing shows")
            run.launch_again()
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60),
                                 "the second launch did not show the window")
            stopped = windows_process(run)
            self.assertIsNotNone(stopped)

            # A windows process whose loop no longer runs: the next launch's
            # window shows all the same, from a new process, once the
            # resident has waited for an answer and killed the old one.
            os.kill(stopped, signal.SIGSTOP)
            one = OneAtATime(run)
            asked = time.monotonic()
            run.launch_again()

            def shown_by_another():
                one.look()
                return [w for w in self.desktop.windows_named("Meterlo")
                        if self.desktop.viewable(w) and self.desktop.window_pid(w) not in (None, stopped)]

            e2e.wait_until(shown_by_another, "no window showed after the windows process stopped\n"
                           + run.log_text()[-3000:], 90)
            took = time.monotonic() - asked
            self.assertFalse(alive(stopped), "the stopped windows process was left behind")
            self.assertEqual(one.most, 1, "two windows processes ran at once")
            warnings = warnings_of_windows_process(run)
            self.assertEqual(len(warnings), 1, warnings)
            self.assertIn("The windows process did not answer a request to show a window within 5 s; ending it and "
                          "starting a new one", warnings[0])
            # The answer's 5 s at least; no ending wait for a process that hangs.
            self.assertGreaterEqual(took, 5)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_sign_in_waiting_for_its_redirect_keeps_the_windows_process_past_the_grace(self):
        # The page's call that completes the sign-in waits for the browser's
        # redirect, however long the user takes in the browser, with every
        # window hidden meanwhile: the process that holds the page stays.
        google = glance.GoogleAccount()
        browser = {}
        base = self.settings(startInTray=False, providerProfiles=[
            {"id": glance.PROFILE, "kind": "z_ai", "nickname": "Work"},
            {"id": glance.GOOGLE_PROFILE, "kind": "google", "nickname": "Gemini"}])

        def prepare(run):
            base(run)
            with open(run.env["METERLO_ENDPOINTS_FILE"], "w") as f:
                json.dump(dict(google.endpoints(), z_ai_api=self.quota.base), f)
            browser["opened"] = stand_in_browser(run)

        try:
            run = e2e.ProgramRun(prepare=prepare, extra_env={
                "METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "split_sign_in_held.js"),
                "METERLO_TEST_TRACE_BRIDGE": "1"})
            try:
                window = self.desktop.wait_for_window("Meterlo", timeout=60)
                self.assertIsNotNone(window, "the main window did not show")
                windows_pid = self.wait_for_windows_process(run)
                # The page's script clicked the card's button: the browser
                # got the address, and the page waits for the redirect.
                opened = e2e.wait_until(lambda: glance.read_text(browser["opened"]).splitlines(),
                                        "the browser was never opened", 120)
                self.assertEqual(len(opened), 1, opened)
                url = urllib.parse.urlsplit(opened[0])
                self.assertEqual(google.base + "/o/oauth2/v2/auth", "%s://%s%s" % (url.scheme, url.netloc, url.path))
                query = dict(urllib.parse.parse_qsl(url.query))
                e2e.wait_until(lambda: "bridge-call: main complete_provider_auth" in
                               run.stderr_lines("bridge-call: "), "the page never waited for the redirect", 60)

                self.desktop.request_close(window)
                self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False),
                                     "closing did not hide the main window")
                held_until = time.monotonic() + 4 * GRACE_SECS
                while time.monotonic() < held_until:
                    if not alive(windows_pid) or windows_process(run) != windows_pid:
                        self.fail("the windows process ended while the sign-in waited; the log:\n"
                                  + run.log_text()[-3000:])
                    time.sleep(0.2)
                self.assertEqual(google.codes_exchanged, [])

                # The browser comes back: the card shows the account's usage.
                page = browser_redirect(query["redirect_uri"], {"code": glance.GOOGLE_CODE, "state": query["state"]})
                self.assertEqual(page.status, 200, page.error)
                answer = run.page_script_answer(timeout=120)
                self.assertEqual(answer, 'page-script: ["42%","10%"]', run.log_text()[-3000:])
                self.assertEqual(google.codes_exchanged, [glance.GOOGLE_CODE])
                self.assertEqual(windows_process(run), windows_pid)

                # The sign-in over and nothing shown, the process goes.
                e2e.wait_until(lambda: not alive(windows_pid), "the windows process outlived the grace period "
                               "after the sign-in", 60)
                self.assertIn("Ending the windows process(reason: no window has shown for the grace period)",
                              run.log_text())
            finally:
                code = run.stop()
        finally:
            google.stop()
        self.assertEqual(code, 0)


    def test_a_window_asked_for_after_a_package_change_restarts_into_the_installed_program(self):
        # A copy of the programs, the windows program behind a script that
        # says it is another build once the package has changed: of the
        # same version, as a rebuilt package may be. An upgrade puts a new
        # resident in place of the running one's file; a downgrade to a
        # version laid out without lib/meterlo/meterlo (0.5.4: one program
        # at bin/meterlo) removes that file, and the installed program
        # stands at the launcher's place. Either way the program of the new
        # package takes the resident's process, as an earlier version's
        # restart does, with a child of the earlier image left behind.
        cases = [
            # (name, the resident's place, where the new program is started
            #  from, whether the resident's file goes, the log's line)
            ("upgrade", "meterlo", "meterlo", False,
             "This program's file was replaced; starting it in this process's place"),
            ("downgrade", os.path.join("lib", "meterlo", "meterlo"), os.path.join("bin", "meterlo"), True,
             "This program's file was removed; starting the installed program in this process's place"),
        ]
        for name, resident_place, installed_place, removed, logged in cases:
            with self.subTest(name):
                folder = e2e.temporary_folder("meterlo-e2e-%s-" % name)
                program = os.path.join(folder, resident_place)
                os.makedirs(os.path.dirname(program), exist_ok=True)
                # The resident (no launcher in front of it), its windows program beside it.
                windows_real = os.path.join(folder, "windows-real")
                shutil.copy2(os.path.join(os.path.dirname(e2e.resident_program()), WINDOWS_PROGRAM), windows_real)
                changed = os.path.join(folder, "changed")
                write_script(os.path.join(os.path.dirname(program), WINDOWS_PROGRAM),
                             'if [ -e "%s" ]; then export METERLO_TEST_BUILD_ID=rebuilt; fi\nexec "%s" "$@"'
                             % (changed, windows_real))
                shutil.copy2(e2e.resident_program(), program)
                run = e2e.ProgramRun(prepare=self.settings(), binary=program)
                try:
                    pid = run.proc.pid
                    # This run's icon, not the one the case before registered.
                    e2e.wait_until(lambda: "-%d-" % pid in (self.panel.item() or ""), "the tray icon never registered")
                    # The package manager changes the files while the program
                    # runs: the new program in a new file. Started in the
                    # resident's process, it finds a child there it did not
                    # start (the earlier image's, which has ended by then).
                    installed = os.path.join(folder, installed_place)
                    os.makedirs(os.path.dirname(installed), exist_ok=True)
                    # Beside what is started, so that it finds the windows program.
                    new_program = os.path.join(os.path.dirname(installed), "meterlo-new")
                    shutil.copy2(e2e.resident_program(), new_program)
                    leftover = os.path.join(folder, "leftover.pid")
                    write_script(installed + ".next",
                                 'sleep 1 &\necho $! > "%s"\nexport METERLO_TEST_BUILD_ID=rebuilt\nexec "%s" "$@"'
                                 % (leftover, new_program))
                    if removed:
                        os.remove(program)
                    os.rename(installed + ".next", installed)
                    with open(changed, "w"):
                        pass

                    self.activate_tray_icon()
                    self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=90),
                                         "the window never showed after the %s\n%s" % (name, run.log_text()[-3000:]))
                    self.assertEqual(run.proc.pid, pid)
                    self.assertIsNone(run.proc.poll())
                    self.assertEqual(os.readlink("/proc/%d/exe" % pid), new_program)
                    # The old image's windows process went before the new
                    # image started: no zombie and no second process beside
                    # the new one.
                    ours = [child for child, child_name in tree(pid).items() if child_name == "windows-real"]
                    self.assertEqual(len(ours), 1, "windows processes of the resident: %s" % tree(pid))
                    # The child it did not start is reaped once it ends.
                    left = int(e2e.wait_until(lambda: glance.read_text(leftover).strip(), "no child was left", 30))
                    e2e.wait_until(lambda: not os.path.exists("/proc/%d" % left),
                                   "the child the earlier image left stayed defunct: %s" % tree(pid), 30)
                    # The new image started a log of its own; the old one's was rolled.
                    logs = os.path.join(run.home, ".meterlo", "logs")
                    log = ""
                    for log_name in sorted(os.listdir(logs)):
                        with open(os.path.join(logs, log_name), encoding="utf-8") as f:
                            log += "== %s\n%s" % (log_name, f.read())
                    self.assertRegex(log, r"The windows program is of another version; ending it\(version: "
                                          r"[0-9.]+\+rebuilt, ours: ")
                    self.assertIn(logged, log)
                finally:
                    code = run.stop()
                self.assertEqual(code, 0)

    def test_a_window_that_opens_shows_the_last_usage_and_asks_only_when_it_is_due(self):
        self.quota.percent = 42
        interval = 60
        # The taskbar mode's tooltip tells when the resident has had its answer.
        run = e2e.ProgramRun(prepare=self.settings(providerRefreshIntervals={glance.PROFILE: interval},
                                                   widgetVisible=True, widgetDisplayMode="taskbar",
                                                   widgetProviderIds=[glance.PROFILE], usageNotificationsEnabled=False),
                             extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "usage_shown.js")})
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            self.quota.wait_for_polls(1, since=0)
            first = self.quota.polls[0]
            e2e.wait_until(lambda: re.match(r"^Work: 5h 42%", self.panel.prop("ToolTip")[3]),
                           "the tray never showed the resident's answer", 30)
            self.assertIsNone(windows_process(run), "a windows process runs while nothing shows")
            # The next request is due an interval after the first (a second
            # of slack for the clocks): none may come before.
            due = first + interval - 1

            clicked = time.monotonic()
            self.activate_tray_icon()
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60), "a tray click showed no window")
            line = run.page_script_answer(timeout=60)
            self.assertIsNotNone(line, "the card never showed its usage")
            self.assertIn("42%", json.loads(line[len("page-script: "):]))
            # No request came for the paint, nor comes in the seconds after it.
            settled = min(time.monotonic() + 3, due)
            while time.monotonic() < settled and not [at for at in self.quota.polls if clicked < at < due]:
                time.sleep(0.1)
            self.assertEqual([at - first for at in self.quota.polls if clicked < at < due], [],
                             "the window asked the provider before the usage was due")

            # When it is due, the window and the resident ask together: one request.
            self.quota.wait_for_polls(1, since=due, timeout=interval + 30)
            asked = self.quota.polls[-1]
            settled = asked + 5
            while time.monotonic() < settled and self.quota.polls_since(due) == 1:
                time.sleep(0.1)
            self.assertEqual(self.quota.polls_since(due), 1, "the refresh that was due made more than one request")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_cold_show_maps_the_dashboard_at_its_height_as_its_first_frame(self):
        # No windows process runs when the tray is clicked: the one started
        # for the click shows the window only once its page shows the usage
        # the resident last received, at the dashboard's height. The window
        # never shows blank, loading or at another height on the way.
        self.quota.percent = 42
        # The taskbar mode's tooltip tells when the resident has had its answer.
        run = e2e.ProgramRun(prepare=self.settings(providerRefreshIntervals={glance.PROFILE: 60}, widgetVisible=True,
                                                   widgetDisplayMode="taskbar", widgetProviderIds=[glance.PROFILE]),
                             extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "usage_shown.js"),
                                        # However busy the machine: this test is not about the wait's end.
                                        "METERLO_TEST_SHOW_WAIT_MS": "120000"})
        recorder = None
        try:
            e2e.wait_until(self.panel.item, "the tray icon never registered")
            e2e.wait_until(lambda: re.match(r"^Work: 5h 42%", self.panel.prop("ToolTip")[3]),
                           "the tray never showed the resident's answer", 60)
            self.assertIsNone(windows_process(run), "a windows process runs while nothing shows")

            recorder = e2e.MapRecorder("Meterlo")
            self.activate_tray_icon()
            window = self.desktop.wait_for_window("Meterlo", timeout=90)
            self.assertIsNotNone(window, "a tray click showed no window")
            line = run.page_script_answer(timeout=60)
            self.assertIsNotNone(line, "the card never showed its usage")
            self.assertIn("42%", json.loads(line[len("page-script: "):]))
            self.desktop.wait_for_still_picture(window, "the main window never showed a settled page")
            time.sleep(2)
            settled = self.desktop.grab(window)
            first = recorder.first_picture()
            with recorder.lock:
                sizes = list(recorder.sizes)
        finally:
            if recorder is not None:
                recorder.stop()
            code = run.stop()
        self.assertEqual(code, 0)
        self.assertEqual(len(recorder.maps), 1)
        # From its map on, the window has one size: the dashboard's.
        self.assertGreater(settled[1], 200)
        self.assertEqual(sorted(set(sizes)), [settled[:2]], "the sizes from the map on: %s" % sizes)
        # Its first painted frame is the dashboard as it settled (a blank
        # window or a loading card differs in a large part of the window).
        self.assertIsNotNone(first, "no picture of the window was seen")
        e2e.write_picture(os.path.join(e2e.ARTIFACTS, "cold-show-first-frame.png"), first)
        e2e.write_picture(os.path.join(e2e.ARTIFACTS, "cold-show-settled.png"), settled)
        self.assertGreater(e2e.colours(first), 1, "the first frame was blank")
        self.assertGreater(e2e.share_alike(first, settled), 0.97, "the first frame was not the dashboard")
        self.assertNotIn("did not say it was ready", run.log_text())
        self.assertNotIn("No snapshot of the page", run.log_text())

    def test_a_page_that_never_gets_ready_still_shows_after_the_wait(self):
        # The provider keeps every request waiting and no usage was ever
        # received: the card loads on, the page never says it is ready, and
        # the window shows anyway once the wait is over, with a warning.
        silent = SilentServer()
        base = self.settings()

        def prepare(run):
            base(run)
            with open(run.env["METERLO_ENDPOINTS_FILE"], "w") as f:
                json.dump({"z_ai_api": silent.base}, f)

        try:
            run = e2e.ProgramRun(prepare=prepare, extra_env={"METERLO_TEST_SHOW_WAIT_MS": "1500"})
            try:
                e2e.wait_until(self.panel.item, "the tray icon never registered")
                self.activate_tray_icon()
                self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60),
                                     "a page that never got ready kept the window away")
                self.assertTrue(run.wait_for_log("The main window's page did not say it was ready"),
                                run.log_text()[-3000:])
            finally:
                code = run.stop()
        finally:
            silent.stop()
        self.assertEqual(code, 0)

    def test_a_shown_window_follows_the_colour_scheme_without_asking_again_and_again(self):
        # What rarely changes (the colour scheme, the monitors) reaches the
        # page as events: a shown window does not keep asking the resident.
        portal = glance.StandIn("stand_in_portal.py")
        try:
            run = e2e.ProgramRun(prepare=self.settings(startInTray=False,
                                                       providerRefreshIntervals={glance.PROFILE: 60}),
                                 extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "color_scheme_followed.js"),
                                            "METERLO_TEST_TRACE_BRIDGE": "1"})
            try:
                self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60), "the main window did not show")
                e2e.wait_until(lambda: "bridge-call: main get_system_color_mode" in run.stderr_lines("bridge-call: "),
                               "the page never asked for the colour mode", 60)
                e2e.wait_until(lambda: "bridge-call: main get_available_monitors" in run.stderr_lines("bridge-call: "),
                               "the page never asked for the monitors", 60)
                # The start's asks are over once the page has a moment to settle.
                time.sleep(3)

                def asked(command):
                    return run.stderr_lines("bridge-call: main " + command)

                before = {command: len(asked(command)) for command in QUIET_COMMANDS}
                # Shown and quiet for half a minute: polls every second or
                # five would have asked 30 and 6 times.
                time.sleep(30)
                self.assertEqual({command: len(asked(command)) - before[command] for command in QUIET_COMMANDS},
                                 {command: 0 for command in QUIET_COMMANDS},
                                 "a shown window kept asking what did not change")

                portal.send("scheme 1")
                answer = run.page_script_answer(timeout=60)
                self.assertEqual(answer, 'page-script: ["light","dark"]', run.log_text()[-3000:])
                self.assertEqual(len(asked("get_system_color_mode")), before["get_system_color_mode"],
                                 "the page asked for the colour mode it was told")
            finally:
                code = run.stop()
        finally:
            portal.stop()
        self.assertEqual(code, 0)


if __name__ == "__main__":
    sys.exit(e2e.run_in_private_session(__file__, __doc__, (TwoProcesses,), "meterlo-split-e2e-"))
