#!/usr/bin/env python3
"""Black-box tests of the program's command line: --help and --version answer
and end at once, an unknown option is an error, and none of them starts the
program (no data folder, no display, no session bus needed)."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.environ["PROGRAM"]
CMAKE_LISTS = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")


def project_version():
    with open(CMAKE_LISTS, encoding="utf-8") as f:
        return re.search(r"project\(meterlo VERSION (\S+)", f.read()).group(1)


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        # Nothing to start on: were the program to start, it would touch the
        # home folder or fail for want of a display or a bus.
        self.env = {"HOME": self.home.name, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                    "XDG_CONFIG_HOME": os.path.join(self.home.name, "config"),
                    "XDG_DATA_HOME": os.path.join(self.home.name, "data"),
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.home.name, "no-bus")}

    def tearDown(self):
        left = os.listdir(self.home.name)
        self.home.cleanup()
        self.assertEqual(left, [], "the program touched the home folder")

    def run_program(self, *args):
        return subprocess.run([PROGRAM, *args], env=self.env, capture_output=True, text=True, timeout=60)

    def test_help_and_version_answer_and_end(self):
        version = project_version()
        for args in (["--help"], ["-h"], ["--show-main-window", "--help"]):
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual((r.returncode, r.stderr), (0, ""), r.stderr)
                self.assertIn("Usage:", r.stdout)
                for option in ("--help", "--version", "--show-main-window"):
                    self.assertIn(option, r.stdout)
        r = self.run_program("--version")
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stderr)
        self.assertRegex(r.stdout, r"^meterlo %s \(build [0-9a-z-]+\)\n$" % re.escape(version))

    def test_an_unknown_option_is_an_error_with_the_usage_on_stderr(self):
        for args in (["--bogus"], ["-x"], ["-v"], ["--show-main-window", "--nope"]):
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual((r.returncode, r.stdout), (2, ""), r.stdout + r.stderr)
                self.assertTrue(r.stderr.startswith("meterlo: "), r.stderr)
                self.assertIn("Usage:", r.stderr)


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=2))
