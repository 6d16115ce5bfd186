"""Shared by the benchmarks that run the real program on an X server
(started by the caller, e.g. under xvfb-run and dbus-run-session): a home
folder of the program's own, starting and stopping the program while its
output is read, a compositing manager, and the CPU time and memory of the
program's process tree (UI, web and network processes) from /proc, and a
throw-away keyring, an update key and a fake Z.ai server."""
import atexit
import base64
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
import tool_test_support  # noqa: E402
TICKS = os.sysconf("SC_CLK_TCK")
FIRST_PAINT_SCRIPT = os.path.join(HERE, "first_paint.js")
QUOTA_PATH = "/api/monitor/usage/quota/limit"
UPDATE_FEED_PATH = "/public-release/Meterlo/latest.json"
ZAI_KEY = "zk-bench.key"


# Temporary folders made here, removed when the benchmark's process ends.
_FOLDERS = []


@atexit.register
def _remove_folders():
    for folder in _FOLDERS:
        shutil.rmtree(folder, ignore_errors=True)


def temporary_folder(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    _FOLDERS.append(folder)
    return folder


def home_env(home=None, **extra):
    """This process's environment for the program, with `home` (a new
    temporary folder, removed when this process ends, when None) as its
    home and XDG folders."""
    home = home or temporary_folder("meterlo-bench-")
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local"), XDG_CONFIG_HOME=os.path.join(home, ".config"))
    env.pop("USERPROFILE", None)
    env.update(extra)
    return env


def _stat_fields(path):
    """The fields of a /proc stat file after the command name (state first)."""
    with open(path) as f:
        return f.read().rsplit(")", 1)[1].split()


def process_tree(pid):
    """`pid` and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(int(_stat_fields(f"/proc/{entry}/stat")[1]), []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, stack = [], [pid]
    while stack:
        p = stack.pop()
        found.append(p)
        stack.extend(children.get(p, []))
    return found


def cpu_ticks(pids):
    """User and system time of the processes, in clock ticks, by pid."""
    ticks = {}
    for pid in pids:
        try:
            fields = _stat_fields(f"/proc/{pid}/stat")
            ticks[pid] = int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks


def thread_ticks(pids):
    """User and system time in clock ticks and context switches (the
    thread's wake-ups, about) of every thread of the processes, by
    (pid, tid): (process name, thread name, ticks, switches)."""
    found = {}
    for pid in pids:
        name = process_name(pid)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                fields = _stat_fields(f"/proc/{pid}/task/{tid}/stat")
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    status = dict(line.split(":", 1) for line in f if ":" in line)
                switches = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
                found[(pid, int(tid))] = (name, status["Name"].strip(), int(fields[11]) + int(fields[12]), switches)
            except (OSError, KeyError, ValueError):
                pass
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0]).decode()
    except OSError:
        return "?"


def comm(pid):
    """The process's command name as the kernel keeps it (15 characters at
    most)."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def rss_pss_kib(pid):
    """RSS and PSS of one process in KiB (None each when it is gone)."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    found[key] = int(rest.split()[0])
    except OSError:
        pass
    return found.get("Rss"), found.get("Pss")


def mapped_files(pid):
    """The names (without folder) of the files the process maps."""
    names = set()
    try:
        with open(f"/proc/{pid}/maps") as f:
            for line in f:
                fields = line.rstrip("\n").split(None, 5)
                if len(fields) == 6 and fields[5].startswith("/"):
                    names.add(os.path.basename(fields[5].removesuffix(" (deleted)")))
    except OSError:
        pass
    return names


def pss_kib_by_process(pids):
    """PSS of each process in KiB, by pid."""
    found = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        found[pid] = int(line.split()[1])
        except OSError:
            pass
    return found


def pss_kib(pids):
    return sum(pss_kib_by_process(pids).values())


def by_name(values):
    """Values by pid summed by process name."""
    named = {}
    for pid, value in values.items():
        named[process_name(pid)] = named.get(process_name(pid), 0) + value
    return named


def cpu_percent(pids, seconds):
    """Percent of one core the processes used over the next `seconds`, by
    process name."""
    before, start = cpu_ticks(pids), time.monotonic()
    time.sleep(seconds)
    after, elapsed = cpu_ticks(pids), time.monotonic() - start
    return by_name({p: 100.0 * (after[p] - before[p]) / TICKS / elapsed for p in after if p in before})


class Program:
    """The program started with `env`; its standard error (and, with
    `read_stdout`, its standard output: test builds write the pages' console
    there) is read line by line into `lines` as (arrival time, text)."""

    def __init__(self, argv, env, read_stdout=False):
        self.started = time.monotonic()
        self.lines = []
        self.changed = threading.Condition()
        self.proc = subprocess.Popen(argv, env=env, text=True, stderr=subprocess.PIPE,
                                     stdout=subprocess.PIPE if read_stdout else subprocess.DEVNULL)
        # Read on: the program must never block on a full pipe.
        self.readers = [threading.Thread(target=self._read, args=(stream,), daemon=True)
                        for stream in (self.proc.stderr, self.proc.stdout) if stream is not None]
        for reader in self.readers:
            reader.start()

    def _read(self, stream):
        for line in stream:
            with self.changed:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for_line(self, prefix, after=0, timeout=120, anywhere=False):
        """The first (time, text) from index `after` on whose text starts
        with `prefix` (holds it, with `anywhere`); None when the program
        ended or `timeout` passed."""
        end = time.monotonic() + timeout
        with self.changed:
            while True:
                for found in self.lines[after:]:
                    if found[1].find(prefix) >= 0 if anywhere else found[1].startswith(prefix):
                        return found
                left = end - time.monotonic()
                if left <= 0 or not any(r.is_alive() for r in self.readers):
                    return None
                self.changed.wait(left)

    def lines_with(self, marker, after=0):
        """The texts from index `after` on that hold `marker`, each from the
        marker on."""
        with self.changed:
            return [text[text.index(marker):] for _, text in self.lines[after:] if marker in text]

    def page_script_answer(self, timeout=120):
        """The page script's answer line ("page-script: …"), with its arrival
        time; RuntimeError when the program ended first."""
        found = self.wait_for_line("page-script", timeout=timeout)
        if found is None:
            raise RuntimeError(f"{self.proc.args[0]} ended or never answered before its page painted")
        return found

    def tree(self):
        return process_tree(self.proc.pid)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


@contextlib.contextmanager
def compositor(run=True):
    """xcompmgr, as on a composited desktop, while the block runs (nothing
    when `run` is false); yields whether it runs."""
    process = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) if run else None
    try:
        yield process is not None
    finally:
        if process is not None:
            process.terminate()
            process.wait()


def updater_key(env):
    """A minisign public key of the program's updates, made in the program's
    home and named in `env` (test builds): a build without one never checks
    for updates."""
    folder = env["HOME"]
    public, secret = os.path.join(folder, "updater.pub"), os.path.join(folder, "updater.key")
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True, stdout=subprocess.DEVNULL)
    path = os.path.join(folder, "updater.pub.b64")
    with open(public, "rb") as f, open(path, "w") as out:
        out.write(base64.b64encode(f.read()).decode())
    env["METERLO_UPDATER_PUBKEY_FILE"] = path


def start_keyring():
    """A throw-away gnome-keyring in this (private) session, unlocked."""
    folder = temporary_folder("meterlo-bench-keyring-")
    for name in ("data", "runtime"):
        os.makedirs(os.path.join(folder, name), mode=0o700)
    os.environ.update(XDG_DATA_HOME=os.path.join(folder, "data"), XDG_RUNTIME_DIR=os.path.join(folder, "runtime"))
    os.environ.pop("GNOME_KEYRING_CONTROL", None)
    tool_test_support.unlock_keyring()


class FakeZai:
    """Z.ai's quota endpoint, the analytics relay and the update feed (no
    update, or `update_version` offered) on 127.0.0.1; counts the quota
    requests. The five-hour window's
    percentage moves with each request unless `tokens_percent` is given;
    `no_delay` sends each answer without waiting for the client's delayed
    acknowledgement (headers and body go out in separate writes: 40 ms)."""

    def __init__(self, tokens_percent=None, no_delay=False, update_version=None):
        self.quota_requests = 0
        self.update_version = update_version
        self.fixed_percent = tokens_percent
        self.reset_ms = int((time.time() + 2 * 3600) * 1000)
        self.server = tool_test_support.FakeServer(self.route)
        if no_delay:
            self.server.server.RequestHandlerClass.disable_nagle_algorithm = True

    def tokens_percent(self):
        return self.fixed_percent if self.fixed_percent is not None else 10 + self.quota_requests

    def route(self, method, path, query, headers, body):
        if path == QUOTA_PATH:
            self.quota_requests += 1
            return 200, {"code": 200, "success": True, "data": {"limits": [
                {"type": "TOKENS_LIMIT", "unit": 3, "number": 5, "percentage": self.tokens_percent(),
                 "nextResetTime": self.reset_ms},
                {"type": "TIME_LIMIT", "unit": 5, "number": 1, "percentage": 5, "nextResetTime": self.reset_ms}]}}
        if path == "/v1/analytics":
            return 200, "", "text/plain"
        if path == UPDATE_FEED_PATH:
            if self.update_version is None:
                return 204, ""
            # Read by the check only; nothing is ever downloaded.
            return 200, {"version": self.update_version, "url": self.server.base + "/none",
                         "signature": base64.b64encode(b"never checked").decode()}
        return 404, {}
