#!/usr/bin/env python3
"""Idle CPU of Meterlo with the floating widget shown, without and with the
update attention border.

Runs under an X server and a session bus, e.g.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        python3 bench/widget_idle_cpu_bench.py build [seconds] [--compositor]

For each case the program starts with a home folder of its own (default
settings: the widget shown, nothing pinned); after the page has painted
and the widget has settled (15 s), the CPU time of the program and all its
descendants (UI, web and network processes) is read over the measuring
window (60 s by default) and printed as percent of one core. With the
border, the main page records an available update version, which the widget
page picks up within its 5 s poll. --compositor runs xcompmgr meanwhile,
as on a composited desktop (its own CPU is not counted).
"""
import os
import sys
import time

import xvfb_support

SETTLE_SECONDS = 15
ANNOUNCE_UPDATE = """
await window.__METERLO_SHELL__.invoke('set_app_update_available_version', { availableVersion: '99.0.0' });
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return 'first-paint';
"""


def run_case(binary, seconds, with_border):
    env = xvfb_support.home_env()
    script = os.path.join(env["HOME"], "page.js")
    with open(script, "w") as f:
        f.write(ANNOUNCE_UPDATE if with_border else open(xvfb_support.FIRST_PAINT_SCRIPT).read())
    env["METERLO_TEST_PAGE_SCRIPT"] = script
    program = xvfb_support.Program([binary], env)
    try:
        line = program.page_script_answer()[1].strip()
        if line != "page-script: first-paint":
            raise RuntimeError(line)
        time.sleep(SETTLE_SECONDS)
        share = xvfb_support.cpu_percent(program.tree(), seconds)
        return sum(share.values()), share
    finally:
        program.stop()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else "build"
    seconds = float(args[1]) if len(args) > 1 else 60.0
    with xvfb_support.compositor("--compositor" in sys.argv) as composited:
        binary = os.path.join(build, "meterlo")
        print(f"idle CPU over {seconds:.0f} s with the widget shown, after {SETTLE_SECONDS} s to settle"
              + (" (xcompmgr running)" if composited else ""))
        for name, with_border in (("without the update border", False), ("with the update border", True)):
            percent, share = run_case(binary, seconds, with_border)
            parts = ", ".join(f"{n} {v:.2f}" for n, v in sorted(share.items()))
            print(f"  {name:27s} {percent:6.2f} % of one core ({parts})")


if __name__ == "__main__":
    main()
