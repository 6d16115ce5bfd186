"""The Debian package, as scripts/package builds it from a release build.

Built here in a tree of its own (OUT/tree) with the test build's web UI, into
OUT. Its fields (dpkg-deb -f): the name, the project's version, the
maintainer, the section, the homepage, and dependencies computed from the
programs' shared libraries, naming the WebKitGTK and libsecret libraries
among them, plus the CA certificates libcurl checks peers against. Its
files (dpkg-deb -c): exactly the files of `cmake --install` under /usr,
owned by root, with their modes; the documents the manual page names among
them. The packaged meterlo-invoke, unpacked,
writes an autostart entry whose Exec and TryExec name the packaged program.
Then lintian's verdict: no errors (its warnings are printed), with nothing
of lintian's left in the temporary folder.

usage: package_test.py SOURCE_DIR OUT_DIR UI_DIST
Needs dpkg-dev and lintian: in CI (CI=true) a missing one fails the test,
elsewhere it skips.
"""
import atexit
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

APP_ID = "com.meterlo.so"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
SOURCE = OUT = UI_DIST = None
# The test's own temporary folder, removed at its end: lintian leaves a
# database file in its TMPDIR at every run.
TEMP = None
SKIP = 77  # CTest's SKIP_RETURN_CODE for this test


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(meterlo VERSION (\S+)", f.read()).group(1)


class Package:
    path = None
    build_log = ""

    @classmethod
    def build(cls):
        for old in glob.glob(os.path.join(OUT, "meterlo_*.deb")):
            os.remove(old)
        env = dict(os.environ, METERLO_PACKAGE_TREE=os.path.join(OUT, "tree"), METERLO_PACKAGE_OUT=OUT,
                   METERLO_UI_DIST=UI_DIST)
        r = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "package")], env=env, capture_output=True,
                           text=True, timeout=3600)
        cls.build_log = r.stdout + r.stderr
        if r.returncode != 0:
            raise AssertionError("scripts/package failed:\n%s" % cls.build_log[-8000:])
        cls.path = r.stdout.strip().splitlines()[-1]

    @classmethod
    def field(cls, name):
        return subprocess.run(["dpkg-deb", "-f", cls.path, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    @classmethod
    def contents(cls):
        """{path: (mode, owner)} of the package's data."""
        out = subprocess.run(["dpkg-deb", "-c", cls.path], capture_output=True, text=True, check=True).stdout
        listed = {}
        for line in out.splitlines():
            mode, owner, _size, _date, _time, name = line.split(None, 5)
            listed[name.split(" -> ")[0]] = (mode, owner)
        return listed


class PackageTest(unittest.TestCase):
    def test_its_name_and_place(self):
        self.assertEqual(os.path.dirname(Package.path), OUT)
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(os.path.basename(Package.path), "meterlo_%s_%s.deb" % (project_version(), arch))

    def test_fields(self):
        self.assertEqual(Package.field("Package"), "meterlo")
        self.assertEqual(Package.field("Version"), project_version())
        self.assertEqual(Package.field("Section"), "utils")
        self.assertEqual(Package.field("Priority"), "optional")
        self.assertRegex(Package.field("Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertTrue(Package.field("Homepage").startswith("https://"))
        description = Package.field("Description").splitlines()
        self.assertEqual(description[0], "see how much of your AI usage limits you have left")
        self.assertTrue(description[1].strip().startswith("Meterlo shows"), description)
        # Computed from the programs' libraries (dpkg-shlibdeps), with the
        # lowest versions their symbols need.
        depends = {re.split(r"[\s(]", d.strip())[0]: d.strip() for d in Package.field("Depends").split(",")}
        for library in ("libwebkit2gtk-4.1-0", "libsecret-1-0", "libgtk-3-0", "libcurl4", "libdbusmenu-glib4",
                        "libarchive13", "libsqlite3-0", "libgtk-layer-shell0", "libc6"):
            self.assertIn(library, depends, depends)
            self.assertRegex(depends[library], r"^\S+ \(>= [^)]+\)$")
        self.assertEqual(Package.field("Recommends"), "gnome-keyring | libkf5wallet-bin")
        # libcurl only recommends them; without them no HTTPS request succeeds.
        self.assertEqual(depends.get("ca-certificates"), "ca-certificates", depends)

    def test_files_under_usr(self):
        listed = Package.contents()
        files = sorted(name for name, (mode, _) in listed.items() if not mode.startswith("d"))
        expected = sorted(["./usr/bin/meterlo", "./usr/bin/meterlo-invoke", "./usr/lib/meterlo/meterlo",
                           "./usr/lib/meterlo/meterlo-windows",
                           "./usr/share/applications/%s.desktop" % APP_ID,
                           "./usr/share/metainfo/%s.metainfo.xml" % APP_ID, "./usr/share/doc/meterlo/copyright",
                           "./usr/share/doc/meterlo/changelog.gz", "./usr/share/doc/meterlo/status-bars.md",
                           "./usr/share/doc/meterlo/dbus.md", "./usr/share/man/man1/meterlo.1.gz",
                           "./usr/share/man/man1/meterlo-invoke.1.gz"] +
                          ["./usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES])
        self.assertEqual(files, expected)
        self.assertTrue(all(name == "./" or name.startswith("./usr/") for name in listed), sorted(listed))
        for name, (mode, owner) in listed.items():
            self.assertEqual(owner, "root/root", name)
            program = "/bin/" in name or name.startswith("./usr/lib/meterlo/")
            want = "drwxr-xr-x" if mode.startswith("d") else "-rwxr-xr-x" if program else "-rw-r--r--"
            self.assertEqual(mode, want, name)

    def test_the_entry_names_the_installed_program(self):
        entry = subprocess.run("dpkg-deb --fsys-tarfile %s | tar -xO ./usr/share/applications/%s.desktop"
                               % (Package.path, APP_ID), shell=True, capture_output=True, text=True, check=True).stdout
        self.assertIn("\nExec=/usr/bin/meterlo\n", entry)

    def test_the_programs_and_the_changelog_say_the_version(self):
        """The packaged programs answer --version without starting, and the
        changelog's newest entry is this version, after the earlier ones'."""
        root = os.path.join(TEMP, "versions")
        subprocess.run(["dpkg-deb", "-x", Package.path, root], check=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(TEMP, "no-home")}
        for program in ("meterlo", "meterlo-invoke"):
            r = subprocess.run([os.path.join(root, "usr", "bin", program), "--version"], env=env,
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertRegex(r.stdout, r"^%s %s \(build [0-9a-z-]+\)\n$" % (program, re.escape(project_version())))
        self.assertFalse(os.path.exists(env["HOME"]))
        with gzip.open(os.path.join(root, "usr", "share", "doc", "meterlo", "changelog.gz"), "rt") as f:
            entries = re.findall(r"^meterlo \(([^)]+)\) ", f.read(), re.M)
        self.assertEqual(entries[0], project_version())
        self.assertIn("0.5.4", entries[1:])
        # The manual's head names this version; it gives every key of the
        # configuration file the program writes, the files and the options.
        with gzip.open(os.path.join(root, "usr", "share", "man", "man1", "meterlo.1.gz"), "rt") as f:
            manual = f.read()
        self.assertRegex(manual.splitlines()[0], r'^\.TH METERLO 1 "\d{4}-\d\d-\d\d" "Meterlo %s" ' %
                         re.escape(project_version()))
        home = os.path.join(TEMP, "config-home")
        r = subprocess.run([os.path.join(root, "usr", "bin", "meterlo-invoke"), "get_default_settings"],
                           env=dict(env, HOME=home), capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        section = None
        keys = []
        with open(os.path.join(home, ".meterlo", "app-config.yaml"), encoding="utf-8") as f:
            for line in f:
                if re.match(r"^\w+:\s*$", line):
                    section = line.split(":")[0]
                elif re.match(r"^  \w+:", line):
                    keys.append("%s.%s" % (section, line.split(":")[0].strip()))
        self.assertGreaterEqual(len(keys), 6, keys)
        for key in keys + ["history.sqlite3", "usage\\-notifications.json", "meterlo\\-windows", "\\-\\-version",
                           "\\-\\-help", "\\-\\-show\\-main\\-window"]:
            self.assertIn(key, manual)
        # The documents it sends its reader to are in the package, by their
        # installed paths (not the source tree's docs/).
        self.assertNotRegex(manual, r"(?<![\w/])docs/")
        documents = {name.replace("\\-", "-") for name in re.findall(r"/usr/share/doc/meterlo/([\w.\\-]+\w)", manual)}
        self.assertEqual(documents, {"dbus.md", "status-bars.md"})
        for name in documents:
            self.assertTrue(os.path.isfile(os.path.join(root, "usr", "share", "doc", "meterlo", name)), name)

    def test_the_autostart_entry_names_the_packaged_program(self):
        """The entry the packaged meterlo-invoke writes (as the program's
        settings page does) starts the program beside it, and its TryExec
        names the same file, so a session skips the entry once the package
        is removed."""
        root = os.path.join(TEMP, "unpacked")
        home = os.path.join(TEMP, "home")
        os.makedirs(home)
        subprocess.run(["dpkg-deb", "-x", Package.path, root], check=True)
        program = os.path.realpath(os.path.join(root, "usr", "bin", "meterlo"))
        env = {k: v for k, v in os.environ.items() if not k.startswith("METERLO_")}
        env.update(HOME=home, USERPROFILE=home, XDG_CONFIG_HOME=os.path.join(home, "config"))
        r = subprocess.run([os.path.join(root, "usr", "bin", "meterlo-invoke"), "set_auto_start_on_boot",
                            '{"enabled":true}'], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "null"), r.stdout + r.stderr)
        with open(os.path.join(home, "config", "autostart", "meterlo.desktop"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertIn("Exec=" + program, lines)
        self.assertIn("TryExec=" + program, lines)

    def test_lintian_finds_no_error(self):
        system_temp = tempfile.gettempdir()
        before = set(glob.glob(os.path.join(system_temp, "mldbm-*")))
        r = subprocess.run(["lintian", "--fail-on", "error", "--display-info", "--tag-display-limit", "0",
                            Package.path],
                           capture_output=True, text=True, timeout=900, env=dict(os.environ, TMPDIR=TEMP))
        print("\nlintian:\n" + (r.stdout + r.stderr).strip())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The programs carry no section nothing reads (the compilers' notes).
        self.assertNotIn("binary-has-unneeded-section", r.stdout + r.stderr)
        left = set(glob.glob(os.path.join(system_temp, "mldbm-*"))) - before
        self.assertEqual(left, set(), "lintian left files in the temporary folder")


def missing_tools():
    tools = ["dpkg-deb", "dpkg-shlibdeps", "dpkg-buildflags", "lintian", "cpack"]
    return [tool for tool in tools if subprocess.run(["sh", "-c", "command -v " + tool],
                                                     stdout=subprocess.DEVNULL).returncode != 0]


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: package_test.py SOURCE_DIR OUT_DIR UI_DIST")
    SOURCE, OUT, UI_DIST = (os.path.realpath(a) for a in sys.argv[1:])
    TEMP = tempfile.mkdtemp(prefix="meterlo-package-test-")
    atexit.register(shutil.rmtree, TEMP, ignore_errors=True)
    if missing_tools():
        print("package_test: missing %s (scripts/install-deps installs them)" % ", ".join(missing_tools()))
        sys.exit(1 if os.environ.get("CI") == "true" else SKIP)
    Package.build()
    sys.argv[1:] = []
    unittest.main(verbosity=2)
