"""The usage for status bars with the real program against a fake Z.ai, on
a session bus and an X server of the test's own: com.meterlo.so.Usage1
answers GetUsage and sends Changed once per change of the figures (not at
every poll with equal ones), never with the profile's key; `meterlo status`
prints text, json and Waybar's lines, follows changes with --watch, marks
its line as last known when the program quits (which gives the bus name
back) and follows the program again when it comes back; without the
program it prints the history's answers, and with nothing recorded it says
so and ends with 3. And in real bars: Waybar 0.9.17 under sway's headless
back end, whose screenshot (grim) shows the same text as a module given
that text by the test, in the class's colour, and follows a change within a
second, and draws names and labels that hold "&" and "<" (a nickname
"R&D <ops>", Google's "C&G5") as an escaped reference does; polybar on the
X server with `tail = true`, showing the same line as the one-shot command.
A stopped program is asked once and its recorded figures say it does not
answer; an older program on the name (a stand-in without the interface)
leaves the history's figures saying so, until the interface comes and the
watch takes it. The snippets of docs/status-bars.md run as pasted: tmux's
(inside another tmux, whose pane shows the inner status line) and the
polybar and i3blocks commands for a profile without a nickname.

usage: status_e2e_test.py METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR

Runs itself again inside a D-Bus session (with a throw-away gnome-keyring in
temporary XDG folders) and an X server of its own.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import glance_e2e_test as glance  # noqa: E402
import shell_e2e_test as e2e  # noqa: E402

BUS_NAME = "com.meterlo.so"
OBJECT_PATH = "/com/meterlo/so"
INTERFACE = "com.meterlo.so.Usage1"


class Quota(glance.ZaiQuota):
    """The fake quota endpoint, which notes when it first answered each
    percentage."""

    def __init__(self):
        super().__init__()
        self.first_answer = {}

    def route(self, method, path, query, headers, body):
        answer = super().route(method, path, query, headers, body)
        if path.startswith("/api/monitor/usage/quota/limit"):
            self.first_answer.setdefault(self.percent, time.monotonic())
        return answer


class Lines:
    """A process's standard output, line by line, each with the time it came."""

    def __init__(self, command, env, **kwargs):
        self.lines = []
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     start_new_session=True, **kwargs)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line.rstrip("\n")))

    def texts(self):
        return [text for _, text in list(self.lines)]

    def wait_for(self, condition, message, timeout=30):
        """The first line that meets `condition`."""
        def found():
            return next((text for text in self.texts() if condition(text)), None)
        return e2e.wait_until(found, message + "; lines: %r" % self.texts()[-5:], timeout)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.reader.join(timeout=10)
        self.proc.stdout.close()
        self.proc.stderr.close()


def status(env, *args):
    return subprocess.run([e2e.BINARY, "status"] + list(args), env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)


def get_usage(env):
    """GetUsage's document, as gdbus (a GLib client of its own) gets it;
    None while no program answers."""
    r = subprocess.run(["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
                        "--method", INTERFACE + ".GetUsage"], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=60)
    if r.returncode != 0:
        return None
    # gdbus prints a tuple of one GVariant text: ('…',)
    from gi.repository import GLib
    return json.loads(GLib.Variant.parse(None, r.stdout.strip(), None, None)[0])


def name_has_owner(env):
    r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", BUS_NAME],
                       env=env, stdout=subprocess.PIPE, text=True, timeout=60)
    return "true" in r.stdout


def relaunch(run):
    """Starts the program again in the run's home (after run.stop())."""
    run.stderr_path = os.path.join(run.home, "stderr-again.txt")
    with open(run.stderr_path, "wb") as stderr, open(os.path.join(run.home, "stdout-again.txt"), "wb") as stdout:
        run.proc = subprocess.Popen([e2e.BINARY], env=run.env, stdout=stdout, stderr=stderr)


def end_strays(run):
    """Ends what the bars started in the run's home and left (their
    commands), so the run's end waits for none of them."""
    for pid in e2e.processes_with_home(run.home):
        if run.proc is not None and pid == run.proc.pid:
            continue
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass


def read_ppm(data):
    """(width, height, rows of (r, g, b)) of a binary PPM."""
    parts = []
    at = 0
    while len(parts) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[at:end])
        at = end
    at += 1
    width, height = int(parts[1]), int(parts[2])
    pixels = data[at:at + width * height * 3]
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def region(rows, colour, y):
    """The columns of row `y` in `colour`: (first, last), or None."""
    xs = [x for x, pixel in enumerate(rows[y]) if pixel == colour]
    return (xs[0], xs[-1]) if xs else None


def text_mask(rows, colour, y_range, x_range):
    """The pixels of the area that are not its background: its text, placed
    from the area's left edge."""
    first, last = x_range
    return frozenset((x - first, y) for y in y_range for x in range(first, last + 1) if rows[y][x] != colour)


class Sway:
    """sway 1.7 in its headless back end, with a private runtime folder.
    sway refuses to run as root, so a root test runs it as nobody; root's
    clients (Waybar, grim) still reach its socket."""

    def __init__(self, width=900, height=120):
        self.folder = e2e.temporary_folder("meterlo-sway-")
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        config = os.path.join(self.folder, "sway.conf")
        with open(config, "w") as f:
            # No Xwayland: its display would take an X socket of the
            # machine's (nothing here uses it).
            f.write("xwayland disable\n")
            f.write("output HEADLESS-1 resolution %dx%d bg #102030 solid_color\n" % (width, height))
        env = {"PATH": os.environ["PATH"], "HOME": self.folder, "XDG_RUNTIME_DIR": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        command = ["sway", "-c", config]
        if os.getuid() == 0:
            os.chmod(self.folder, 0o755)
            os.chown(self.runtime, 65534, 65534)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        self.log = open(os.path.join(self.folder, "sway.log"), "wb")
        self.proc = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        e2e.wait_until(lambda: os.path.exists(os.path.join(self.runtime, "wayland-1")), "sway never started", 30)
        self.env = {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": "wayland-1"}

    def screenshot(self):
        env = dict(os.environ)
        env.update(self.env)
        shot = subprocess.run(["grim", "-t", "ppm", "-"], env=env, stdout=subprocess.PIPE, timeout=30)
        return read_ppm(shot.stdout)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


DOCS = os.path.join(HERE, "..", "..", "docs", "status-bars.md")


def snippet(bar):
    """The first code block after docs/status-bars.md's "**bar**", as a
    user would paste it."""
    with open(DOCS, encoding="utf-8") as f:
        text = f.read()
    after = text[text.index("**%s**" % bar):]
    return re.search(r"```[a-z]*\n(.*?)```", after, re.S).group(1)


def with_program_on_path(env):
    """`env` with the program under test first on PATH as `meterlo`, as a
    snippet calls it."""
    folder = e2e.temporary_folder("meterlo-path-")
    os.symlink(os.path.realpath(e2e.BINARY), os.path.join(folder, "meterlo"))
    return dict(env, PATH=folder + os.pathsep + env["PATH"])


class FakeOwner:
    """fake_usage_service.py on the session bus: GetUsage answers a document
    of the test's (`serve`), or the name has no Usage1 (an older Meterlo)
    until serve_from_now()."""

    def __init__(self, env, document, serve):
        self.file = os.path.join(e2e.temporary_folder("meterlo-owner-"), "document.json")
        self.set_document(document)
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_usage_service.py"), self.file] +
                                     (["--serve"] if serve else []), env=env, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise AssertionError("the stand-in never owned the name")

    def set_document(self, document):
        with open(self.file + ".new", "w", encoding="utf-8") as f:
            f.write(json.dumps(document))
        os.replace(self.file + ".new", self.file)

    def serve_from_now(self):
        self.proc.send_signal(signal.SIGUSR1)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def document_of(*profiles):
    return {"version": 1, "thresholds": [80, 95], "profiles": list(profiles)}


def profile_of(profile_id, label, provider, windows):
    return {"id": profile_id, "label": label, "provider": provider, "state": "current", "cause": None,
            "receivedAt": int(time.time() * 1000), "nextTry": None,
            "windows": [{"id": wid, "label": wlabel, "percent": percent, "resetsAt": None}
                        for wid, wlabel, percent in windows]}


def get_usage_calls(monitor):
    """The GetUsage calls to the program's name that dbus-monitor saw."""
    return [line for line in monitor.texts() if "member=GetUsage" in line and "destination=" + BUS_NAME in line]


# Waybar's module backgrounds, by class; the reference modules' own.
BLUE, ORANGE, RED, GREY = (0, 0, 0xFF), (0xFF, 0x80, 0), (0xFF, 0, 0), (0x80, 0x80, 0x80)
REF_BEFORE, REF_AFTER = (0, 0xFF, 0), (0xFF, 0, 0xFF)


class StatusBars(e2e.EndToEndCase):
    def setUp(self):
        self.quota = Quota()
        self.quota.percent = 42
        self.panel = glance.Panel()
        # With the notifications on (as by default) the program refreshes
        # the profile by itself with no window open; 85 % notifies.
        self.notifications = glance.Notifications()

    def tearDown(self):
        self.notifications.stop()
        self.panel.stop()
        self.quota.stop()

    def settings(self, **changes):
        return glance.Glance.settings(self, **changes)

    def start(self, nickname="Work"):
        run = e2e.ProgramRun(prepare=self.settings(
            providerProfiles=[{"id": glance.PROFILE, "kind": "z_ai", "nickname": nickname}]))
        e2e.wait_until(lambda: (get_usage(run.env) or {}).get("profiles", [{}])[0].get("windows"),
                       "GetUsage never gave the profile's figures; the log:\n" + run.log_text()[-3000:], 60)
        return run

    def test_the_bus_and_the_command_follow_the_program_and_outlast_it(self):
        run = self.start()
        monitor = watch = None
        try:
            document = get_usage(run.env)
            self.assertEqual(document["version"], 1)
            profile, = document["profiles"]
            self.assertEqual((profile["id"], profile["label"], profile["provider"], profile["state"]),
                             (glance.PROFILE, "Work", "z_ai", "current"))
            self.assertEqual([(w["id"], w["label"], w["percent"]) for w in profile["windows"]],
                             [("five_hour", "5h", 42)])
            self.assertIsInstance(profile["receivedAt"], int)

            monitor = Lines(["gdbus", "monitor", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH],
                            run.env)
            watch = Lines([e2e.BINARY, "status", "--format", "waybar", "--watch"], run.env)
            first = json.loads(watch.wait_for(lambda line: line.startswith("{"), "--watch printed nothing"))
            self.assertEqual((first["text"], first["class"], first["percentage"]), ("5h 42%", [], 42))
            # The command runs in the launcher itself, which loads none of the
            # resident's desktop, network or database stack, nor its log file
            # writer; the program started through the launcher is the
            # resident, under its own name.
            self.assertEqual(os.readlink("/proc/%d/exe" % watch.proc.pid), os.path.realpath(e2e.BINARY))
            with open("/proc/%d/maps" % watch.proc.pid) as f:
                loaded = sorted({line.split()[-1] for line in f if ".so" in line})
            heavy = r"/lib(gtk|gdk|webkit|curl|ssl|crypto|sqlite|spdlog)"
            self.assertEqual([name for name in loaded if re.search(heavy, name)], [], loaded)
            self.assertEqual(os.readlink("/proc/%d/exe" % run.proc.pid), os.path.realpath(e2e.resident_program()))
            with open("/proc/%d/comm" % run.proc.pid) as f:
                self.assertEqual(f.read(), "meterlo\n")

            def changes():
                return [line for line in monitor.texts() if INTERFACE + ".Changed" in line]

            # Polls with equal figures (every second) send nothing.
            time.sleep(0.5)  # the monitor's subscription is in place by its first poll
            self.quota.wait_for_polls(3)
            self.assertEqual(changes(), [])
            self.assertEqual(len(watch.texts()), 1)
            self.quota.percent = 85
            e2e.wait_until(changes, "no Changed came for new figures", 30)
            line = json.loads(watch.wait_for(lambda line: "85%" in line, "--watch never printed the change"))
            self.assertEqual((line["text"], line["class"], line["percentage"]), ("5h 85%", ["warning"], 85))
            self.quota.wait_for_polls(3)
            self.assertEqual(len(changes()), 1, changes())
            self.assertEqual(len(watch.texts()), 2, watch.texts())

            text = status(run.env)
            self.assertEqual(text.returncode, 0, text.stderr)
            self.assertRegex(text.stdout, r"^Work: 5h 85% \u00b7 resets in 2h 1\dm\n$")
            as_json = status(run.env, "--format", "json", "--profile", "Work")
            self.assertEqual(json.loads(as_json.stdout)["profiles"][0]["windows"][0]["percent"], 85)
            # The profile's key is in no answer.
            for answer in [json.dumps(get_usage(run.env)), text.stdout, as_json.stdout] + monitor.texts():
                self.assertNotIn(e2e.ZAI_KEY, answer)
            for args in (["--format", "xml"], ["--bogus"], ["extra"]):
                bad = status(run.env, *args)
                self.assertEqual(bad.returncode, 2, args)
                self.assertIn("Usage:", bad.stderr)
            nobody = status(run.env, "--profile", "Nobody")
            self.assertEqual((nobody.returncode, nobody.stderr), (2, "No profile is named Nobody.\n"))

            # The program quits: its name goes, --watch marks its line and stays.
            self.assertEqual(run.stop(), 0)
            self.assertFalse(name_has_owner(run.env))
            stale = json.loads(watch.wait_for(lambda line: "stale" in line, "--watch never marked the line stale"))
            self.assertEqual((stale["text"], stale["class"]), ("5h 85%", ["warning", "stale"]))
            self.assertIn("Meterlo is not running", stale["tooltip"])
            self.assertIsNone(watch.proc.poll())
            # Without the program: the history's answer, marked.
            recorded = status(run.env)
            self.assertEqual(recorded.returncode, 0, recorded.stderr)
            self.assertRegex(recorded.stdout, r"^Work: 5h 85% .* as of .*Meterlo is not running\n$")

            relaunch(run)
            back = json.loads(watch.wait_for(lambda line: line.startswith("{") and json.loads(line)["class"] == [
                "warning"] and len(watch.texts()) > 3, "--watch never followed the program's return", 60))
            self.assertEqual(back["text"], "5h 85%")
        finally:
            for lines in (monitor, watch):
                if lines is not None:
                    lines.stop()
            code = run.stop()
        self.assertEqual(code, 0)

    def test_without_the_program_and_without_any_record_it_says_so(self):
        home = e2e.temporary_folder("meterlo-e2e-")
        env = dict(os.environ, HOME=home)
        env.pop("USERPROFILE", None)
        nothing = status(env)
        self.assertEqual((nothing.returncode, nothing.stdout), (3, ""))
        self.assertEqual(nothing.stderr, "Meterlo is not running and has recorded no usage yet.\n")
        self.assertFalse(os.path.exists(os.path.join(home, ".meterlo", "history.sqlite3")))
        self.assertIn("--watch", status(env, "--help").stdout)
        # --watch waits (for the program to come), until its reader goes.
        watch = subprocess.Popen([e2e.BINARY, "status", "--watch"], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        e2e.wait_until(lambda: watch.stderr.readline(), "--watch said nothing")
        self.assertIsNone(watch.poll())
        watch.stdout.close()
        self.assertEqual(watch.wait(timeout=30), 0)
        watch.stderr.close()

    def test_waybar_under_sway_shows_the_figures_and_follows_a_change_within_a_second(self):
        run = self.start()
        sway = Sway()
        waybar = None
        try:
            folder = e2e.temporary_folder("meterlo-waybar-")
            config, style = os.path.join(folder, "config"), os.path.join(folder, "style.css")

            def reference(text, css_class):
                line = json.dumps({"text": text, "class": css_class})
                return {"exec": "echo '%s'" % line, "return-type": "json", "interval": "once"}

            with open(config, "w") as f:
                json.dump({"layer": "top", "position": "top", "height": 40,
                           "modules-left": ["custom/meterlo", "custom/before", "custom/after"],
                           "custom/meterlo": {"exec": "%s status --format waybar --watch" % e2e.BINARY,
                                              "return-type": "json"},
                           "custom/before": reference("5h 42%", "before"),
                           "custom/after": reference("5h 85%", "after")}, f)
            with open(style, "w") as f:
                f.write("* { font-family: DejaVu Sans; font-size: 20px; border: none; border-radius: 0;"
                        " min-height: 0; }\nwindow#waybar { background: #000000; }\n"
                        "#custom-meterlo, #custom-before, #custom-after { color: #ffffff; padding: 0 10px;"
                        " margin: 0 10px; }\n"
                        "#custom-meterlo { background: #0000ff; }\n#custom-meterlo.warning { background: #ff8000; }\n"
                        "#custom-meterlo.critical { background: #ff0000; }\n"
                        "#custom-meterlo.stale { background: #808080; }\n"
                        "#custom-before { background: #00ff00; }\n#custom-after { background: #ff00ff; }\n")
            env = dict(run.env)
            env.update(sway.env)
            waybar = subprocess.Popen(["waybar", "-c", config, "-s", style], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)

            def shown(colour, reference_colour):
                """Whether the meterlo module shows `colour` with the same
                text as the reference module; the screenshot's time."""
                taken = time.monotonic()
                _, _, rows = sway.screenshot()
                ours, theirs = region(rows, colour, 20), region(rows, reference_colour, 20)
                if ours is None or theirs is None:
                    return None
                mask = text_mask(rows, colour, range(0, 40), ours)
                if not mask or mask != text_mask(rows, reference_colour, range(0, 40), theirs):
                    return None
                return taken

            e2e.wait_until(lambda: shown(BLUE, REF_BEFORE), "Waybar never showed the figures", 60)
            self.quota.percent = 85
            seen = e2e.wait_until(lambda: shown(ORANGE, REF_AFTER), "Waybar never showed the new figures", 60)
            answered = self.quota.first_answer[85]
            # A screenshot takes a while of its own: the one that first showed
            # the change was begun within a second of the answer.
            self.assertLess(seen - answered, 1.0)
        finally:
            if waybar is not None:
                os.killpg(waybar.pid, signal.SIGTERM)
                waybar.wait(timeout=10)
            end_strays(run)
            sway.stop()
            code = run.stop()
        self.assertEqual(code, 0)

    def test_a_stopped_program_is_asked_once_and_its_last_figures_say_it_does_not_answer(self):
        run = self.start()
        # A run that ended has recorded its figures; the next one is stopped.
        self.assertEqual(run.stop(), 0)
        relaunch(run)
        e2e.wait_until(lambda: (get_usage(run.env) or {}).get("profiles", [{}])[0].get("state") == "current",
                       "the program never came back", 60)
        monitor = watch = None
        os.kill(run.proc.pid, signal.SIGSTOP)

        def mark():
            """A call of the test's own, which the monitor shows once it has
            shown every call before it."""
            subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                            "--method", INTERFACE + ".GetUsage"], env=run.env, capture_output=True, timeout=60)
            return [line for line in monitor.texts() if "destination=org.freedesktop.DBus" in line]

        try:
            monitor = Lines(["dbus-monitor", "--session", "type='method_call',member='GetUsage'"], run.env)
            e2e.wait_until(mark, "dbus-monitor never showed a call")
            answer = status(run.env)
            self.assertEqual(answer.returncode, 0, answer.stderr)
            self.assertRegex(answer.stdout, r"^Work: 5h 42% .*as of .*Meterlo does not answer\n$")
            # One question, one wait: the history is read without asking the
            # stopped program a second time.
            marks = len(mark())
            e2e.wait_until(lambda: len(mark()) > marks, "dbus-monitor never showed the mark")
            self.assertEqual(len(get_usage_calls(monitor)), 1, monitor.texts())

            watch = Lines([e2e.BINARY, "status", "--format", "waybar", "--watch"], run.env)
            line = json.loads(watch.wait_for(lambda line: line.startswith("{"), "--watch printed nothing", 60))
            self.assertEqual((line["text"], line["class"]), ("5h 42%", ["stale"]))
            self.assertIn("Meterlo does not answer", line["tooltip"])
        finally:
            os.kill(run.proc.pid, signal.SIGCONT)
            for lines in (monitor, watch):
                if lines is not None:
                    lines.stop()
            code = run.stop()
        self.assertEqual(code, 0)

    def test_an_older_program_on_the_name_leaves_the_history_and_the_watch_follows_when_it_serves(self):
        # Nothing recorded: said, with the exit code of nothing recorded.
        home = e2e.temporary_folder("meterlo-e2e-")
        bare = dict(os.environ, HOME=home)
        bare.pop("USERPROFILE", None)
        older = FakeOwner(bare, document_of(), serve=False)
        try:
            nothing = status(bare)
            self.assertEqual((nothing.returncode, nothing.stdout), (3, ""))
            self.assertEqual(nothing.stderr, "An older Meterlo is running, which does not share its usage: restart "
                                             "it. No usage is recorded yet.\n")
        finally:
            older.stop()

        # Recorded figures, then an older program on the name.
        run = self.start()
        recorded_document = get_usage(run.env)
        self.assertEqual(run.stop(), 0)
        older = FakeOwner(run.env, recorded_document, serve=False)
        watch = None
        try:
            answer = status(run.env)
            self.assertEqual(answer.returncode, 0, answer.stderr)
            self.assertRegex(answer.stdout, r"^Work: 5h 42% .*as of .*an older Meterlo is running \(restart it\)\n$")
            watch = Lines([e2e.BINARY, "status", "--watch"], run.env)
            watch.wait_for(lambda line: "older Meterlo" in line, "--watch printed nothing for an older program", 60)
            # The interface comes under the same name: the watch takes its figures.
            recorded_document["profiles"][0]["windows"][0]["percent"] = 77
            older.set_document(recorded_document)
            older.serve_from_now()
            served = watch.wait_for(lambda line: "77%" in line, "--watch never took the interface's figures", 90)
            self.assertRegex(served, r"^Work: 5h 77% \u00b7 resets in ")
        finally:
            if watch is not None:
                watch.stop()
            older.stop()

    def test_waybar_shows_names_and_labels_that_hold_markup_characters(self):
        env = dict(os.environ, HOME=e2e.temporary_folder("meterlo-e2e-"))
        env.pop("USERPROFILE", None)
        owner = FakeOwner(env, document_of(profile_of("anthropic-1", "R&D <ops>", "anthropic",
                                                      [("five_hour", "5h", 42)]),
                                           profile_of("google-2", "Google", "google",
                                                      [("five_hour", "5h", 10),
                                                       ("claude-gpt-five-hour-window", "C&G5", 30)])), serve=True)
        sway = Sway()
        waybar = None
        try:
            folder = e2e.temporary_folder("meterlo-waybar-")
            config, style = os.path.join(folder, "config"), os.path.join(folder, "style.css")
            # The same text, escaped by the test, in a module of its own.
            escaped = "R&amp;D &lt;ops&gt; 5h 42%  Google 5h 10% \u00b7 C&amp;G5 30%"
            with open(config, "w") as f:
                json.dump({"layer": "top", "position": "top", "height": 40,
                           "modules-left": ["custom/meterlo", "custom/before"],
                           "custom/meterlo": {"exec": "%s status --format waybar --watch" % e2e.BINARY,
                                              "return-type": "json"},
                           "custom/before": {"exec": "echo '%s'" % json.dumps({"text": escaped}),
                                             "return-type": "json", "interval": "once"}}, f)
            with open(style, "w") as f:
                f.write("* { font-family: DejaVu Sans; font-size: 16px; border: none; border-radius: 0;"
                        " min-height: 0; }\nwindow#waybar { background: #000000; }\n"
                        "#custom-meterlo, #custom-before { color: #ffffff; padding: 0 10px; margin: 0 10px; }\n"
                        "#custom-meterlo { background: #0000ff; }\n#custom-before { background: #00ff00; }\n")
            env.update(sway.env)
            waybar = subprocess.Popen(["waybar", "-c", config, "-s", style], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)

            def shown():
                _, _, rows = sway.screenshot()
                ours, theirs = region(rows, BLUE, 20), region(rows, REF_BEFORE, 20)
                if ours is None or theirs is None:
                    return False
                mask = text_mask(rows, BLUE, range(0, 40), ours)
                return bool(mask) and mask == text_mask(rows, REF_BEFORE, range(0, 40), theirs)

            e2e.wait_until(shown, "Waybar never showed the names as the escaped reference does", 60)
        finally:
            if waybar is not None:
                os.killpg(waybar.pid, signal.SIGTERM)
                waybar.wait(timeout=10)
            sway.stop()
            owner.stop()

    def test_the_tmux_snippet_shows_the_whole_line(self):
        # A nickname long enough for the line to pass tmux's default 40 characters.
        run = self.start(nickname="Work for the Tokyo lab")
        outer = "meterlo-outer-%d" % os.getpid()
        folder = e2e.temporary_folder("meterlo-tmux-")
        try:
            config = os.path.join(folder, "tmux.conf")
            with open(config, "w") as f:
                f.write(snippet("tmux"))
            env = with_program_on_path(run.env)
            env.update({"LANG": "C.UTF-8", "TERM": "xterm-256color", "TMUX_TMPDIR": folder})
            env.pop("TMUX", None)
            # tmux inside tmux: the outer pane's text is the inner one's
            # screen, status line and all, as the user would see it.
            subprocess.run(["tmux", "-u", "-L", outer, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "6",
                            "env -u TMUX tmux -u -L inner -f %s new-session" % config], env=env, check=True,
                           timeout=60)
            wanted = status(env, "--profile", "Z.ai").stdout.strip()
            self.assertRegex(wanted, r"^Work for the Tokyo lab: 5h 42% \u00b7 resets in ")
            self.assertGreater(len(wanted), 40)

            def status_line():
                pane = subprocess.run(["tmux", "-u", "-L", outer, "capture-pane", "-p"], env=env,
                                      stdout=subprocess.PIPE, text=True, timeout=60).stdout
                lines = [line for line in pane.splitlines() if line.strip()]
                return lines[-1] if lines else ""

            # The minute may turn between the two reads: the line from "resets in" on may differ.
            head = wanted[:wanted.index("resets in") + len("resets in ")]
            line = e2e.wait_until(lambda: (lambda text: text if head in text else None)(status_line()),
                                  "tmux never showed the line", 60)
            self.assertRegex(line, re.escape(head) + r"(\d+d )?(\d+h )?\d+m\s*$")
        finally:
            for server in ("inner", outer):
                subprocess.run(["tmux", "-L", server, "kill-server"], env=dict(run.env, TMUX_TMPDIR=folder),
                               capture_output=True, timeout=60)
            end_strays(run)
            code = run.stop()
        self.assertEqual(code, 0)

    def test_the_polybar_and_i3blocks_snippets_name_a_profile_of_a_new_user(self):
        # A new user's profile: no nickname.
        run = self.start(nickname=None)
        try:
            env = with_program_on_path(run.env)
            wanted = status(env).stdout
            self.assertRegex(wanted, r"^Z\.ai: 5h 42% ")
            for bar, key in (("polybar", "exec"), ("i3blocks", "command")):
                command = re.search(r"^%s ?= ?(.*)$" % key, snippet(bar), re.M).group(1)
                self.assertIn("--watch", command)
                # As the bar runs it: through the shell, a line at a time.
                lines = Lines(["sh", "-c", command], env)
                try:
                    first = lines.wait_for(lambda line: True, "%s's command printed nothing" % bar, 60)
                    self.assertEqual(first + "\n", wanted, bar)
                finally:
                    lines.stop()
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_polybar_reads_the_watch_line_by_line(self):
        from Xlib import X
        run = self.start()
        polybar = None
        try:
            folder = e2e.temporary_folder("meterlo-polybar-")
            config = os.path.join(folder, "config.ini")
            with open(config, "w") as f:
                f.write("[bar/meterlo]\nwidth = 800\nheight = 30\noffset-x = 0\noffset-y = 0\n"
                        "override-redirect = true\nbackground = #000000\nforeground = #ffffff\n"
                        "font-0 = DejaVu Sans:size=12;2\nmodules-left = meterlo reference\nmodule-margin = 2\n"
                        "[module/meterlo]\ntype = custom/script\nexec = %s status --profile Work --watch\n"
                        "tail = true\nformat-background = #0000ff\n"
                        "[module/reference]\ntype = custom/script\nexec = %s status --profile Work\ninterval = 1\n"
                        "format-background = #00ff00\n" % (e2e.BINARY, e2e.BINARY))
            polybar = subprocess.Popen(["polybar", "-c", config, "-q", "meterlo"], env=run.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            desktop = e2e.Desktop()

            def rows():
                image = desktop.root.get_image(0, 0, 800, 30, X.ZPixmap, 0xFFFFFFFF)
                data = image.data
                return [[(data[(y * 800 + x) * 4 + 2], data[(y * 800 + x) * 4 + 1], data[(y * 800 + x) * 4])
                         for x in range(800)] for y in range(30)]

            def same_line(wanted_text):
                shot = rows()
                ours, theirs = region(shot, BLUE, 15), region(shot, REF_BEFORE, 15)
                if ours is None or theirs is None:
                    return False
                mask = text_mask(shot, BLUE, range(0, 30), ours)
                return bool(mask) and mask == text_mask(shot, REF_BEFORE, range(0, 30), theirs) and wanted_text in \
                    status(run.env, "--profile", "Work").stdout

            try:
                e2e.wait_until(lambda: same_line("5h 42%"), "polybar never showed the watch's line", 60)
                self.quota.percent = 85
                e2e.wait_until(lambda: same_line("5h 85%"), "polybar never followed the change", 60)
            finally:
                desktop.d.close()
        finally:
            if polybar is not None:
                os.killpg(polybar.pid, signal.SIGTERM)
                polybar.wait(timeout=10)
            end_strays(run)
            code = run.stop()
        self.assertEqual(code, 0)


if __name__ == "__main__":
    sys.exit(e2e.run_in_private_session(__file__, __doc__, (StatusBars,), "meterlo-status-e2e-",
                                        tools=("gdbus", "dbus-monitor", "sway", "waybar", "grim", "polybar",
                                               "setpriv", "tmux")))
