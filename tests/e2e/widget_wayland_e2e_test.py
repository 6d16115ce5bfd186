"""The floating widget under a Wayland compositor that offers layer-shell:
sway in its headless back end. The resident speaks Wayland there, and the
widget is a layer surface at its corner of the output, above the windows:
no window of sway's (no title bar, no border, no focus to take), seen in
grim's screenshot. An X server runs too, as on a desktop with XWayland:
the widget must not go there.

usage: widget_wayland_e2e_test.py METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR

Runs itself again inside a D-Bus session (with a throw-away gnome-keyring in
temporary XDG folders) and an X server of its own.
"""
import glob
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import glance_e2e_test as glance  # noqa: E402
import shell_e2e_test as e2e  # noqa: E402
import status_e2e_test as status  # noqa: E402
import widget_e2e_test as widget  # noqa: E402

OUTPUT = (1280, 720)
BACKGROUND = (0x10, 0x20, 0x30)  # the output's colour in status.Sway


def painted_box(rows):
    """The rectangle of pixels that are not the output's background:
    (left, top, right, bottom), inclusive; None when there are none."""
    xs, ys = [], []
    for y, row in enumerate(rows):
        found = [x for x, pixel in enumerate(row) if pixel != BACKGROUND]
        if found:
            xs += [found[0], found[-1]]
            ys.append(y)
    return (min(xs), ys[0], max(xs), ys[-1]) if ys else None


class LayerShellWidget(e2e.EndToEndCase):
    def setUp(self):
        self.quota = glance.ZaiQuota()
        self.panel = glance.Panel()
        self.sway = status.Sway(*OUTPUT)

    def tearDown(self):
        self.sway.stop()
        self.panel.stop()
        self.quota.stop()

    def sway_tree(self):
        sockets = glob.glob(os.path.join(self.sway.runtime, "sway-ipc.*.sock"))
        env = dict(os.environ, SWAYSOCK=sockets[0]) if sockets else dict(os.environ)
        env.update(self.sway.env)
        answer = subprocess.run(["swaymsg", "-t", "get_tree", "-r"], env=env, stdout=subprocess.PIPE, timeout=30)
        return json.loads(answer.stdout)

    def test_the_widget_is_a_layer_surface_at_its_corner(self):
        view_file = os.path.join(e2e.temporary_folder("meterlo-widget-view-"), "view.json")
        run = e2e.ProgramRun(prepare=widget.prepare_run(self.quota, view_file), extra_env=self.sway.env)
        seen = []
        try:
            # Bottom-right: 10 px in from the right edge, 50 px up from the
            # bottom, the box 230 px wide.
            def at_corner():
                seen[:] = [painted_box(self.sway.screenshot()[2])]
                box = seen[0]
                return (box is not None and abs(box[2] + 1 - (OUTPUT[0] - 10)) <= 10
                        and abs(box[3] + 1 - (OUTPUT[1] - 50)) <= 10 and abs(box[2] + 1 - box[0] - 230) <= 2)

            try:
                e2e.wait_until(at_corner, "", 60)
            except AssertionError:
                self.fail("the widget is not at its corner of the output: painted %r; the log:\n%s"
                          % (seen, run.log_text()[-3000:]))
            left, top, right, bottom = seen[0]
            # Its own box, blended at the default opacity over the output,
            # from its top row down: no title bar above it.
            _, _, rows = self.sway.screenshot()
            box = tuple(round(0.9 * c + 0.1 * b) for c, b in zip(widget.BOX_LIGHT, BACKGROUND))
            for y in (top + 2, (top + bottom) // 2):
                pixel = rows[y][left + 4]
                self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(pixel, box)),
                                "the box at row %d is %r, wanted %r" % (y, pixel, box))
            e2e.write_png(os.path.join(e2e.ARTIFACTS, "widget-layer-shell.png"), OUTPUT[0], OUTPUT[1],
                          [b"".join(bytes(pixel) for pixel in row) for row in rows])

            # No window of sway's: nothing to decorate or focus.
            def names(node):
                yield node.get("name")
                for child in node.get("nodes", []) + node.get("floating_nodes", []):
                    yield from names(child)

            self.assertNotIn("Meterlo Widget", list(names(self.sway_tree())))
        finally:
            code = run.stop()
        self.assertEqual(code, 0)


if __name__ == "__main__":
    sys.exit(e2e.run_in_private_session(__file__, __doc__, (LayerShellWidget,), "meterlo-widget-wayland-e2e-",
                                        tools=("dbus-daemon", "sway", "grim", "swaymsg")))
