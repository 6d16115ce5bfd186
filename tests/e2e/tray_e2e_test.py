"""End-to-end checks of the tray icon of the real program, on a private
session bus and X server of its own (run under dbus-run-session and
tests/support/with_xvfb.sh): the StatusNotifier item as a panel sees it (a stand-in watcher
that reports a host), its menu in the settings' language, the XEmbed icon docked in a tray of the test's own,
a second launch's start-up id, a start in the tray without any tray, the
Panel mode without any tray and with one that comes and goes, the main
window brought back from the tray at its place, and stderr free of GTK and
GLib warnings.

usage: tray_e2e_test.py METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR
"""
import json
import os
import re
import shlex
import subprocess
import sys
import time
import unittest

from gi.repository import Gio, GLib
import Xlib.error
from Xlib import X, Xatom, display, protocol
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import glance_e2e_test as glance  # noqa: E402
import shell_e2e_test as shell  # noqa: E402
from shell_e2e_test import (Desktop, EndToEndCase, PlacingWindowManager, ProgramRun, StandInTray,  # noqa: E402
                            temporary_folder, wait_until)

ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_PATH = "/MenuBar"
# What GTK, GDK and GLib print when something is wrong.
TOOLKIT_WARNING = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|GdkPixbuf)-(CRITICAL|WARNING)\b")


def toolkit_warnings(run):
    with open(run.stderr_path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f if TOOLKIT_WARNING.search(line)]


class StandInWatcher(glance.StandIn):
    """tests/e2e/stand_in_watcher.py in a process of its own, with its options."""

    def __init__(self, *options):
        super().__init__("stand_in_watcher.py", options=options)

    def lines_starting(self, prefix):
        return [line for line in self.lines if line.startswith(prefix)]

    def registrations(self):
        return [line.split()[2] for line in self.lines_starting("registered ")]

    def command(self, line, answer):
        """Sends one command; the watcher's line that starts with `answer`."""
        self.send(line)
        return wait_until(lambda: next(iter(self.lines_starting(answer)), None),
                          "the stand-in watcher did not answer %r" % line)


class Bus:
    """Calls on the session bus, as a panel makes them."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(self, name, path, interface, method, args=None, reply=None):
        result = self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result is not None else None

    def prop(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]


class StartupFeedback:
    """The start-up notification messages (_NET_STARTUP_INFO) sent to the
    root window, as a launcher showing busy feedback reads them."""

    def __init__(self):
        self.d = display.Display()
        self.d.screen().root.change_attributes(event_mask=X.PropertyChangeMask)
        self.begin = self.d.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.d.intern_atom("_NET_STARTUP_INFO")
        self.d.sync()
        self.partial = {}
        self.messages = []

    def ended(self, startup_id):
        """Whether a "remove" message for `startup_id` came (the launch's feedback ends)."""
        for message in self.received():
            kind, _, fields = message.partition(": ")
            values = dict(field.split("=", 1) for field in shlex.split(fields) if "=" in field)
            if kind == "remove" and values.get("ID") == startup_id:
                return True
        return False

    def received(self):
        """Every complete message so far ('remove: ID="…"')."""
        while self.d.pending_events():
            event = self.d.next_event()
            if event.type != X.ClientMessage or event.client_type not in (self.begin, self.more):
                continue
            # A message comes in pieces of 20 bytes up to a NUL, all naming one sender window.
            key = event.window.id
            if event.client_type == self.begin:
                self.partial[key] = b""
            elif key not in self.partial:
                continue
            self.partial[key] += bytes(event.data[1])
            if b"\0" in self.partial[key]:
                self.messages.append(self.partial.pop(key).split(b"\0")[0].decode())
        return self.messages

    def close(self):
        self.d.close()


def start_in_tray(run, widget_visible=True):
    """A ProgramRun's `prepare`: settings that start the program in the tray."""
    settings = run.invoke("get_default_settings")
    settings["startInTray"] = True
    settings["widgetVisible"] = widget_visible
    run.invoke("save_settings", {"settings": settings})


def in_language(language):
    """A ProgramRun's `prepare`: settings saved in `language`."""
    def prepare(run):
        settings = run.invoke("get_default_settings")
        settings["language"] = language
        run.invoke("save_settings", {"settings": settings})
    return prepare


def x_server_time(d):
    """The X server's time now (a property change's time stamp)."""
    w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    w.change_property(d.intern_atom("METERLO_E2E_TIME"), Xatom.STRING, 8, b"t")
    while True:
        event = d.next_event()
        if event.type == X.PropertyNotify and event.window == w:
            w.destroy()
            d.flush()
            return event.time


class TrayEndToEnd(EndToEndCase):
    def setUp(self):
        self.desktop = Desktop()
        self.bus = Bus()

    def tearDown(self):
        self.desktop.d.close()

    def focused(self, window):
        """Whether the X server's keyboard focus is in `window` now (on it or
        on a window inside it), as the program's tray toggle asks."""
        focus = self.desktop.d.get_input_focus().focus
        root = self.desktop.root.id
        try:
            while isinstance(focus, type(window)) and focus.id != root:
                if focus.id == window.id:
                    return True
                focus = focus.query_tree().parent
        except Xlib.error.BadWindow:  # gone meanwhile
            pass
        return False

    def start_with_window(self, run):
        window = self.desktop.wait_for_window("Meterlo", timeout=60)
        self.assertIsNotNone(window, "the main window did not appear; the log:\n" + run.log_text()[-3000:])
        return window

    def menu_labels(self, service):
        """The menu's labels as a panel reads them, in order, and the items' ids."""
        _, layout = self.bus.call(service, MENU_PATH, "com.canonical.dbusmenu", "GetLayout",
                                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1].get("label")) for child in layout[2]]

    def quit_from_the_menu(self, run, service):
        """Clicks the menu's last item, Quit, as a panel does: the program ends with 0."""
        quit_id = self.menu_labels(service)[-1][0]
        self.bus.call(service, MENU_PATH, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("i", 0), 0)))
        self.assertEqual(run.proc.wait(timeout=30), 0)

    def test_status_notifier_item(self):
        watcher = StandInWatcher()
        run = ProgramRun(prepare=in_language("en"))
        try:
            window = self.start_with_window(run)
            wait_until(lambda: watcher.registrations(), "the item never registered with the watcher")
            service = watcher.registrations()[0]
            self.assertRegex(service, r"^org\.kde\.StatusNotifierItem-\d+-1$")
            item = lambda prop: self.bus.prop(service, ITEM_PATH, ITEM_INTERFACE, prop)  # noqa: E731
            self.assertEqual(item("ItemIsMenu"), False)
            self.assertEqual(item("Menu"), MENU_PATH)
            self.assertEqual(item("Status"), "Active")
            self.assertEqual((item("Title"), item("ToolTip")), ("", ("", [], "", "")))
            sizes = [(w, h, len(data)) for w, h, data in item("IconPixmap")]
            self.assertIn((22, 22, 22 * 22 * 4), sizes)

            # The menu as the panel reads it: the two items, in order.
            children = self.menu_labels(service)
            self.assertEqual([label for _, label in children], ["Open Meterlo", "Quit"])

            activate = lambda method: self.bus.call(service, ITEM_PATH, ITEM_INTERFACE, method,  # noqa: E731
                                                    GLib.Variant("(ii)", (0, 0)))
            # A panel that draws no menu of its own asks for ours.
            self.bus.call(service, ITEM_PATH, ITEM_INTERFACE, "ContextMenu", GLib.Variant("(ii)", (60, 40)))
            wait_until(self.popup_menu_shown, "ContextMenu opened no menu")
            self.press_escape()
            wait_until(lambda: not self.popup_menu_shown(), "the menu did not close")
            # Closed, then a left click (Activate) brings it back, focused.
            self.desktop.request_close(window)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False), "closing did not hide it")
            activate("SecondaryActivate")
            activate("Activate")
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "Activate did not show the closed window")
            # The toggle goes by where the X server has the focus, so the
            # next click counts as one on a focused window only from here on.
            wait_until(lambda: self.focused(window), "the window came back without the focus")
            # Shown and focused: a middle click does nothing, a left click hides it.
            activate("SecondaryActivate")
            activate("Activate")
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False),
                                 "Activate did not hide the focused window")
            self.assertFalse(self.desktop.viewable(window))
            activate("SecondaryActivate")
            self.bus.call(service, ITEM_PATH, ITEM_INTERFACE, "Scroll", GLib.Variant("(is)", (120, "vertical")))
            self.assertIsNone(self.desktop.wait_for_window("Meterlo", visible=True, timeout=1),
                              "a middle click or a scroll showed the window")

            # A panel that restarts gets the item again.
            watcher.stop()
            watcher = StandInWatcher()
            wait_until(lambda: watcher.registrations(), "the item did not register with a new watcher")

            self.quit_from_the_menu(run, service)
        finally:
            run.stop()
            watcher.stop()
        self.assertEqual(toolkit_warnings(run), [])

    def test_the_menu_speaks_the_settings_language(self):
        """The menu in the saved settings' language from the start, and in
        each language the page saves from then on (the window shows; the
        page saves Japanese, then English once the window is hidden)."""
        def prepare(run):
            settings = run.invoke("get_default_settings")
            settings.update(language="de", startInTray=True, widgetVisible=False)
            run.invoke("save_settings", {"settings": settings})

        watcher = StandInWatcher()
        run = ProgramRun(prepare=prepare,
                         extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "tray_language.js")})
        try:
            wait_until(lambda: watcher.registrations(), "the item never registered with the watcher", 60)
            service = watcher.registrations()[0]
            labels = lambda: [label for _, label in self.menu_labels(service)]  # noqa: E731
            wait_until(lambda: labels() == ["Meterlo öffnen", "Beenden"], "the menu never spoke German")
            self.bus.call(service, ITEM_PATH, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))
            window = self.start_with_window(run)
            wait_until(lambda: labels() == ["Meterlo を開く", "終了"], "the menu did not turn Japanese", 60)
            self.desktop.request_close(window)
            wait_until(lambda: labels() == ["Open Meterlo", "Quit"], "the menu did not turn English", 60)
            self.assertEqual(run.page_script_answer(), "page-script: saved")
            # The relabelled item still quits.
            self.quit_from_the_menu(run, service)
        finally:
            run.stop()
            watcher.stop()
        self.assertEqual(toolkit_warnings(run), [])

    def test_start_in_tray_with_a_status_notifier_panel(self):
        """A start in the tray that a panel shows: no window, and the
        launcher's busy feedback ends (no window maps to end it). Also when
        another connection on the bus (a program in another PID namespace)
        holds the item's name before the program starts: the item takes the
        next one and says so."""
        for held in (False, True):
            with self.subTest(held=held):
                self.start_in_tray_with_a_status_notifier_panel(held)

    def start_in_tray_with_a_status_notifier_panel(self, held):
        watcher = StandInWatcher()
        feedback = StartupFeedback()
        folder = temporary_folder("meterlo-e2e-hold-")
        go = os.path.join(folder, "go")
        os.mkfifo(go)
        # The program's process id is the wrapper's: known before the program runs.
        wrapper = os.path.join(folder, "start-when-told")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nread line < %s\nexec %s\n" % (shlex.quote(go), shlex.quote(shell.BINARY)))
        os.chmod(wrapper, 0o755)
        startup_id = "meterlo-e2e-in-tray_TIME%d" % x_server_time(self.desktop.d)
        # Without the widget, whose window would end the feedback, the start shows nothing.
        run = ProgramRun(prepare=lambda run: start_in_tray(run, widget_visible=False), binary=wrapper,
                         extra_env={"DESKTOP_STARTUP_ID": startup_id})
        try:
            first = "org.kde.StatusNotifierItem-%d-1" % run.proc.pid
            holder = watcher.command("hold " + first, "held ").split()[2] if held else None
            with open(go, "w") as f:
                f.write("go\n")
            wait_until(watcher.registrations, "the item never registered with the watcher", 60)
            _, sender, service = watcher.lines_starting("registered ")[0].split()
            self.assertEqual(service, "org.kde.StatusNotifierItem-%d-%d" % (run.proc.pid, 2 if held else 1))
            self.assertNotEqual(sender, holder)
            owner = self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", GLib.Variant("(s)", (service,)), "(s)")[0]
            self.assertEqual(owner, sender)
            self.assertEqual(self.bus.prop(service, ITEM_PATH, ITEM_INTERFACE, "Id"), "meterlo")
            if held:
                self.assertTrue(run.wait_for_log("Tray icon's bus name is not free; trying another(name: %s, reason: "
                                                 "held by another connection, next: %s)" % (first, service)),
                                run.log_text())
            wait_until(lambda: feedback.ended(startup_id), "the start in the tray never ended the start-up feedback")
            # Ended by the panel's answer, not by the window of a start that found no tray.
            self.assertNotIn("No tray shows the icon", run.log_text())
            self.assertFalse([w for w in self.desktop.windows_named("Meterlo") if self.desktop.viewable(w)],
                             "the window showed although a panel shows the icon")
        finally:
            code = run.stop()
            watcher.stop()
            feedback.close()
        self.assertEqual(code, 0)
        self.assertEqual(toolkit_warnings(run), [])

    def test_the_tray_brings_the_window_back_where_it_was_left(self):
        """Under a window manager that puts a window naming no place at the
        work area's corner (under a 33-pixel panel): the main window, moved
        (as a drag ends) and hidden by a left click on the icon, comes back
        where it was at the next click."""
        wm = PlacingWindowManager((0, 33, 1920, 1047), new_at=(0, 33))
        watcher = StandInWatcher()
        try:
            run = ProgramRun()
            try:
                window = self.start_with_window(run)
                wait_until(watcher.registrations, "the item never registered with the watcher")
                service = watcher.registrations()[0]
                activate = lambda: self.bus.call(service, ITEM_PATH, ITEM_INTERFACE, "Activate",  # noqa: E731
                                                 GLib.Variant("(ii)", (0, 0)))
                wait_until(lambda: window.get_geometry().height != 410, "the page never sized the main window", 60)
                window.configure(x=300, y=283)
                self.desktop.d.flush()
                wait_until(lambda: self.desktop.position(window)[:2] == (300, 283), "the window never moved")
                # In front and focused first, so that the next click hides it.
                activate()
                wait_until(lambda: self.focused(window), "a click did not bring the window forward")
                activate()
                self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False), "a click did not hide it")
                activate()
                self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "a click did not show it again")
                try:
                    wait_until(lambda: self.desktop.position(window)[:2] == (300, 283), "", 10)
                except AssertionError:
                    self.fail("shown again at %r" % (self.desktop.position(window)[:2],))
            finally:
                self.assertEqual(run.stop(), 0)
        finally:
            watcher.stop()
            wm.stop()
        self.assertEqual(toolkit_warnings(run), [])

    def test_a_host_that_leaves_brings_the_xembed_icon(self):
        """The watcher stays while its host leaves: the XEmbed icon stands in
        until a host registers again, and is made anew the next time."""
        watcher = StandInWatcher()
        tray = StandInTray()
        run = ProgramRun()
        try:
            self.start_with_window(run)
            wait_until(watcher.registrations, "the item never registered with the watcher")
            sender = watcher.lines_starting("registered ")[0].split()[1]
            # The item has read that a host is there: it counts as shown.
            wait_until(lambda: watcher.lines_starting("host asked " + sender), "the item never asked for a host")
            for round_number in (1, 2):
                watcher.command("unhost", "unhosted")
                wait_until(lambda: len(tray.docked) == round_number,
                           "the XEmbed icon did not come when the host left (round %d)" % round_number)
                icon = tray.docked[-1][0]
                watcher.command("host", "hosted")
                wait_until(lambda: not tray.exists(icon),
                           "the XEmbed icon stayed when a host came back (round %d)" % round_number)
            self.assertTrue(run.wait_for_log("No StatusNotifier panel shows the tray icon; using the XEmbed icon"))
            self.assertTrue(run.wait_for_log("A StatusNotifier panel shows the tray icon; dropping the XEmbed icon"))
        finally:
            code = run.stop()
            tray.stop()
            watcher.stop()
        self.assertEqual(code, 0)
        self.assertEqual(toolkit_warnings(run), [])

    def test_a_failed_registration_is_tried_again(self):
        """A watcher that refuses or never answers the first registrations:
        the XEmbed icon stands in, the item registers again after 1 s,
        doubling, and the XEmbed icon goes once it is in."""
        cases = [(["--refuse", "2"], "refused ", [1, 2]), (["--ignore", "1"], "ignored ", [1])]
        for options, failed, waits in cases:
            with self.subTest(options=options):
                watcher = StandInWatcher(*options)
                run = ProgramRun()
                try:
                    wait_until(watcher.registrations, "the item never registered again", 90)
                    self.assertEqual(len(watcher.lines_starting(failed)), len(waits))
                    self.assertTrue(run.wait_for_log(
                        "A StatusNotifier panel shows the tray icon; dropping the XEmbed icon"), run.log_text())
                    log = run.log_text()
                    self.assertEqual([int(w) for w in re.findall(r"Registering the tray icon again\(in: (\d+)s\)", log)],
                                     waits)
                    fallback = log.find("No StatusNotifier panel shows the tray icon; using the XEmbed icon")
                    self.assertGreaterEqual(fallback, 0, log)
                    self.assertLess(fallback, log.find("dropping the XEmbed icon"))
                finally:
                    code = run.stop()
                    watcher.stop()
                self.assertEqual(code, 0)
                self.assertEqual(toolkit_warnings(run), [])

    def test_xembed_icon_in_a_tray_without_status_notifier(self):
        tray = StandInTray()
        run = ProgramRun()
        try:
            window = self.start_with_window(run)
            wait_until(lambda: tray.docked, "the icon never asked the tray to dock it")
            self.desktop.request_close(window)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False), "closing did not hide it")
            # The middle button does nothing; the left one shows the window.
            tray.click(2)
            tray.click(1)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "a left click did not show the window")
            wait_until(lambda: self.focused(window), "the window came back without the focus")
            # The right button opens the menu and leaves the window as it is.
            tray.click(3)
            wait_until(self.popup_menu_shown, "a right click opened no menu")
            self.assertTrue(self.desktop.viewable(window))
            self.press_escape()
            wait_until(lambda: not self.popup_menu_shown(), "the menu did not close")
            self.assertEqual(len(tray.docked), 1)
        finally:
            code = run.stop()
            tray.stop()
        self.assertEqual(code, 0)
        self.assertEqual(toolkit_warnings(run), [])

    def test_xembed_icon_draws_the_pinned_usage_in_the_taskbar_mode(self):
        """The Panel mode in a tray without StatusNotifier: the docked icon
        draws the pinned profile's two bars at the tray's own size (24 px),
        empty tracks while the profile has no usage."""
        tray = StandInTray()

        def taskbar_mode(run):
            settings = run.invoke("get_default_settings")
            settings.update(providerProfiles=[{"id": "z_ai-1", "kind": "z_ai", "nickname": "Work"}],
                            widgetProviderIds=["z_ai-1"], widgetVisible=True, widgetDisplayMode="taskbar")
            run.invoke("save_settings", {"settings": settings})

        run = ProgramRun(prepare=taskbar_mode)
        try:
            self.start_with_window(run)
            wait_until(lambda: tray.docked, "the icon never asked the tray to dock it")
            _, x, y = tray.docked[0]
            root = self.desktop.root

            def bands():
                """The runs of grey (the tracks over the tray's white) down the icon's column at 1/4 of its width."""
                image = root.get_image(x + StandInTray.ICON // 4, y, 1, StandInTray.ICON, X.ZPixmap, 0xFFFFFFFF)
                data = image.data
                runs, inside = 0, False
                for row in range(StandInTray.ICON):
                    b, g, r = data[row * 4], data[row * 4 + 1], data[row * 4 + 2]
                    grey = r == g == b and 120 < r < 230
                    runs += grey and not inside
                    inside = grey
                return runs

            wait_until(lambda: bands() == 2, "the docked icon never drew the profile's two tracks")
        finally:
            code = run.stop()
            tray.stop()
        self.assertEqual(code, 0)
        self.assertEqual(toolkit_warnings(run), [])

    def test_the_panel_mode_without_any_tray_shows_the_floating_widget(self):
        """The Panel mode (stored "taskbar") follows whether a panel or tray
        shows the icon. A StatusNotifier panel that starts just after the
        program: the widget never shows. Once no panel or tray shows the
        icon for the settle time (stock GNOME without its tray extension),
        the floating widget shows and the log says why; an XEmbed tray that
        comes, or a StatusNotifier watcher that takes its name, hands back to
        the Panel mode (the icon docks or the item registers, the widget
        hides), and its going shows the widget again. settings.json keeps
        "taskbar" throughout."""
        def panel_mode(run):
            settings = run.invoke("get_default_settings")
            settings.update(widgetVisible=True, widgetDisplayMode="taskbar", language="en")
            run.invoke("save_settings", {"settings": settings})

        widget_shown = lambda: any(self.desktop.viewable(w)  # noqa: E731
                                   for w in self.desktop.windows_named("Meterlo Widget"))
        run = ProgramRun(prepare=panel_mode)
        watcher = StandInWatcher()
        try:
            self.start_with_window(run)
            wait_until(watcher.registrations, "the item never registered with the watcher", 60)
            # Past the settle time the widget still never showed.
            self.assertIsNone(self.desktop.wait_for_window("Meterlo Widget", visible=True, timeout=8),
                              "the widget showed although a panel shows the icon")
            watcher.stop()
            watcher = None
            wait_until(widget_shown, "no floating widget showed once no panel showed the icon")
            self.assertTrue(run.wait_for_log("No panel or tray shows the tray icon; the Panel mode shows the "
                                             "floating widget"), run.log_text())

            def docked(tray):
                return tray.docked

            def registered(stand_in):
                return stand_in.registrations()

            for name, start, shows_icon in (("an XEmbed tray", StandInTray, docked),
                                            ("a StatusNotifier watcher", StandInWatcher, registered)):
                with self.subTest(host=name):
                    host = start()
                    try:
                        wait_until(lambda: shows_icon(host), "the icon never went to %s" % name)
                        wait_until(lambda: not widget_shown(), "the widget stayed with %s" % name)
                    finally:
                        host.stop()
                    wait_until(widget_shown, "the widget did not come back when %s went" % name)
            with open(os.path.join(run.home, ".meterlo", "settings.json"), encoding="utf-8") as f:
                self.assertEqual(json.load(f)["widgetDisplayMode"], "taskbar")
        finally:
            self.assertEqual(run.stop(), 0)
            if watcher is not None:
                watcher.stop()
        self.assertEqual(toolkit_warnings(run), [])

    def press_escape(self):
        d = display.Display()
        keycode = d.keysym_to_keycode(0xFF1B)  # XK_Escape
        xtest.fake_input(d, X.KeyPress, keycode)
        xtest.fake_input(d, X.KeyRelease, keycode)
        d.sync()
        d.close()

    def popup_menu_shown(self):
        menu_type = self.desktop.d.intern_atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")
        for w in self.desktop.root.query_tree().children:
            try:
                value = w.get_full_property(self.desktop.d.intern_atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM)
                if value and menu_type in value.value and self.desktop.viewable(w):
                    return True
            except Exception:
                pass
        return False

    def test_start_in_tray(self):
        """With a tray the window stays hidden and the icon brings it;
        without any, it shows anyway after a while and the log says why."""
        tray = StandInTray()
        run = ProgramRun(prepare=start_in_tray)
        try:
            wait_until(lambda: tray.docked, "the icon never asked the tray to dock it", 60)
            # Past the program's wait for a tray, it still shows nothing.
            self.assertIsNone(self.desktop.wait_for_window("Meterlo", visible=True, timeout=8),
                              "the window showed although a tray holds the icon")
            tray.click(1)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "a left click did not show the window")
        finally:
            code = run.stop()
            tray.stop()
        self.assertEqual(code, 0)
        self.assertNotIn("No tray shows the icon", run.log_text())

        run = ProgramRun(prepare=start_in_tray)
        try:
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60),
                                 "without a tray the window never showed")
            self.assertTrue(run.wait_for_log("No tray shows the icon; showing the main window"), run.log_text())
        finally:
            self.assertEqual(run.stop(), 0)
        self.assertEqual(toolkit_warnings(run), [])

    def test_second_launch_hands_over_its_start_up_id(self):
        """The launch's time stamps the window; a time that is not a plain
        32-bit number counts as none, and the window still takes the focus."""
        run = ProgramRun()
        try:
            window = self.start_with_window(run)
            user_time = self.desktop.d.intern_atom("_NET_WM_USER_TIME")
            # What follows "_TIME", from the X server's time now; whether it is the launch's time.
            times = [(str, True), (lambda now: "-5", False), (lambda now: str(2 ** 32 + 2 ** 31), False),
                     (lambda now: "99999999999999999999", False)]
            for time_text, valid in times:
                now = x_server_time(self.desktop.d)
                startup_id = "meterlo-e2e-launch_TIME" + time_text(now)
                with self.subTest(startup_id=startup_id):
                    self.desktop.request_close(window)
                    self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False),
                                         "closing did not hide it")
                    wait_until(lambda: not self.focused(window), "the hidden window kept the focus")
                    env = dict(run.env, DESKTOP_STARTUP_ID=startup_id)
                    second = subprocess.run([shell.BINARY], env=env, timeout=30, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
                    self.assertEqual(second.returncode, 0)
                    self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"),
                                         "a second launch did not show the window")

                    def stamped():
                        value = window.get_full_property(user_time, Xatom.CARDINAL)
                        return value is not None and value.value[0] == now

                    if valid:
                        wait_until(stamped, "the window does not carry the launch's time")
                    wait_until(lambda: self.focused(window), "the window came back without the focus")
        finally:
            self.assertEqual(run.stop(), 0)

if __name__ == "__main__":
    shell.BINARY = sys.argv.pop(1)
    shell.INVOKE = sys.argv.pop(1)
    shell.ARTIFACTS = sys.argv.pop(1)
    os.makedirs(shell.ARTIFACTS, exist_ok=True)
    unittest.main(verbosity=2)
