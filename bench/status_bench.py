#!/usr/bin/env python3
"""`meterlo status` for status bars: its cost beside a bare GLib client, the
way of a change to a --watch line, and the provider requests with bars
watching.

Test builds only. Runs on a session bus (with a throw-away keyring it starts
itself) and an X server, e.g.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        /usr/bin/python3 bench/status_bench.py build all

The program runs with one signed-in Z.ai profile whose quota comes from a
fake server on 127.0.0.1, in a home folder of its own.

  startup   `meterlo status --format json` beside `gdbus call` of the same
            GetUsage (the floor for a GLib client), --runs times each in
            turn: median wall time and peak RSS, and their ratios; then
            where a start of the program's files spends its time
            (`meterlo-invoke --help`, `meterlo --version`, the dynamic
            loader's statistics and the libraries each maps: `meterlo` is
            the launcher, which runs the status command itself).
  latency   the profile refreshed every second with a figure that changes
            at every answer, one `--watch` client: the time from the fake's
            answer to the client's line, over --changes changes.
  requests  the program for --minutes at --interval seconds alone, then as
            long with 4 `--watch` clients (one bar per monitor): the
            provider's usage requests in each.
  all       startup, latency, then requests.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time

import xvfb_support

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
import tool_test_support  # noqa: E402

GET_USAGE = ["gdbus", "call", "--session", "--dest", "com.meterlo.so", "--object-path", "/com/meterlo/so",
             "--method", "com.meterlo.so.Usage1.GetUsage"]


class Fake(xvfb_support.FakeZai):
    """The fake Z.ai, noting when it sent each answer."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.answered = []

    def route(self, method, path, query, headers, body):
        answer = super().route(method, path, query, headers, body)
        if path == xvfb_support.QUOTA_PATH:
            self.answered.append(time.monotonic())
        return answer


def prepare_home(env, invoke, fake, interval):
    tool_test_support.write_endpoints(env, env["HOME"], {"z_ai_api": fake.server.base, "relay": fake.server.base,
                                                         "update_feed": fake.server.base})

    def call(command, args=None):
        return tool_test_support.invoke_command(invoke, env, command, args)

    profile = call("create_provider_profile", {"providerKind": "z_ai"})
    settings = call("get_default_settings")
    settings.update(providerProfiles=[profile], providerRefreshIntervals={profile["id"]: interval}, language="en",
                    widgetVisible=False, startInTray=True, usageNotificationsEnabled=True)
    call("save_settings", {"settings": settings})
    call("set_z_ai_api_key", {"providerProfileId": profile["id"], "apiKey": "zk-bench.key"})


def start_program(binary, invoke, fake, interval):
    env = xvfb_support.home_env(LANG="en_US.UTF-8")
    prepare_home(env, invoke, fake, interval)
    program = xvfb_support.Program([binary], env)
    end = time.monotonic() + 120
    while time.monotonic() < end:
        r = subprocess.run(GET_USAGE, env=env, capture_output=True, text=True)
        if r.returncode == 0 and '"five_hour"' in r.stdout:
            return program, env
        time.sleep(0.2)
    program.stop()
    raise RuntimeError("the program never answered GetUsage with figures")


def timed(argv, env):
    """(wall seconds, peak RSS KiB) of one run of `argv` each. The peak comes
    from a run of its own under GNU time: a child this (Python) process
    starts inherits its peak RSS as a floor (the kernel keeps the largest
    across exec), so wait4's figure would be Python's for any small command;
    time's own process is small."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, _ = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{argv} ended with {proc.returncode}")
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "--", *argv], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"{argv} ended with {r.returncode}")
    return wall, int(r.stderr.strip().splitlines()[-1])


def median_of(argv, env, runs):
    walls, peaks = [], []
    for _ in range(runs):
        wall, peak = timed(argv, env)
        walls.append(wall)
        peaks.append(peak)
    return statistics.median(walls), statistics.median(peaks)


def startup(binary, invoke, fake, options):
    program, env = start_program(binary, invoke, fake, 60)
    try:
        status = [binary, "status", "--format", "json"]
        alone = [os.path.join(os.path.dirname(binary), "bench", "status_alone"), "--format", "json"]
        commands = [("meterlo status --format json", status), ("the same linked alone", alone),
                    ("gdbus call", GET_USAGE)]
        for _, argv in commands:  # warm the page cache
            timed(argv, env)
        walls, peaks = {label: [] for label, _ in commands}, {label: [] for label, _ in commands}
        for _ in range(options.runs):
            for label, argv in commands:
                wall, peak = timed(argv, env)
                walls[label].append(wall)
                peaks[label].append(peak)
        floor = statistics.median(walls["gdbus call"]), statistics.median(peaks["gdbus call"])
        print(f"GetUsage of the running program, median of {options.runs} runs each, in turn "
              "(wall time, peak RSS, both beside gdbus's):")
        for label, _ in commands:
            wall, peak = statistics.median(walls[label]), statistics.median(peaks[label])
            print(f"  {label:30s} {wall * 1000:7.1f} ms {wall / floor[0]:5.2f}x  peak RSS {peak / 1024:6.1f} MiB "
                  f"{peak / floor[1]:5.2f}x")
        print("Starts of the program's files (median of %d runs):" % options.runs)
        for label, argv in (("meterlo-invoke --help", [invoke, "--help"]), ("meterlo --version", [binary, "--version"]),
                            ("meterlo status --help", [binary, "status", "--help"])):
            wall, peak = median_of(argv, env, options.runs)
            print(f"  {label:26s} {wall * 1000:7.1f} ms  peak RSS {peak / 1024:6.1f} MiB")
        resident = os.path.join(os.path.dirname(binary), "lib", "meterlo", "meterlo")
        for label, path in (("meterlo (the launcher)", binary), ("its resident", resident),
                            ("meterlo-invoke", invoke)):
            libraries = subprocess.run(["ldd", path], capture_output=True, text=True).stdout.splitlines()
            gtk = [line.split()[0] for line in libraries if re.search(r"libgtk|libgdk|libwebkit|libjavascriptcore",
                                                                      line)]
            print(f"  {label}: {len(libraries)} shared libraries; GTK/WebKit among them: {', '.join(gtk) or 'none'}")
        for label, argv in (("meterlo status --help", [binary, "status", "--help"]),
                            ("meterlo-invoke --help", [invoke, "--help"])):
            r = subprocess.run(argv, env=dict(env, LD_DEBUG="statistics"), capture_output=True, text=True)
            total = re.search(r"total startup time in dynamic loader:\s*(\d+) cycles", r.stderr)
            relocation = re.search(r"time needed for relocation:\s*(\d+) cycles", r.stderr)
            loaded = re.search(r"number of objects loaded:\s*(\d+)", r.stderr)
            print(f"  {label}: dynamic loader {total.group(1) if total else '?'} cycles "
                  f"(relocation {relocation.group(1) if relocation else '?'}), "
                  f"{loaded.group(1) if loaded else '?'} objects loaded")
    finally:
        program.stop()


class Watch:
    """A `meterlo status --watch` client; its lines with their arrival times."""

    def __init__(self, binary, env, fmt="json"):
        self.lines = []
        self.proc = subprocess.Popen([binary, "status", "--format", fmt, "--watch"], env=env, text=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=15)
        self.reader.join(timeout=10)


def latency(binary, invoke, options):
    # A figure that changes at every answer (10 + the request's number).
    fake = Fake(no_delay=True)
    try:
        program, env = start_program(binary, invoke, fake, 1)
        watch = Watch(binary, env)
        try:
            end = time.monotonic() + options.changes * 5 + 60
            while len(watch.lines) < options.changes + 1 and time.monotonic() < end:
                time.sleep(0.1)
        finally:
            watch.stop()
            program.stop()
        ways = []
        for arrived, _ in watch.lines[1:]:
            before = [at for at in fake.answered if at <= arrived]
            if before:
                ways.append(arrived - before[-1])
        ways.sort()
        print(f"From the fake's answer to the --watch line, {len(ways)} changes (one a second):")
        print(f"  median {statistics.median(ways) * 1000:6.1f} ms, 90th percentile "
              f"{ways[int(len(ways) * 0.9) - 1] * 1000:6.1f} ms, most {ways[-1] * 1000:6.1f} ms")
    finally:
        fake.server.stop()


def requests(binary, invoke, options):
    counts = []
    for clients in (0, 4):
        fake = Fake(no_delay=True, tokens_percent=40)
        try:
            program, env = start_program(binary, invoke, fake, options.interval)
            watches = [Watch(binary, env, "waybar") for _ in range(clients)]
            try:
                before = fake.quota_requests
                time.sleep(options.minutes * 60)
                counts.append(fake.quota_requests - before)
                if any(len(w.lines) == 0 for w in watches):
                    raise RuntimeError("a --watch client printed nothing")
            finally:
                for w in watches:
                    w.stop()
                program.stop()
        finally:
            fake.server.stop()
    print(f"Provider usage requests in {options.minutes} min at a {options.interval} s interval:")
    print(f"  no status client     {counts[0]}")
    print(f"  4 --watch clients    {counts[1]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("case", choices=["startup", "latency", "requests", "all"])
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--changes", type=int, default=30)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--interval", type=int, default=60)
    options = parser.parse_args()
    binary = os.path.abspath(os.path.join(options.build, "meterlo"))
    invoke = os.path.abspath(os.path.join(options.build, "tools", "meterlo-invoke"))
    xvfb_support.start_keyring()
    # A stand-in panel shows the tray icon, so the program starts in the
    # tray without a window (and no windows process runs meanwhile).
    panel = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "tests", "e2e", "stand_in_watcher.py")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    panel.stdout.readline()
    try:
        run_cases(binary, invoke, options)
    finally:
        panel.stdin.close()
        panel.terminate()
        panel.wait()


def run_cases(binary, invoke, options):
    if options.case in ("startup", "all"):
        fake = Fake(no_delay=True, tokens_percent=40)
        try:
            startup(binary, invoke, fake, options)
        finally:
            fake.server.stop()
    if options.case in ("latency", "all"):
        latency(binary, invoke, options)
    if options.case in ("requests", "all"):
        requests(binary, invoke, options)


if __name__ == "__main__":
    main()
