"""The program installed by `cmake --install` into a temporary prefix, as a
user's ~/.local or a system's /usr would hold it.

The installed files: exactly the program, meterlo-invoke, their manual
pages, the desktop entry, the icons, the AppStream file and the package's
documents; the entry and the
AppStream file pass desktop-file-validate and `appstreamcli validate --no-net
--strict`; the entry starts the installed program and carries its name and
comment in every language of the web UI; each icon is a PNG of its folder's
size.

The installed copy runs with the build and source trees hidden from it (an
empty, read-only folder mounted over each in a private mount namespace, so
the other tests that use the trees run on undisturbed) and on a D-Bus
session of its own: its main window opens, with the class the entry's
StartupWMClass names and the 128-pixel icon of the theme; the autostart
entry it writes from its settings page, and the one the installed
meterlo-invoke writes, start it; its updates come from the feed while the
prefix is the user's, and through the package manager once dpkg's database
lists its file, even from a build without an update key.

usage: installed_program_test.py BUILD_DIR SOURCE_DIR ARTIFACT_DIR
Run under a virtual X server (tests/support/with_xvfb.sh). Needs unshare (util-linux), desktop-file-utils and
appstream: in CI (CI=true) a missing one fails the test, elsewhere it skips.
"""
import atexit
import base64
import configparser
import json
import os
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
import xml.etree.ElementTree as ElementTree

from Xlib import X

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import shell_e2e_test as e2e  # noqa: E402
from tool_test_support import processes_with  # noqa: E402

APP_ID = "com.meterlo.so"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
BUILD = SOURCE = None
SKIP = 77  # CTest's SKIP_RETURN_CODE for this test


def cache_value(name):
    """A value of the build tree's CMakeCache.txt."""
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    raise AssertionError("%s is not in the build's cache" % name)


def ui_languages():
    """The web UI's languages as a desktop entry names them (zh-CN: zh_CN)."""
    folder = os.path.join(SOURCE, "ui", "src", "i18n", "locales")
    return sorted(name[:-3].replace("-", "_") for name in os.listdir(folder) if name.endswith(".ts"))


def png_size(path):
    """(width, height, colour type) from a PNG file's header."""
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG file" % path)
    width, height, _depth, colour = struct.unpack(">IIBB", head[16:26])
    return width, height, colour


def png_rgba(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA PNG without interlacing."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise AssertionError("%s is not 8-bit RGBA without interlacing" % path)
    raw, stride, rows, prior = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prior[i], prior[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prior = line
    return width, height, rows


def desktop_entry(path):
    parser = configparser.RawConfigParser(strict=True, interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def exec_program(entry):
    """The program an entry's Exec starts (its arguments must be none)."""
    words = shlex.split(entry["Exec"].replace("%%", "%"))
    if len(words) != 1:
        raise AssertionError("Exec has arguments: %s" % entry["Exec"])
    return words[0]


class Installed:
    """The one install every test here looks at, in a temporary prefix,
    with the scripts that run its programs with the trees hidden."""

    prefix = None
    folder = None

    @classmethod
    def make(cls):
        cls.folder = tempfile.mkdtemp(prefix="meterlo-install-test-")
        atexit.register(e2e.remove_folder, cls.folder)
        for tree in (BUILD, SOURCE):
            inside = os.path.relpath(cls.folder, tree)
            if not inside.startswith(".."):
                raise AssertionError("the temporary folder %s lies inside %s, which the test hides" % (cls.folder, tree))
        cls.prefix = os.path.join(cls.folder, "prefix")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], capture_output=True, text=True,
                           timeout=300)
        if r.returncode != 0:
            raise AssertionError("cmake --install failed:\n%s%s" % (r.stdout, r.stderr))
        # Runs a command with the trees hidden, on a session bus of its own.
        # Root may mount in a mount namespace of its own; another user in a
        # user namespace where it is root.
        trees = " ".join(shlex.quote(t) for t in sorted({BUILD, SOURCE}, key=len, reverse=True))
        cls.hidden = os.path.join(cls.folder, "run-hidden")
        with open(cls.hidden, "w") as f:
            f.write("#!/bin/sh\nset -eu\n"
                    "if [ \"$(id -u)\" -eq 0 ]; then isolate='unshare --mount --propagation private'\n"
                    "else isolate='unshare --user --map-root-user --mount --propagation private'; fi\n"
                    "exec $isolate sh -c 'for tree in %s; do\n"
                    "  mount -t tmpfs -o ro,size=16k,mode=0755 meterlo-hidden \"$tree\"\n"
                    "done\n"
                    "exec dbus-run-session -- \"$@\"' run-hidden \"$@\"\n" % trees.replace("'", "'\\''"))
        os.chmod(cls.hidden, 0o755)

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.prefix, *parts)

    @classmethod
    def program(cls):
        """What users start: the launcher."""
        return cls.path("bin", "meterlo")

    @classmethod
    def resident(cls):
        """What runs once started: the resident the launcher starts in its place."""
        return cls.path("lib", "meterlo", "meterlo")


class InstalledRun(e2e.ProgramRun):
    """The installed program with the trees hidden, started as `program`
    (the installed file, or a link to it). Its own process is a child of
    dbus-run-session, so a stop signals it there; the run's exit code is the
    program's."""

    def __init__(self, program=None, **kwargs):
        start = os.path.join(e2e.temporary_folder("meterlo-install-start-"), "start")
        with open(start, "w") as f:
            f.write("#!/bin/sh\nexec %s %s\n" % (shlex.quote(Installed.hidden),
                                                 shlex.quote(program or Installed.program())))
        os.chmod(start, 0o755)
        super().__init__(binary=start, **kwargs)

    def program_pids(self):
        """This run's processes that run the installed resident, told by its
        device and inode: in a chroot, /proc/PID/exe of a process in a mount
        namespace made there names the file with the chroot's folder first."""
        installed = os.stat(Installed.resident())
        pids = []
        for pid in processes_with("HOME", self.home):
            try:
                running = os.stat("/proc/%d/exe" % pid)
            except OSError:
                continue
            if (running.st_dev, running.st_ino) == (installed.st_dev, installed.st_ino):
                pids.append(pid)
        return pids

    def stop(self):
        if self.proc.poll() is None:
            for pid in self.program_pids():
                os.kill(pid, signal.SIGTERM)
        return self.proc.wait(timeout=30)

    def hidden_invoke(self, command, args):
        """The installed meterlo-invoke, with the trees hidden, on this run's home."""
        return subprocess.run([Installed.hidden, Installed.path("bin", "meterlo-invoke"), command, json.dumps(args)],
                              env=self.env, capture_output=True, text=True, timeout=120)


class InstalledFiles(unittest.TestCase):
    def test_exactly_the_files_of_a_desktop_program(self):
        found = sorted(os.path.relpath(os.path.join(root, name), Installed.prefix)
                       for root, _, names in os.walk(Installed.prefix) for name in names)
        expected = sorted(["bin/meterlo", "bin/meterlo-invoke", "lib/meterlo/meterlo", "lib/meterlo/meterlo-windows",
                           "share/applications/%s.desktop" % APP_ID,
                           "share/metainfo/%s.metainfo.xml" % APP_ID, "share/doc/meterlo/copyright",
                           "share/doc/meterlo/changelog.gz", "share/doc/meterlo/status-bars.md",
                           "share/doc/meterlo/dbus.md", "share/man/man1/meterlo.1.gz",
                           "share/man/man1/meterlo-invoke.1.gz"] +
                          ["share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES])
        self.assertEqual(found, expected)
        for program in (("bin", "meterlo"), ("bin", "meterlo-invoke"), ("lib", "meterlo", "meterlo"),
                        ("lib", "meterlo", "meterlo-windows")):
            self.assertTrue(os.access(Installed.path(*program), os.X_OK), program)

    def test_the_desktop_entry(self):
        path = Installed.path("share", "applications", APP_ID + ".desktop")
        r = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        entry = desktop_entry(path)
        self.assertEqual(exec_program(entry), Installed.program())
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Meterlo")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertIn("Utility", entry["Categories"].split(";"))
        self.assertEqual(entry["StartupNotify"], "true")
        self.assertEqual(entry["Terminal"], "false")
        self.assertEqual(entry["StartupWMClass"], "Meterlo")
        # English is the untranslated text; every other language of the UI has its own.
        languages = [code for code in ui_languages() if code != "en"]
        self.assertEqual(len(languages), 7)
        for key in ("GenericName", "Comment", "Keywords"):
            for code in languages:
                text = entry.get("%s[%s]" % (key, code))
                self.assertTrue(text, "%s[%s]" % (key, code))
                self.assertNotEqual(text, entry[key], "%s[%s] is the English text" % (key, code))

    def test_the_appstream_file(self):
        path = Installed.path("share", "metainfo", APP_ID + ".metainfo.xml")
        r = subprocess.run(["appstreamcli", "validate", "--no-net", "--strict", path], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        root = ElementTree.parse(path).getroot()
        self.assertEqual(root.get("type"), "desktop-application")
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.find("launchable").text, APP_ID + ".desktop")
        homepage = cache_value("METERLO_HOMEPAGE_URL")
        self.assertEqual(root.find("url[@type='homepage']").text, homepage)
        images = [image.text for image in root.iter("image")]
        self.assertTrue(images and all(image.startswith(homepage + "/") for image in images), images)
        # Newest first: this version, then the earlier ones.
        releases = [r.get("version") for r in root.iter("release")]
        self.assertEqual(releases[0], cache_value("CMAKE_PROJECT_VERSION"))
        self.assertIn("0.5.4", releases[1:])
        for field in ("metadata_license", "project_license", "name", "summary", "description"):
            self.assertIsNotNone(root.find(field), field)

    def test_every_icon_is_a_png_of_its_folders_size(self):
        for size in ICON_SIZES:
            path = Installed.path("share", "icons", "hicolor", "%dx%d" % (size, size), "apps", APP_ID + ".png")
            self.assertEqual(png_size(path), (size, size, 6), path)  # 6: RGBA
            # Drawn, not empty: the rounded square covers most of it.
            _, _, rows = png_rgba(path)
            opaque = sum(1 for row in rows for alpha in row[3::4] if alpha == 255)
            self.assertGreater(opaque, size * size // 2, path)


class InstalledProgram(e2e.EndToEndCase):
    def setUp(self):
        self.desktop = e2e.Desktop()
        self.keys = e2e.temporary_folder("meterlo-install-keys-")
        public, _ = e2e.minisign_pair(self.keys, "test")
        self.key_file = os.path.join(self.keys, "updater.pub.b64")
        with open(public, "rb") as f, open(self.key_file, "w") as out:
            out.write(base64.b64encode(f.read()).decode())
        self.fake = e2e.FakeUpdateServer(b"", b"")

    def tearDown(self):
        self.fake.stop()

    def prepare(self, run, dpkg_database=None):
        endpoints = os.path.join(run.home, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"update_feed": self.fake.base, "relay": self.fake.base}, f)
        run.env.update({"METERLO_ENDPOINTS_FILE": endpoints, "METERLO_UPDATER_PUBKEY_FILE": self.key_file,
                        "METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "installed_settings.js"),
                        "LANG": "en_US.UTF-8", "NO_AT_BRIDGE": "1"})
        for variable in ("APPIMAGE", "APPDIR", "METERLO_DPKG_ADMIN_DIR", "DBUS_SESSION_BUS_ADDRESS"):
            run.env.pop(variable, None)
        if dpkg_database is not None:
            run.env["METERLO_DPKG_ADMIN_DIR"] = dpkg_database

    def page_answer(self, run):
        line = run.page_script_answer(timeout=120)
        self.assertIsNotNone(line, "the page script never answered\n%s" % run.log_text()[-4000:])
        self.assertTrue(line.startswith("page-script: "), "%s\n%s" % (line, run.log_text()[-4000:]))
        return json.loads(line[len("page-script: "):])

    def main_window(self, run):
        """The main window, once it shows; checked to have the class the
        desktop entry names."""
        window = self.desktop.wait_for_window("Meterlo", timeout=120)
        self.assertIsNotNone(window, "the main window did not open\n%s" % run.log_text()[-4000:])
        self.assertTrue(run.program_pids(), "the installed program is not what runs")
        entry = desktop_entry(Installed.path("share", "applications", APP_ID + ".desktop"))
        self.assertEqual(window.get_wm_class(), ("meterlo", entry["StartupWMClass"]))
        return window

    def autostart_program(self, run):
        """The program the autostart entry starts and whether it is hidden;
        its TryExec must name the same file."""
        entry = desktop_entry(os.path.join(run.env["XDG_CONFIG_HOME"], "autostart", "meterlo.desktop"))
        program = exec_program(entry)
        self.assertEqual(entry.get("TryExec"), program, dict(entry))
        return program, entry.get("Hidden", "false")

    def test_runs_from_its_place_with_its_class_icon_and_autostart_entry(self):
        def prepare(run):
            self.prepare(run)
            # Before the program starts, the installed tool on the same home
            # writes an entry that starts the installed program.
            for enabled, hidden in ((True, "false"), (False, "true")):
                written = run.hidden_invoke("set_auto_start_on_boot", {"enabled": enabled})
                self.assertEqual(written.returncode, 0, written.stdout + written.stderr)
                self.assertEqual(self.autostart_program(run), (Installed.program(), hidden))

        run = InstalledRun(prepare=prepare)
        try:
            window = self.main_window(run)
            # The window's icon is the theme's 128-pixel one.
            icons = window.get_full_property(self.desktop.d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType).value
            width, height, rows = png_rgba(Installed.path("share", "icons", "hicolor", "128x128", "apps",
                                                          APP_ID + ".png"))
            argb = [(p[3] << 24) | (p[0] << 16) | (p[1] << 8) | p[2]
                    for row in rows for p in (row[i:i + 4] for i in range(0, len(row), 4))]
            self.assertEqual([int(v) & 0xFFFFFFFF for v in icons[:2 + width * height]], [width, height] + argb)

            answer = self.page_answer(run)
            # A prefix the user may write: the copy takes its updates from the feed.
            self.assertEqual(answer["status"], "App v%s is available" % e2e.NEWER_VERSION)
            self.assertEqual(answer["check"]["version"], e2e.NEWER_VERSION)
            self.assertTrue(answer["autoStart"])
            self.assertEqual(self.autostart_program(run), (Installed.program(), "false"))
            self.desktop.screenshot(window, os.path.join(e2e.ARTIFACTS, "installed-program.png"))
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_file_dpkg_lists_is_left_to_the_package_manager(self):
        # A dpkg database of its own (dpkg-query --admindir) in which the
        # package "meterlo" installed the program's file.
        database = e2e.temporary_folder("meterlo-install-dpkg-")
        os.makedirs(os.path.join(database, "info"))
        with open(os.path.join(database, "status"), "w") as f:
            f.write("Package: meterlo\nStatus: install ok installed\nMaintainer: Test <test@example.invalid>\n"
                    "Architecture: all\nVersion: 0.5.4\nDescription: test package\n\n")
        with open(os.path.join(database, "info", "format"), "w") as f:
            f.write("1\n")
        with open(os.path.join(database, "info", "meterlo.list"), "w") as f:
            f.write("/.\n%s\n%s\n" % (Installed.path("bin"), Installed.program()))
        # Started through a link of another name (as some launchers do): the
        # window's class stays the one the entry names.
        link = os.path.join(e2e.temporary_folder("meterlo-install-link-"), "gauge-launcher")
        os.symlink(Installed.program(), link)
        def prepare(run):
            self.prepare(run, database)
            # As the package's release build, which names no update key.
            run.env.pop("METERLO_UPDATER_PUBKEY_FILE")

        run = InstalledRun(program=link, prepare=prepare)
        try:
            self.main_window(run)
            answer = self.page_answer(run)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)
        # Even though this user may write the file.
        self.assertTrue(os.access(Installed.program(), os.W_OK))
        self.assertEqual(answer["check"], {"updatesOff": "package-manager"})
        self.assertEqual(answer["status"], "Updates come through your system's package manager.")
        self.assertEqual(self.fake.feed_requests, 0)
        self.assertIn("The program's file belongs to a package(package: meterlo", run.log_text())


def missing_tools():
    tools = ["unshare", "mount", "dbus-run-session", "desktop-file-validate", "appstreamcli", "minisign"]
    return [tool for tool in tools if subprocess.run(["sh", "-c", "command -v " + tool],
                                                     stdout=subprocess.DEVNULL).returncode != 0]


def namespace_error():
    """Why no mount namespace can be made here, in unshare's words (None
    when one can): say, in a chroot whose / is not a mount point, "cannot
    change root filesystem propagation"."""
    probe = "unshare --mount true" if os.geteuid() == 0 else "unshare --user --map-root-user --mount true"
    r = subprocess.run(shlex.split(probe), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode == 0:
        return None
    return r.stderr.strip() or "%s: exit code %d" % (probe, r.returncode)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: installed_program_test.py BUILD_DIR SOURCE_DIR ARTIFACT_DIR")
    BUILD, SOURCE = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    e2e.ARTIFACTS = sys.argv[3]
    os.makedirs(e2e.ARTIFACTS, exist_ok=True)
    problem = None
    if missing_tools():
        problem = "missing: %s (scripts/install-deps installs them)" % ", ".join(missing_tools())
    elif (unshare_error := namespace_error()) is not None:
        problem = "this system lets no mount namespace be made here: %s" % unshare_error
    if problem is not None:
        print("installed_program_test:", problem)
        sys.exit(1 if os.environ.get("CI") == "true" else SKIP)
    Installed.make()
    sys.argv[1:] = []
    unittest.main(verbosity=2)
