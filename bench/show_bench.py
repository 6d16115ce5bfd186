#!/usr/bin/env python3
"""How fast a click shows the main window, and what it shows first: the time
from a request to show the window (a second launch, which the running
program answers as the tray's click; test builds print "show-request:
MICROSECONDS" on stderr when the resident hears it) to the window's first
visible frame (the first picture after its map that is not one colour) and
to its first frame of the dashboard with the usage (the first picture
alike in 97 % of its pixels to the window's settled picture), "cold" (no
windows process runs: it starts for the request) and "warm" (it runs, the
window hidden a second before), beside bench/bare_webview's start to its
page's first paint in the same run, as ratios. It also prints every height
the window had from its map on, and whether its first frame was the
dashboard.

Test builds only. Runs under an X server and a session bus, with Debian's
python3 (python3-xlib), e.g.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        /usr/bin/python3 bench/show_bench.py build [--rounds 3] [--pictures DIR]

The program starts with a home folder of its own and one signed-in Z.ai
profile whose quota comes from a fake server on 127.0.0.1 (the same case
as bench/idle_bench.py's "off"); its window shows at start and is closed to
the tray, and each cold round waits until the windows process has ended
(windows.grace_secs is --grace). No window manager runs (the pictures are
the window's own, as the X server holds them).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import idle_bench
import xvfb_support

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import shell_e2e_test as e2e  # noqa: E402

TITLE = "Meterlo"
ALIKE = 0.97


def windows_process_runs(program):
    return any(xvfb_support.comm(pid) == "meterlo-windows" for pid in program.tree())


def wait(condition, what, timeout=60):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise RuntimeError("gave up waiting for " + what)
        time.sleep(0.1)


def show(program, binary, env, desktop, pictures_to=None):
    """One show request and what the window showed: ms from the request to
    its first visible frame and to its first frame of the settled
    dashboard (None when none came), the heights from the map on, and
    whether the first frame was the dashboard."""
    recorder = e2e.MapRecorder(TITLE, keep_all=True)
    try:
        mark = len(program.lines)
        subprocess.run([binary], env=env, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        request = program.wait_for_line("show-request: ", after=mark, timeout=60)
        if request is None:
            raise RuntimeError("the program never said it heard the show request (not a test build?)")
        asked = int(request[1].split()[1]) / 1e6
        window = desktop.wait_for_window(TITLE, timeout=60)
        if window is None:
            raise RuntimeError("the window never showed")
        desktop.wait_for_still_picture(window, "the window never settled", timeout=60)
        time.sleep(1.5)
        settled = desktop.grab(window)
    finally:
        recorder.stop()
    pictures = recorder.pictures
    visible = next((at for at, picture in pictures if e2e.colours(picture) > 1), None)
    dashboard = next((at for at, picture in pictures if e2e.share_alike(picture, settled) >= ALIKE), None)
    first_is_dashboard = bool(pictures) and e2e.share_alike(pictures[0][1], settled) >= ALIKE
    if pictures_to is not None:
        for index, (at, picture) in enumerate(pictures):
            e2e.write_picture(f"{pictures_to}-{index:02d}-{(at - asked) * 1000:.0f}ms.png", picture)
        e2e.write_picture(f"{pictures_to}-settled.png", settled)
    heights = [height for _, height in recorder.sizes]
    ms = lambda at: (at - asked) * 1000 if at is not None else None  # noqa: E731
    return ms(visible), ms(dashboard), heights, first_is_dashboard


def hide(desktop):
    idle_bench.hide(desktop)


def figure(values):
    known = [v for v in values if v is not None]
    if not known:
        return "-"
    text = ", ".join(f"{v:.0f}" if v is not None else "-" for v in values)
    return f"{text} ms (median {statistics.median(known):.0f})"


def ratio(values, bare_ms):
    known = [v for v in values if v is not None]
    return f"{statistics.median(known) / bare_ms:.2f}" if known else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rounds", type=int, default=3, help="cold and warm shows each")
    parser.add_argument("--pictures", help="a folder to write every picture of each show into, as PNG files")
    parser.add_argument("--grace", type=int, default=5, help="windows.grace_secs: how long the windows process "
                        "outlives its last shown window")
    options = parser.parse_args()
    binary = os.path.join(options.build, "meterlo")
    invoke = os.path.join(options.build, "tools", "meterlo-invoke")
    xvfb_support.start_keyring()
    fake = xvfb_support.FakeZai(tokens_percent=37)
    env = xvfb_support.home_env(LANG="en_US.UTF-8")
    idle_bench.prepare_home(env, invoke, fake, "off", 3600)
    idle_bench.write_grace(env, options.grace)
    program = xvfb_support.Program([binary], env)
    desktop = e2e.Desktop()
    results = {"cold": [], "warm": []}
    if options.pictures:
        os.makedirs(options.pictures, exist_ok=True)

    def where(case, index):
        return os.path.join(options.pictures, f"{case}{index + 1}") if options.pictures else None

    bare = []
    try:
        window = desktop.wait_for_window(TITLE, timeout=120)
        if window is None:
            raise RuntimeError("the main window did not show at start")
        desktop.wait_for_still_picture(window, "the window never settled", timeout=60)
        for _ in range(options.rounds):
            hide(desktop)
            wait(lambda: not windows_process_runs(program), "the windows process to end", options.grace + 60)
            time.sleep(1)
            results["cold"].append(show(program, binary, env, desktop, where("cold", len(results["cold"]))))
            hide(desktop)
            time.sleep(1)
            results["warm"].append(show(program, binary, env, desktop, where("warm", len(results["warm"]))))
            bare.append(idle_bench.bare_webview_paint(options.build) * 1000)
    finally:
        program.stop()
        fake.server.stop()
    bare_ms = statistics.median(bare)
    print(f"main window shows, one signed-in Z.ai card, {options.rounds} rounds (no window manager, no compositor)")
    print(f"  {'bare WebKitGTK window':24s} start to first paint {figure(bare)}")
    for case, rounds in results.items():
        visible = [r[0] for r in rounds]
        dashboard = [r[1] for r in rounds]
        print(f"  {case + ', first frame':24s} {figure(visible)}; / bare {ratio(visible, bare_ms)}")
        print(f"  {case + ', dashboard':24s} {figure(dashboard)}; / bare {ratio(dashboard, bare_ms)}")
        print(f"  {'':24s} heights from the map on: " + "; ".join(" ".join(str(h) for h in r[2]) for r in rounds)
              + "; first frame the dashboard: " + ", ".join("yes" if r[3] else "no" for r in rounds))


if __name__ == "__main__":
    main()
