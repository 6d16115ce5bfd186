#!/usr/bin/env python3
"""CPU of Meterlo with the floating widget shown: still, with the update
attention border, and with an endless animation on its page.

Test builds only. Runs under an X server and a session bus, e.g.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        /usr/bin/python3 bench/widget_idle_cpu_bench.py build [seconds] [--compositor] [--cases=still,border,animation]

For each case the program starts with a home folder of its own (default
settings: the main window and the widget shown, nothing pinned); once the
widget's page shows the case (bench/widget_page.js) and has settled (15 s),
the CPU time of the program and all its descendants (UI, web and network
processes) is read over the measuring window (60 s by default) and printed
as percent of one core, with the widget's page snapshots per second where
the build reports them. The cases:
  still      the widget as it is at idle;
  border     an update is offered by a fake feed on 127.0.0.1, found by the
             main page's check at start: the border shows and its light runs
             round at once and then once a minute, so a 60 s window holds
             one run;
  animation  an endless stylesheet animation of the box's border colour.
--compositor runs xcompmgr meanwhile, as on a composited desktop (its own
CPU is not counted).
"""
import os
import sys
import time

import xvfb_support
import tool_test_support  # noqa: E402 (on the path xvfb_support sets)

HERE = os.path.dirname(os.path.abspath(__file__))
SETTLE_SECONDS = 15
CASES = ("still", "border", "animation")


def run_case(binary, seconds, case):
    env = xvfb_support.home_env()
    fake = xvfb_support.FakeZai(update_version="99.0.0" if case != "still" else None)
    program = None
    try:
        tool_test_support.write_endpoints(env, env["HOME"], {"update_feed": fake.server.base, "relay": fake.server.base})
        xvfb_support.updater_key(env)
        script = os.path.join(env["HOME"], "widget_page.js")
        with open(script, "w") as f, open(os.path.join(HERE, "widget_page.js")) as body:
            f.write(f"const benchCase = '{case}';\n" + body.read())
        env["METERLO_TEST_WIDGET_PAGE_SCRIPT"] = script
        env["METERLO_TEST_TRACE_SNAPSHOTS"] = "1"
        program = xvfb_support.Program([binary], env)
        found = program.wait_for_line("widget-page-script")
        if found is None or found[1] != f"widget-page-script: {case}":
            raise RuntimeError(found[1] if found else f"{binary} ended or its widget page never answered")
        time.sleep(SETTLE_SECONDS)
        mark = len(program.lines)
        share = xvfb_support.cpu_percent(program.tree(), seconds)
        snapshots = len(program.lines_with("page-snapshot:", after=mark))
        return sum(share.values()), share, snapshots / seconds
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
    with xvfb_support.compositor("--compositor" in sys.argv) as composited:
        binary = os.path.join(build, "meterlo")
        print(f"CPU over {seconds:.0f} s with the widget shown, after {SETTLE_SECONDS} s to settle"
              + (" (xcompmgr running)" if composited else ""))
        for case in cases:
            percent, share, snapshots = run_case(binary, seconds, case)
            parts = ", ".join(f"{n} {v:.2f}" for n, v in sorted(share.items()))
            print(f"  {case:10s} {percent:6.2f} % of one core ({parts}); {snapshots:.1f} snapshots/s")


if __name__ == "__main__":
    main()
