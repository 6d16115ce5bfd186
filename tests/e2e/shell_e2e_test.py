"""End-to-end checks of the real program on an X server (run under
xvfb-run and dbus-run-session): the main window, a second launch, closing
the window, the page reaching the native log, and a screenshot.

usage: shell_e2e_test.py METERLO_BINARY ARTIFACT_DIR
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from Xlib import X, Xatom, display, protocol

BINARY = None
ARTIFACTS = None


def write_png(path, width, height, rgb_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rgb_rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class Desktop:
    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root

    def windows_named(self, title):
        found = []

        def walk(w):
            try:
                if w.get_wm_name() == title:
                    found.append(w)
                for child in w.query_tree().children:
                    walk(child)
            except Exception:
                pass

        walk(self.root)
        return found

    def viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except Exception:
            return False

    def wait_for_window(self, title, visible=True, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            for w in self.windows_named(title):
                if self.viewable(w) == visible:
                    return w
            time.sleep(0.2)
        return None

    def request_close(self, window):
        wm_protocols = self.d.intern_atom("WM_PROTOCOLS")
        wm_delete = self.d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.d.flush()

    def screenshot(self, window, path):
        g = window.get_geometry()
        pos = window.translate_coords(self.root, 0, 0)
        x, y = -pos.x, -pos.y
        image = self.root.get_image(x, y, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        stride = len(data) // g.height
        rows = []
        for r in range(g.height):
            line = data[r * stride:r * stride + g.width * 4]
            rows.append(b"".join(bytes((line[i + 2], line[i + 1], line[i])) for i in range(0, len(line), 4)))
        write_png(path, g.width, g.height, rows)


class ProgramRun:
    """One program run with a home folder of its own."""

    def __init__(self, settings_text=None):
        self.home = tempfile.mkdtemp(prefix="meterlo-e2e-")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
        })
        self.env.pop("USERPROFILE", None)
        os.makedirs(os.path.join(self.home, ".meterlo"), exist_ok=True)
        if settings_text is not None:
            with open(os.path.join(self.home, ".meterlo", "settings.json"), "w") as f:
                f.write(settings_text)
        self.proc = subprocess.Popen([BINARY], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def log_text(self):
        try:
            with open(os.path.join(self.home, ".meterlo", "logs", "Meterlo.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for_log(self, needle, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if needle in self.log_text():
                return True
            time.sleep(0.2)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=20)


class ShellEndToEnd(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()

    def test_main_window_second_launch_and_close(self):
        run = ProgramRun()
        try:
            window = self.desktop.wait_for_window("Meterlo")
            self.assertIsNotNone(window, "the main window did not appear")
            self.assertEqual(window.get_geometry().width, 610)
            # The page sizes the window to its content, at least 382 high without
            # profiles and at most 85 % of the 1080-pixel screen (plus 2).
            end = time.time() + 20
            while time.time() < end and window.get_geometry().height == 410:
                time.sleep(0.2)
            self.assertGreaterEqual(window.get_geometry().height, 382)
            self.assertLessEqual(window.get_geometry().height, 920)
            time.sleep(1)
            self.desktop.screenshot(window, os.path.join(ARTIFACTS, "main-window.png"))

            second = subprocess.run([BINARY], env=run.env, timeout=30, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            self.assertEqual(second.returncode, 0)
            self.assertIsNone(run.proc.poll(), "the first instance ended")

            self.desktop.request_close(window)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False),
                                 "closing did not hide the main window")
            time.sleep(1)
            self.assertIsNone(run.proc.poll(), "closing the window ended the program")

            # A second launch brings the hidden window back.
            subprocess.run([BINARY], env=run.env, timeout=30, check=True)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "a second launch did not show the window")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)
        self.assertNotIn("Failed to update window size", run.log_text())

    def test_broken_settings_reach_the_log_through_the_page(self):
        run = ProgramRun(settings_text='{"startInTray": true, ')
        try:
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "the main window was not shown")
            self.assertTrue(run.wait_for_log("Frontend log(message: Failed to load settings on startup"),
                            run.log_text())
        finally:
            self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    ARTIFACTS = sys.argv.pop(1)
    os.makedirs(ARTIFACTS, exist_ok=True)
    unittest.main(verbosity=2)
