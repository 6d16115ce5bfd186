#!/usr/bin/env python3
"""What Meterlo costs while it waits: CPU and memory with the main window
shown and hidden to the tray, without and with the floating widget, and the
time from a request to show the window again to the page's paint.

Test builds only. Runs under an X server and a session bus, with Debian's
python3 (python3-xlib), e.g.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        /usr/bin/python3 bench/idle_bench.py build [--shown 60] [--hidden 60] ...

Each case starts the program with a home folder of its own and one signed-in
Z.ai profile whose quota comes from a fake server on 127.0.0.1 (its key in a
throw-away keyring of this session); the tokens figure is 10 % plus one per
request, so a fresh answer shows on the card. After the page has painted the
card and settled (--settle), CPU (percent of one core) and PSS are taken
over --shown seconds, summed over the program's processes and by process;
then the main window is closed to the tray as the window manager does, and
after --hide-settle seconds measured again over --hidden seconds. Last, a
second launch asks the running program to show its window
(focus_main_window, which shows it as the tray does): the time from that
request ("show-request" on stderr) to the page's first paint, and to its
first paint of figures asked after the request (bench/idle_page.js), is
printed. The refresh interval (--interval) is shorter than the time hidden,
so the figures are due again when the window shows.

PSS divides shared library pages among every process that maps them: other
WebKit programs running meanwhile lower it; their number is printed.

--cases off,on picks the cases: off (widget off), on (the floating widget
shown with the profile pinned), panel (the widget's taskbar mode: the tray
icon, shown by a stand-in StatusNotifier panel, carries the pinned
profile's usage, no widget window), quiet (widget
off and usage notifications off); notifications are on in the others, as
they are by default, so the program polls the profile itself while the
window is hidden. --threads N prints the N threads that used the most CPU and woke
the most in each state; --calls the page's bridge calls per second by window
and command.
"""
import argparse
import json
import os
import subprocess
import sys
import time

import xvfb_support

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import tool_test_support  # noqa: E402
from shell_e2e_test import Desktop  # noqa: E402

PAGE_SCRIPT = os.path.join(HERE, "idle_page.js")


def prepare_home(env, invoke, fake, case, interval):
    """One signed-in Z.ai profile refreshed every `interval` seconds,
    English, the widget and notifications as the case (see --cases) has them."""
    home = env["HOME"]
    tool_test_support.write_endpoints(env, home, {"z_ai_api": fake.server.base, "relay": fake.server.base, "update_feed": fake.server.base})

    def call(command, args=None):
        r = tool_test_support.run_tool(invoke, [command] + ([json.dumps(args)] if args is not None else []), env)
        if r.returncode != 0:
            raise RuntimeError(f"{command} failed: {r.stdout} {r.stderr}")
        return tool_test_support.answer(r)

    profile = call("create_provider_profile", {"providerKind": "z_ai"})
    settings = call("get_default_settings")
    widget = case in ("on", "panel")
    settings.update(providerProfiles=[profile], providerRefreshIntervals={profile["id"]: interval}, language="en",
                    widgetVisible=widget,
                    widgetDisplayMode="taskbar" if case == "panel" else "floating",
                    usageNotificationsEnabled=case != "quiet",
                    widgetProviderIds=[profile["id"]] if widget else [])
    call("save_settings", {"settings": settings})
    call("set_z_ai_api_key", {"providerProfileId": profile["id"], "apiKey": xvfb_support.ZAI_KEY})


def measure(program, seconds, options):
    """CPU and PSS of the program's processes over `seconds`, and what
    --threads and --calls ask for."""
    pids = program.tree()
    mark = len(program.lines)
    threads_before = xvfb_support.thread_ticks(pids) if options.threads else {}
    before, start = xvfb_support.cpu_ticks(pids), time.monotonic()
    time.sleep(seconds)
    after, elapsed = xvfb_support.cpu_ticks(pids), time.monotonic() - start
    threads_after = xvfb_support.thread_ticks(pids) if options.threads else {}
    cpu = xvfb_support.by_name({p: 100.0 * (after[p] - before[p]) / xvfb_support.TICKS / elapsed
                                for p in after if p in before})
    pss = xvfb_support.by_name(xvfb_support.pss_kib_by_process(pids))
    others = [p for p in xvfb_support.process_tree(1)
              if p not in pids and xvfb_support.process_name(p).startswith("WebKit")]
    threads = {}
    for key, (name, comm, ticks, switches) in threads_after.items():
        if key in threads_before:
            total = threads.setdefault((name, comm), [0.0, 0.0])
            total[0] += 100.0 * (ticks - threads_before[key][2]) / xvfb_support.TICKS / elapsed
            total[1] += (switches - threads_before[key][3]) / elapsed
    if options.threads:
        # What a process used beyond its threads that lived through the
        # window: threads that started or ended in it.
        for name, percent in cpu.items():
            lived = sum(v[0] for (n, _), v in threads.items() if n == name)
            threads[(name, "(short-lived)")] = [max(0.0, percent - lived), 0.0]
    draws = len(program.lines_with("tray-icon-drawn: ", mark))
    calls = {}
    for text in program.lines_with("bridge-call: ", mark):
        _, window, command = text.split(" ", 2)
        calls[(window, command)] = calls.get((window, command), 0) + 1 / elapsed
    return {"cpu": cpu, "pss": pss, "threads": threads, "calls": calls, "others": len(others), "draws": draws}


def reshow(program, binary, env, fake):
    """Ms from the show request to the page's first paint, and to its first
    paint of figures asked after the request (None when none came); None
    when the program never says it heard the request."""
    mark = len(program.lines)
    asked = fake.tokens_percent()
    subprocess.run([binary], env=env, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    request = program.wait_for_line("show-request: ", after=mark, timeout=30)
    if request is None:
        return None
    requested_ms = int(request[1].split()[1]) / 1000.0
    # The page logs its paints for 5 s after it became visible.
    time.sleep(6)
    first = fresh = None
    for text in program.lines_with("repaint: ", mark):
        _, at, texts = text.split(" ", 2)
        shown = max(int(t.rstrip("%")) for t in json.loads(texts) if t.rstrip("%").isdigit())
        first = float(at) - requested_ms if first is None else first
        if shown > asked:
            fresh = float(at) - requested_ms
            break
    return first, fresh


def run_case(binary, invoke, fake, case, options):
    """Measures one case, printing each state as it is measured."""
    env = xvfb_support.home_env(LANG="en_US.UTF-8", METERLO_TEST_PAGE_SCRIPT=PAGE_SCRIPT)
    if options.calls:
        env["METERLO_TEST_TRACE_BRIDGE"] = "1"
    if options.tray_draws:
        env["METERLO_TEST_TRACE_TRAY"] = "1"
    prepare_home(env, invoke, fake, case, options.interval)
    # The panel case needs a panel that shows the tray icon: a stand-in
    # StatusNotifier watcher on this session's bus.
    panel = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "tests", "e2e", "stand_in_watcher.py")],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL) if case == "panel" else None
    program = xvfb_support.Program([binary], env, read_stdout=True)
    try:
        line = program.page_script_answer()[1]
        if line != "page-script: first-paint":
            raise RuntimeError(line)
        desktop = Desktop()
        window = desktop.wait_for_window("Meterlo")
        if window is None:
            raise RuntimeError("the main window was not shown")
        time.sleep(options.settle)
        print_state("main window shown", measure(program, options.shown, options), options)
        mark = len(program.lines)
        desktop.request_close(window)
        if desktop.wait_for_window("Meterlo", visible=False) is None:
            raise RuntimeError("closing did not hide the main window")
        time.sleep(options.hide_settle)
        print_state("hidden to the tray", measure(program, options.hidden, options), options)
        seen = program.lines_with("page-visibility: ", mark)
        print(f"  {'':22s} the page saw: {', '.join(text.split()[1] for text in seen) or 'no change'}")
        request = reshow(program, binary, env, fake)
        if request is None:
            print(f"  {'re-show to paint':22s} no show request heard (a build without the test hook?)")
        else:
            first, fresh = request
            print(f"  {'re-show to paint':22s} " + (f"{first:.0f} ms" if first is not None else "no paint logged")
                  + ", with figures asked after the request: "
                  + (f"{fresh:.0f} ms" if fresh is not None else "none within 5 s"))
            # Further short hides: the figures are not due again then.
            firsts = []
            for _ in range(options.reshows - 1):
                window = desktop.wait_for_window("Meterlo")
                desktop.request_close(window)
                desktop.wait_for_window("Meterlo", visible=False)
                time.sleep(options.cycle_hide)
                firsts.append(reshow(program, binary, env, fake)[0])
            if firsts:
                print(f"  {'':22s} after {options.cycle_hide:.0f} s hidden: "
                      + ", ".join(f"{f:.0f}" if f is not None else "-" for f in firsts) + " ms")
        sys.stdout.flush()
    finally:
        program.stop()
        if panel is not None:
            panel.terminate()
            panel.wait(timeout=10)


def print_state(label, figures, options):
    cpu, pss = figures["cpu"], figures["pss"]
    cpu_parts = ", ".join(f"{n} {v:.2f}" for n, v in sorted(cpu.items()))
    pss_parts = ", ".join(f"{n} {v / 1024:.1f}" for n, v in sorted(pss.items()))
    print(f"  {label:22s} CPU {sum(cpu.values()):5.2f} % of a core ({cpu_parts})")
    print(f"  {'':22s} PSS {sum(pss.values()) / 1024:5.1f} MiB ({pss_parts})"
          + (f"; {figures['others']} other WebKit processes ran" if figures["others"] else ""))
    if options.threads:
        top = sorted(figures["threads"].items(), key=lambda item: -item[1][0])[:options.threads]
        woken = sorted(figures["threads"].items(), key=lambda item: -item[1][1])[:options.threads]
        print(f"  {'':22s} threads by CPU: " + ", ".join(f"{n}/{c} {v[0]:.2f} %" for (n, c), v in top))
        print(f"  {'':22s} threads by wake-ups: " + ", ".join(f"{n}/{c} {v[1]:.1f}/s" for (n, c), v in woken))
    if options.tray_draws:
        print(f"  {'':22s} tray icon drawn {figures['draws']} times")
    if options.calls:
        calls = sorted(figures["calls"].items(), key=lambda item: -item[1])
        print(f"  {'':22s} bridge calls: {sum(figures['calls'].values()):.2f}/s ("
              + ", ".join(f"{w} {c} {v:.2f}" for (w, c), v in calls) + ")")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--shown", type=float, default=60.0, help="seconds measured with the window shown")
    parser.add_argument("--hidden", type=float, default=60.0, help="seconds measured with the window hidden")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds after the page painted")
    parser.add_argument("--hide-settle", type=float, default=30.0, help="seconds after hiding")
    parser.add_argument("--interval", type=int, default=60,
                        help="the profile's refresh interval in seconds (shorter than the time hidden, so the "
                             "figures are due on re-show)")
    parser.add_argument("--cases", default="off,on",
                        help="comma-separated: off (widget off), on (widget shown), panel (the tray icon carries the "
                             "usage), quiet (widget and notifications off)")
    parser.add_argument("--reshows", type=int, default=1, help="shows from the tray to time (the later ones after "
                        "--cycle-hide seconds hidden)")
    parser.add_argument("--cycle-hide", type=float, default=5.0)
    parser.add_argument("--threads", type=int, default=0, help="print the N busiest threads")
    parser.add_argument("--calls", action="store_true", help="print the page's bridge calls per second")
    parser.add_argument("--tray-draws", action="store_true", help="print how often the tray icon was drawn")
    parser.add_argument("--steady", type=float, default=None, help="hold the provider's usage at this percentage")
    options = parser.parse_args()
    binary = os.path.join(options.build, "meterlo")
    invoke = os.path.join(options.build, "tools", "meterlo-invoke")
    xvfb_support.start_keyring()
    fake = xvfb_support.FakeZai(tokens_percent=options.steady)
    try:
        print(f"idle cost, one signed-in Z.ai card refreshed every {options.interval} s: shown over {options.shown:.0f} s from {options.settle:.0f} s "
              f"after the first paint; hidden over {options.hidden:.0f} s from {options.hide_settle:.0f} s after "
              f"hiding")
        titles = {"off": "widget off, notifications on:", "on": "widget shown, the profile pinned:",
                  "panel": "taskbar mode (usage in the tray icon), the profile pinned, notifications on:",
                  "quiet": "widget off, notifications off:"}
        for case in options.cases.split(","):
            print(titles[case])
            run_case(binary, invoke, fake, case, options)
    finally:
        fake.server.stop()


if __name__ == "__main__":
    main()
