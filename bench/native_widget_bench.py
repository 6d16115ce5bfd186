#!/usr/bin/env python3
"""The floating widget the resident draws itself, on the default settings
with one pinned Z.ai profile: the widget's first paint after the first
usage came, and the program's process tree once the main window is hidden
past the windows process's grace (PSS, share of one core, its processes,
whether the resident maps WebKit or a GL driver), still and with the
update border shown.

Test builds only. Runs under an X server and a session bus, e.g.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        /usr/bin/python3 bench/native_widget_bench.py build [SECONDS] [--compositor] [--cases=still,border]

For each case the program starts with a home folder of its own and its
main window shown (whose page checks for an update: the fake feed on
127.0.0.1 offers one in the "border" case); the first paint is the time
from the fake server's first quota answer to the first "widget-paint:
usage" line (METERLO_TEST_TRACE_WIDGET). Then the main window is closed;
once the grace (5 s, windows.grace_secs) and 10 s more have passed, the
tree's CPU is read over SECONDS (60 by default) and its PSS after.
"""
import json
import os
import sys
import time

import idle_bench
import xvfb_support

GRACE_SECONDS = 5
SETTLE_SECONDS = 10
CASES = ("still", "border")


class TimedZai(xvfb_support.FakeZai):
    """The fake Z.ai server, noting when it answered each quota request."""

    def __init__(self, **options):
        self.answered = []
        super().__init__(**options)

    def route(self, method, path, query, headers, body):
        answer = super().route(method, path, query, headers, body)
        if path == xvfb_support.QUOTA_PATH:
            self.answered.append(time.monotonic())
        return answer


def border_shown(view_file):
    try:
        with open(view_file) as f:
            return json.load(f).get("updateBorder") is True
    except (OSError, ValueError):
        return False


def run_case(binary, invoke, seconds, case):
    env = xvfb_support.home_env(LANG="en_US.UTF-8", METERLO_TEST_TRACE_WIDGET="1")
    view_file = os.path.join(env["HOME"], "widget-view.json")
    env["METERLO_TEST_WIDGET_VIEW_FILE"] = view_file
    fake = TimedZai(tokens_percent=42, update_version="99.0.0" if case == "border" else None)
    program = None
    try:
        idle_bench.prepare_home(env, invoke, fake, "on", 60)
        idle_bench.write_grace(env, GRACE_SECONDS)
        # A build without an update key never checks for updates.
        xvfb_support.updater_key(env)
        # The key check of the set-up asked the server too: only the
        # program's own answers count.
        before = len(fake.answered)
        program = xvfb_support.Program([binary], env)
        painted = program.wait_for_line("widget-paint: usage")
        if painted is None or len(fake.answered) <= before:
            raise RuntimeError(f"{binary} ended or its widget never showed usage")
        first_paint_ms = (painted[0] - fake.answered[before]) * 1000
        desktop = idle_bench.Desktop()
        if case == "border":
            # The main page's update check at start finds the offered version.
            end = time.monotonic() + 60
            while not border_shown(view_file):
                if time.monotonic() > end:
                    raise RuntimeError("the update border never showed")
                time.sleep(0.2)
        idle_bench.hide(desktop)
        time.sleep(GRACE_SECONDS + SETTLE_SECONDS)
        share = xvfb_support.cpu_percent(program.tree(), seconds)
        figures = idle_bench.resident_figures(program)
        return first_paint_ms, sum(share.values()), share, figures
    finally:
        if program is not None:
            program.stop()
        fake.server.stop()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else "build"
    seconds = float(args[1]) if len(args) > 1 else 60.0
    cases = CASES
    for option in sys.argv[1:]:
        if option.startswith("--cases="):
            cases = option.split("=", 1)[1].split(",")
    xvfb_support.start_keyring()
    binary = os.path.join(build, "meterlo")
    invoke = os.path.join(build, "tools", "meterlo-invoke")
    with xvfb_support.compositor("--compositor" in sys.argv) as composited:
        print(f"The resident's floating widget, main window hidden {GRACE_SECONDS + SETTLE_SECONDS} s, CPU over "
              f"{seconds:.0f} s" + (" (xcompmgr running)" if composited else ""))
        for case in cases:
            first_paint_ms, percent, share, figures = run_case(binary, invoke, seconds, case)
            parts = ", ".join(f"{n} {v:.3f}" for n, v in sorted(share.items()))
            heavy = [f"{kind} ({', '.join(names)})" for kind, names in figures["heavy"].items() if names]
            print(f"  {case:7s} first paint {first_paint_ms:6.1f} ms after the first usage answer; "
                  f"tree PSS {idle_bench.mib(figures['tree_pss'])} in {len(figures['names'])} process(es) "
                  f"({', '.join(figures['names'])}); CPU {percent:.3f} % of one core ({parts}); "
                  + ("maps " + ", ".join(heavy) if heavy else "maps no WebKit, JavaScriptCore or GL driver"))


if __name__ == "__main__":
    main()
