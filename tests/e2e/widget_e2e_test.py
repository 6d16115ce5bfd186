"""The floating widget as the resident draws it, on a session bus and an X
server of the test's own with a compositing manager over a solid root: on
the default settings with one pinned Z.ai profile and the main window
hidden, the widget is a window of the resident program (no windows
process, no WebKit), at its corner, see-through outside its rounded box,
and it follows the program's polls; a right click switches it to the times
to the reset, a drag moves it, a double click opens the main window.

usage: widget_e2e_test.py METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR

Runs itself again inside a D-Bus session (with a throw-away gnome-keyring in
temporary XDG folders) and an X server of its own.
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import glance_e2e_test as glance  # noqa: E402
import shell_e2e_test as e2e  # noqa: E402

PROFILE = "z_ai-work"
ROOT_COLOUR = (0x20, 0x80, 0x40)
BOX_LIGHT = (255, 248, 239)


def children_named(pid, name):
    """The processes under `pid` (any depth) whose command name is `name`."""
    parents = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        parents[int(entry)] = ppid
        names[int(entry)] = comm

    def under(p):
        seen = set()
        while p in parents and p not in seen:
            seen.add(p)
            p = parents[p]
            if p == pid:
                return True
        return False

    return [p for p, comm in names.items() if comm.startswith(name) and under(p)]


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=30)


def prepare_run(quota, view_file):
    """A program run's preparation: the defaults (the floating widget
    shown), one pinned Z.ai profile served by `quota`, started in the tray,
    each view the widget draws written to `view_file`."""
    def prepare(run):
        endpoints = os.path.join(run.home, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"z_ai_api": quota.base}, f)
        run.env.update({"METERLO_ENDPOINTS_FILE": endpoints, "LANG": "en_US.UTF-8",
                        "METERLO_TEST_WIDGET_VIEW_FILE": view_file, "METERLO_TEST_TRACE_BRIDGE": "1"})
        # The defaults (the floating widget shown), one pinned profile,
        # started in the tray, which the stand-in panel shows.
        settings = run.invoke("get_default_settings")
        settings.update({
            "providerProfiles": [{"id": PROFILE, "kind": "z_ai", "nickname": "Work"}],
            "providerRefreshIntervals": {PROFILE: 2},
            "widgetProviderIds": [PROFILE],
            "startInTray": True,
            "language": "en",
        })
        run.invoke("save_settings", {"settings": settings})
        run.invoke("set_z_ai_api_key", {"providerProfileId": PROFILE, "apiKey": e2e.ZAI_KEY})

    return prepare


class NativeWidget(e2e.EndToEndCase):
    def setUp(self):
        self.quota = glance.ZaiQuota()
        self.panel = glance.Panel()
        self.desktop = e2e.Desktop()
        self.compositor = None

    def tearDown(self):
        if self.compositor is not None:
            self.compositor.terminate()
            self.compositor.wait(timeout=10)
        self.desktop.d.close()
        self.panel.stop()
        self.quota.stop()

    def wait_in_its_corner(self, widget):
        """Waits for the widget at its default place, its bottom-right
        corner at (1910, 1030), and answers its (x, y, width, height)."""
        def corner():
            x, y, width, height = self.desktop.position(widget)
            return x + width, y + height

        e2e.wait_until(lambda: corner() == (1910, 1030), "the widget is not at its corner: %r"
                       % (self.desktop.position(widget),))
        return self.desktop.position(widget)

    def prepare(self, view_file):
        return prepare_run(self.quota, view_file)

    def test_the_resident_draws_the_widget_and_it_follows_a_poll(self):
        self.desktop.solid_root(ROOT_COLOUR)
        self.compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        view_file = os.path.join(e2e.temporary_folder("meterlo-widget-view-"), "view.json")

        def view():
            try:
                with open(view_file) as f:
                    return json.load(f)
            except (OSError, ValueError):
                return None

        def first_row(key):
            shown = view()
            try:
                return shown["profiles"][0]["rows"][0][key]
            except (TypeError, KeyError, IndexError):
                return None

        run = e2e.ProgramRun(prepare=self.prepare(view_file))
        try:
            widget = self.desktop.wait_for_window("Meterlo Widget", timeout=60)
            self.assertIsNotNone(widget, "the widget did not show; the log:\n" + run.log_text()[-3000:])
            # The resident's own window, see-through, above, out of the taskbar.
            self.assertEqual(self.desktop.window_pid(widget), run.proc.pid)
            self.assertEqual(widget.get_geometry().depth, 32)
            self.assertLessEqual({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"},
                                 self.desktop.net_wm_state(widget))
            e2e.wait_until(lambda: first_row("percent") == "50%",
                           "the widget never showed the first poll: %r" % (view(),), 60)
            self.assertEqual(view()["profiles"][0]["name"], "Work")

            # At the bottom-right corner of the 1920 x 1080 screen, 10 px in
            # from the right and 50 px from the bottom.
            x, y, width, height = self.wait_in_its_corner(widget)
            self.assertEqual(width, 230)
            # The root shows through outside the rounded corner; inside, the
            # box's colour at the default opacity 0.9 over it.
            box = tuple(round(0.9 * c + 0.1 * r) for c, r in zip(BOX_LIGHT, ROOT_COLOUR))
            seen = []

            def blended():
                seen[:] = [self.desktop.screen_pixel(x, y), self.desktop.screen_pixel(x + 4, y + height // 2)]
                return seen[0] == ROOT_COLOUR and all(abs(a - b) <= 3 for a, b in zip(seen[1], box))

            try:
                e2e.wait_until(blended, "")
            except AssertionError:
                self.fail("the widget was not blended over the root: corner and box %r, wanted %r"
                          % (seen, [ROOT_COLOUR, box]))
            self.desktop.wait_for_still_picture(widget, "the widget never settled")
            self.desktop.screenshot(widget, os.path.join(e2e.ARTIFACTS, "widget-native.png"))

            # It follows the program's own polls.
            self.quota.percent = 85
            e2e.wait_until(lambda: first_row("percent") == "85%", "the widget never followed a poll: %r" % (view(),),
                           60)
            # One process: no windows process, no WebKit.
            self.assertEqual(children_named(run.proc.pid, "meterlo-windows"), [])
            self.assertEqual(children_named(run.proc.pid, "WebKit"), [])
            # Its provider icons were drawn when the program was built: no
            # SVG decoder stays in the resident's memory for them.
            # Nor does English text load a CJK font's large face.
            with open("/proc/%d/maps" % run.proc.pid) as f:
                mapped = {line.split()[-1] for line in f}
            self.assertEqual(sorted(m for m in mapped if "librsvg" in m or "pixbufloader" in m), [],
                             "the resident maps an image decoder")
            self.assertEqual(sorted(m for m in mapped if "CJK" in m), [], "English text took a CJK font")

            # A right click: the times to the reset.
            xdotool("mousemove", x + width // 2, y + height // 2)
            xdotool("click", 3)
            e2e.wait_until(lambda: (view() or {}).get("showRemainingTime") is True,
                           "a right click did not switch to the times: %r" % (view(),))
            self.assertRegex(first_row("remaining"), r"^2h 1[4-7]m$")

            # A drag past 5 px moves it; it stays where it was left.
            xdotool("mousemove", x + 20, y + 10, "mousedown", 1)
            for step in range(1, 11):
                xdotool("mousemove", x + 20 - 10 * step, y + 10 - 8 * step)
                time.sleep(0.05)
            xdotool("mouseup", 1)
            e2e.wait_until(lambda: self.desktop.position(widget)[:2] != (x, y), "the drag did not move the widget")
            moved = self.desktop.position(widget)
            self.quota.percent = 90
            e2e.wait_until(lambda: first_row("percent") == "90%", "the widget never followed the next poll: %r"
                           % (view(),), 60)
            self.assertEqual(self.desktop.position(widget), moved)

            # A double click opens the main window.
            xdotool("mousemove", moved[0] + moved[2] // 2, moved[1] + moved[3] // 2)
            xdotool("click", "--repeat", 2, "--delay", 80, 1)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60),
                                 "a double click did not open the main window")
            # The main page shows the widget as the settings say; the
            # resident answers for its own window, and the windows process
            # shows no widget of its own beside it.
            e2e.wait_until(lambda: "bridge-call: main show_widget" in run.stderr_lines("bridge-call: "),
                           "the main page never showed the widget", 60)

            def another_widget():
                return [w for w in self.desktop.windows_named("Meterlo Widget")
                        if self.desktop.viewable(w) and self.desktop.window_pid(w) != run.proc.pid]

            with self.assertRaises(AssertionError):
                e2e.wait_until(another_widget, "", 8)
            self.assertTrue(self.desktop.viewable(widget))
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_dropped_widget_keeps_its_place_until_a_position_is_chosen(self):
        view_file = os.path.join(e2e.temporary_folder("meterlo-widget-view-"), "view.json")
        run = e2e.ProgramRun(prepare=self.prepare(view_file))
        place_file = os.path.join(run.home, ".meterlo", "widget-place.json")
        starts = [0]

        def start_again():
            self.assertEqual(run.stop(), 0)
            starts[0] += 1
            run.stderr_path = os.path.join(run.home, "stderr-%d.txt" % starts[0])
            with open(run.stderr_path, "wb") as stderr, \
                    open(os.path.join(run.home, "stdout-%d.txt" % starts[0]), "wb") as stdout:
                run.proc = subprocess.Popen([e2e.BINARY], env=run.env, stdout=stdout, stderr=stderr)

        def shown_widget():
            widget = self.desktop.wait_for_window("Meterlo Widget", timeout=60)
            self.assertIsNotNone(widget, "the widget did not show; the log:\n" + run.log_text()[-3000:])
            e2e.wait_until(lambda: self.desktop.window_pid(widget) == run.proc.pid, "an old widget lingers")
            return widget

        try:
            widget = shown_widget()
            x, y, width, height = self.wait_in_its_corner(widget)
            xdotool("mousemove", x + 20, y + 10, "mousedown", 1)
            for step in range(1, 11):
                xdotool("mousemove", x + 20 - 40 * step, y + 10 - 30 * step)
                time.sleep(0.05)
            xdotool("mouseup", 1)
            e2e.wait_until(lambda: self.desktop.position(widget)[0] < x - 300, "the drag did not move the widget")
            e2e.wait_until(lambda: os.path.exists(place_file), "the dropped place was never kept")
            moved = self.desktop.position(widget)[:2]

            # The next start: where it was left.
            start_again()
            widget = shown_widget()
            e2e.wait_until(lambda: self.desktop.position(widget)[:2] == moved,
                           "a new start did not keep the place %r: %r" % (moved, self.desktop.position(widget)))

            # Another position chosen in the settings puts it in that corner,
            # and the dropped place is forgotten.
            self.assertEqual(run.stop(), 0)
            settings = run.invoke("load_settings")
            settings["widgetPosition"] = "top-left"
            run.invoke("save_settings", {"settings": settings})
            start_again()
            widget = shown_widget()
            e2e.wait_until(lambda: self.desktop.position(widget)[:2] == (10, 10),
                           "the chosen corner did not place the widget: %r" % (self.desktop.position(widget),))
            e2e.wait_until(lambda: not os.path.exists(place_file), "the dropped place was not forgotten")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_without_a_compositor_the_box_is_drawn_opaque(self):
        # No compositing manager (no owner of _NET_WM_CM_S0): the X server
        # would show a see-through box over black, so the box is opaque; a
        # compositor that starts blends it at the settings' opacity, and one
        # that stops leaves it opaque again.
        self.desktop.solid_root(ROOT_COLOUR)
        view_file = os.path.join(e2e.temporary_folder("meterlo-widget-view-"), "view.json")
        run = e2e.ProgramRun(prepare=self.prepare(view_file))
        try:
            widget = self.desktop.wait_for_window("Meterlo Widget", timeout=60)
            self.assertIsNotNone(widget, "the widget did not show; the log:\n" + run.log_text()[-3000:])
            x, y, width, height = self.desktop.position(widget)
            blended = tuple(round(0.9 * c + 0.1 * r) for c, r in zip(BOX_LIGHT, ROOT_COLOUR))
            seen = []

            def box_is(colour):
                def check():
                    seen[:] = [self.desktop.screen_pixel(x + 4, y + height // 2),
                               self.desktop.screen_pixel(x + width - 5, y + 4)]
                    return all(abs(a - b) <= 3 for pixel in seen for a, b in zip(pixel, colour))

                return check

            for compositor, colour, what in ((False, BOX_LIGHT, "opaque without a compositor"),
                                             (True, blended, "blended once a compositor runs"),
                                             (False, BOX_LIGHT, "opaque again once the compositor stops")):
                if compositor:
                    self.compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL,
                                                       stderr=subprocess.DEVNULL)
                elif self.compositor is not None:
                    self.compositor.terminate()
                    self.compositor.wait(timeout=10)
                    self.compositor = None
                try:
                    e2e.wait_until(box_is(colour), "")
                except AssertionError:
                    self.fail("the box is not %s: the screen shows %r, wanted %r" % (what, seen, colour))
        finally:
            code = run.stop()
        self.assertEqual(code, 0)


if __name__ == "__main__":
    sys.exit(e2e.run_in_private_session(__file__, __doc__, (NativeWidget,), "meterlo-widget-e2e-",
                                        tools=("dbus-daemon", "xcompmgr", "xdotool")))
