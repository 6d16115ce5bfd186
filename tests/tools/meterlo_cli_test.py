#!/usr/bin/env python3
"""Black-box tests of the program's command line: --help and --version answer
and end at once, an unknown option is an error, and none of them starts the
program (no data folder, no display, no session bus needed). PROGRAM is the
launcher users start; it answers these itself, word for word as the
resident does, and starts the resident for anything else."""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.environ["PROGRAM"]
# The resident as the build tree lays it out beside the launcher.
RESIDENT = os.path.join(os.path.dirname(PROGRAM), "lib", "meterlo", "meterlo")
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

    def test_the_launcher_answers_as_the_resident_does(self):
        for args in (["--help"], ["--version"], ["--bogus"], ["--show-main-window", "--nope"]):
            with self.subTest(args=args):
                launcher = self.run_program(*args)
                resident = subprocess.run([RESIDENT, *args], env=self.env, capture_output=True, text=True, timeout=60)
                self.assertEqual((launcher.returncode, launcher.stdout, launcher.stderr),
                                 (resident.returncode, resident.stdout, resident.stderr))

    def test_the_launcher_links_none_of_the_residents_heavy_libraries(self):
        # What `meterlo status` and --version load at start: GLib/GIO, not
        # the desktop, TLS, archive or database stack of the resident, nor
        # its log file writer (the status path writes no log).
        needed = subprocess.run(["readelf", "-d", PROGRAM], capture_output=True, text=True, check=True).stdout
        names = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", needed)
        self.assertIn("libgio-2.0.so.0", names)
        heavy = [n for n in names if re.match(r"lib(gtk|gdk|webkit|javascriptcore|curl|ssl|crypto|archive|X11|"
                                              r"dbusmenu|secret|yaml-cpp|protobuf|sqlite|spdlog)", n)]
        self.assertEqual(heavy, [], names)

    def lay_out(self, folder, installed,
                script='#!/bin/sh\necho "pid $$"\nfor word in "$@"; do echo "[$word]"; done\n'):
        """A copy of the launcher with a stand-in resident (by default one
        that says how it was started); answers the launcher's path."""
        launcher = os.path.join(folder, "bin", "meterlo") if installed else os.path.join(folder, "meterlo")
        resident = os.path.join(folder, "lib", "meterlo", "meterlo")
        os.makedirs(os.path.dirname(launcher), exist_ok=True)
        os.makedirs(os.path.dirname(resident), exist_ok=True)
        shutil.copy2(PROGRAM, launcher)
        with open(resident, "w") as f:
            f.write(script)
        os.chmod(resident, stat.S_IRWXU)
        return launcher

    def test_the_launcher_starts_the_resident_in_its_place_with_the_same_arguments(self):
        arguments = ["--show-main-window", "a word", ""]
        for installed in (True, False):
            with self.subTest(layout="installed" if installed else "build tree"), \
                    tempfile.TemporaryDirectory() as folder:
                launcher = self.lay_out(folder, installed)
                # Started by a relative name from elsewhere: the resident is
                # found from the launcher's own file, not the current folder.
                proc = subprocess.Popen(["./" + os.path.relpath(launcher, folder), *arguments], cwd=folder,
                                        env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                out, err = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, err), (0, ""))
                self.assertEqual(out, "pid %d\n[--show-main-window]\n[a word]\n[]\n" % proc.pid)

    def test_a_launcher_without_its_resident_says_so_and_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            launcher = os.path.join(folder, "meterlo")
            shutil.copy2(PROGRAM, launcher)
            # A resident under the current folder does not stand in for it.
            self.lay_out(os.path.join(folder, "cwd"), installed=False)
            r = subprocess.run([launcher], cwd=os.path.join(folder, "cwd"), env=self.env, capture_output=True,
                               text=True, timeout=60)
            self.assertEqual((r.returncode, r.stdout), (127, ""))
            self.assertEqual(r.stderr, "meterlo: the program is incomplete: its resident part is missing (looked for "
                                       "lib/meterlo/meterlo next to %s and in the folder above it)\n"
                             % os.path.realpath(folder))
            # What it answers itself still works.
            self.assertEqual(subprocess.run([launcher, "--version"], env=self.env, capture_output=True,
                                            timeout=60).returncode, 0)

    def test_without_the_program_status_has_the_resident_read_the_history(self):
        # The launcher loads no SQLite: with no program answering (there is
        # no bus here), `meterlo status` has the resident's own
        # `status --format json --recorded` read the history alone (the bus
        # was asked already), and says itself when nothing is recorded.
        document = {"version": 1, "thresholds": [75, 90], "profiles": [
            {"id": "z_ai-1", "label": "Work", "provider": "z_ai", "state": "lastKnown", "cause": "notRunning",
             "receivedAt": 1797500000000, "nextTry": None,
             "windows": [{"id": "fiveHour", "label": "5h", "percent": 42, "resetsAt": None}]}]}
        nothing = "Meterlo is not running and has recorded no usage yet.\n"
        cases = [
            ("recorded", "cat <<'EOF'\n%s\nEOF\n" % json.dumps(document), 0, document, ""),
            ("nothing recorded", "printf '%s' >&2\nexit 3\n" % nothing, 3, None, nothing),
            ("a resident that fails", "echo 'cannot read it' >&2\nexit 1\n", 3, None, "cannot read it\n" + nothing),
        ]
        for name, body, code, printed, err in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                asked = os.path.join(folder, "asked")
                launcher = self.lay_out(folder, True, '#!/bin/sh\necho "$@" > %s\n%s' % (asked, body))
                r = subprocess.run([launcher, "status", "--format", "json"], env=self.env, capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual((r.returncode, r.stderr), (code, err))
                self.assertEqual(json.loads(r.stdout) if printed else r.stdout, printed or "")
                with open(asked) as f:
                    self.assertEqual(f.read(), "status --format json --recorded\n")
        with tempfile.TemporaryDirectory() as folder:
            launcher = os.path.join(folder, "meterlo")
            shutil.copy2(PROGRAM, launcher)
            r = subprocess.run([launcher, "status"], env=self.env, capture_output=True, text=True, timeout=60)
            self.assertEqual((r.returncode, r.stdout), (3, ""))
            self.assertEqual(r.stderr, "meterlo status: the usage history cannot be read: the program's resident "
                                       "part is missing\n" + nothing)

    def test_the_launcher_starts_no_resident_that_someone_else_could_have_put_there(self):
        """Only a resident of the launcher's owner or root, writable by no
        one else, in folders with the same property, is started; anything
        else is refused with the reason and 126, by status too."""
        nobody = 65534

        def writable_by_group(folder):
            resident = os.path.join(folder, "lib", "meterlo", "meterlo")
            os.chmod(resident, stat.S_IRWXU | stat.S_IWGRP)
            return resident, resident + " may be changed by its group"

        def folder_for_everyone(folder):
            os.chmod(os.path.join(folder, "lib"), 0o777)
            return (os.path.join(folder, "lib", "meterlo", "meterlo"),
                    os.path.join(folder, "lib") + " may be changed by every user")

        def linked_into_a_folder_for_everyone(folder):
            shared = os.path.join(folder, "shared")
            os.mkdir(shared)
            os.chmod(shared, 0o777)
            resident = os.path.join(folder, "lib", "meterlo", "meterlo")
            os.rename(resident, os.path.join(shared, "meterlo"))
            os.symlink(os.path.join(shared, "meterlo"), resident)
            return resident, shared + " may be changed by every user"

        def planted_by_another_user(folder):
            # A build tree in a shared temporary folder: the launcher's
            # ../lib/meterlo/meterlo is made by someone else first.
            shared = os.path.dirname(folder)
            os.chmod(shared, 0o1777)
            planted = os.path.join(shared, "lib", "meterlo", "meterlo")
            os.makedirs(os.path.dirname(planted))
            with open(planted, "w") as f:
                f.write("#!/bin/sh\ntouch %s\n" % os.path.join(shared, "ran"))
            os.chmod(planted, 0o755)
            for path in (planted, os.path.dirname(planted), os.path.dirname(os.path.dirname(planted))):
                os.chown(path, nobody, nobody)
            return planted, planted + " belongs to nobody (uid %d)" % nobody

        cases = [("writable by its group", writable_by_group, False),
                 ("in a folder everyone may write", folder_for_everyone, False),
                 ("a link into a folder everyone may write", linked_into_a_folder_for_everyone, False),
                 ("planted by another user", planted_by_another_user, True)]
        for name, spoil, as_root in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                if as_root and os.geteuid() != 0:
                    self.skipTest("needs root to make another user's files")
                top = os.path.realpath(top)
                folder = os.path.join(top, "build")
                os.mkdir(folder)
                launcher = self.lay_out(folder, False, "#!/bin/sh\ntouch %s\n" % os.path.join(top, "ran"))
                resident, why = spoil(folder)
                r = subprocess.run([launcher, "--show-main-window"], env=self.env, capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual((r.returncode, r.stdout), (126, ""))
                self.assertEqual(r.stderr, "meterlo: will not start %s: %s\n" % (resident, why))
                r = subprocess.run([launcher, "status"], env=self.env, capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 3)
                self.assertTrue(r.stderr.startswith("meterlo status: the usage history cannot be read: will not "
                                                    "start %s: %s\n" % (resident, why)), r.stderr)
                self.assertFalse(os.path.exists(os.path.join(top, "ran")), "the resident ran")


class WithoutADisplay(unittest.TestCase):
    """Started where no desktop session is, the program says that no
    display was found, naming both variables, and ends with 1: no abort,
    no core."""

    def test_it_says_no_display_was_found_and_ends_with_1(self):
        cases = [({}, ["DISPLAY: not set", "WAYLAND_DISPLAY: not set"]),
                 ({"DISPLAY": ":97", "WAYLAND_DISPLAY": "wayland-97"},
                  ['DISPLAY: ":97"', 'WAYLAND_DISPLAY: "wayland-97"'])]
        for display, named in cases:
            with self.subTest(display=display), tempfile.TemporaryDirectory() as home:
                runtime = os.path.join(home, "runtime")
                os.mkdir(runtime, 0o700)
                env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                       "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data"),
                       "XDG_RUNTIME_DIR": runtime, **display}
                # A session bus of its own: the program gets as far as the display.
                r = subprocess.run(["dbus-run-session", "--", PROGRAM], env=env, capture_output=True, text=True,
                                   timeout=120)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("meterlo: no display was found", r.stderr)
                for words in named:
                    self.assertIn(words, r.stderr)
                self.assertNotIn("Failed to build the application", r.stderr)
                self.assertEqual([name for name in os.listdir(home) if name.startswith("core")], [])


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=2))
