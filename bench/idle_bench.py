#!/usr/bin/env python3
"""What Meterlo costs while it waits: CPU and memory with the main window
shown and hidden to the tray, without and with the floating widget, beside
a bare GTK tray program, and the time from a request to show the window
again to the page's paint, beside a bare WebKitGTK window's first paint.

Test builds only. Runs under an X server and a session bus, with Debian's
python3 (python3-xlib), e.g.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        /usr/bin/python3 bench/idle_bench.py build [--shown 60] [--hidden 60] ...

The program may be one process, or a small resident one (the program's own
process: tray, polls, notifications) that starts a windows process (GTK and
WebKitGTK) as its child when a window is to show, and lets it end once no
window has shown for a grace period. Every figure is taken over the
program's process tree, so it reads both; --grace S (5 unless given) is
written into the case's app-config.yaml as windows.grace_secs (a program
without the windows process ignores it).

Each case starts the program with a home folder of its own and one signed-in
Z.ai profile whose quota comes from a fake server on 127.0.0.1 (its key in a
throw-away keyring of this session); the tokens figure is 10 % plus one per
request, so a fresh answer shows on the card. After the page has painted the
card and settled (--settle), CPU (percent of one core) and PSS are taken
over --shown seconds, summed over the program's processes and by process;
then the main window is closed to the tray as the window manager does, and
after --hide-settle seconds (at least --grace plus --settle, so a windows
process has ended) measured again over --hidden seconds. Hidden, the bench
also prints the PSS of the whole tree with its processes' names, the
resident's RSS and PSS and whether it maps WebKit's UI side,
JavaScriptCore or a GL driver (its /proc/PID/maps), and then runs
bench/bare_tray (a GtkStatusIcon alone, GDK's GL off) for --bare-settle
seconds under the same X server and bus and prints its RSS and PSS and
the ratio of the resident's RSS to it (the target is 1.5 at most). The
bare tray runs beside the hidden program, so its PSS, like the resident's,
shares GTK's pages with the other; RSS does not depend on that.

Then bench/bare_webview's start to its page's first paint is timed, and a
second launch asks the running program to show its window
(focus_main_window, which shows it as the tray does): "cold", the time
from that request ("show-request: MICROSECONDS" on stderr, printed by the
resident) to the page's first paint of its figures, and to its first paint
of figures asked after the request (bench/idle_page.js logs the paints of a
page shown again and of a page loaded anew for the show), with the ratio
cold / bare window (the target is 1.2 at most). Last, the window is hidden
and shown again after a second at most, within the grace period: "warm".
--reshows N adds N - 1 more shows, each after --cycle-hide seconds
hidden. The refresh interval (--interval) is shorter than the time hidden
in the default run, so the figures are due again when the window shows.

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
import re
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
# What a small tray program must not map: WebKit's UI side, JavaScriptCore
# and a GL driver (on a virtual X server Mesa's llvmpipe pulls LLVM in).
HEAVY_LIBRARIES = (("WebKit", re.compile(r"libwebkit2gtk")), ("JavaScriptCore", re.compile(r"libjavascriptcoregtk")),
                   ("GL driver", re.compile(r"^(libGL|libEGL|libGLX|libLLVM|libgallium)|_dri\.so")))


def write_grace(env, seconds):
    """Sets how long the windows process outlives its last shown window
    (windows.grace_secs) in the case's app-config.yaml, keeping the rest of
    the file (the template the first start wrote)."""
    folder = os.path.join(env["HOME"], ".meterlo")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "app-config.yaml")
    kept, skipping = [], False
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                # A "windows:" section of its own is replaced.
                if line.strip() and not line[0].isspace() and not line.startswith("#"):
                    skipping = line.startswith("windows:")
                if not skipping:
                    kept.append(line)
    if kept and not kept[-1].endswith("\n"):
        kept[-1] += "\n"
    with open(path, "w") as f:
        f.write("".join(kept) + f"\nwindows:\n  grace_secs: {seconds}\n")


def prepare_home(env, invoke, fake, case, interval):
    """One signed-in Z.ai profile refreshed every `interval` seconds,
    English, the widget and notifications as the case (see --cases) has them."""
    home = env["HOME"]
    tool_test_support.write_endpoints(env, home, {"z_ai_api": fake.server.base, "relay": fake.server.base, "update_feed": fake.server.base})

    def call(command, args=None):
        return tool_test_support.invoke_command(invoke, env, command, args)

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
    """Ms from the show request to the page's first paint of figures, and to
    its first paint of figures asked after the request (each None when none
    came); None when the program never says it heard the request. The paints
    are those of the page shown again, or of the page loaded anew for the
    show (in a windows process started for it): bench/idle_page.js logs
    both."""
    mark = len(program.lines)
    asked = fake.tokens_percent()
    subprocess.run([binary], env=env, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    request = program.wait_for_line("show-request: ", after=mark, timeout=30)
    if request is None:
        return None
    requested_ms = int(request[1].split()[1]) / 1000.0
    # The page logs its paints for 5 s from its first logged one.
    if program.wait_for_line("repaint: ", after=mark, timeout=30, anywhere=True) is not None:
        time.sleep(5.5)
    first = fresh = None
    for text in program.lines_with("repaint: ", mark):
        _, at, texts = text.split(" ", 2)
        figures = [int(t.rstrip("%")) for t in json.loads(texts) if t.rstrip("%").isdigit()]
        if not figures:
            continue
        first = float(at) - requested_ms if first is None else first
        if max(figures) > asked:
            fresh = float(at) - requested_ms
            break
    return first, fresh


def wait_hidden(desktop, title, timeout=30):
    """Waits until no window named `title` is viewable (hidden, or gone
    with the process that held it); whether that came in time."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if not any(desktop.viewable(w) for w in desktop.windows_named(title)):
            return True
        time.sleep(0.2)
    return False


def hide(desktop):
    window = desktop.wait_for_window("Meterlo")
    if window is None:
        raise RuntimeError("the main window was not shown")
    desktop.request_close(window)
    if not wait_hidden(desktop, "Meterlo"):
        raise RuntimeError("closing did not hide the main window")


def resident_figures(program):
    """The program's process tree now: its processes' command names and
    summed PSS, and the resident's (the program's own process) RSS, PSS and
    the heavy libraries it maps, by kind."""
    pids = program.tree()
    rss, pss = xvfb_support.rss_pss_kib(program.proc.pid)
    files = xvfb_support.mapped_files(program.proc.pid)
    heavy = {kind: sorted(n for n in files if pattern.search(n)) for kind, pattern in HEAVY_LIBRARIES}
    return {"names": [xvfb_support.comm(p) for p in pids], "tree_pss": xvfb_support.pss_kib(pids),
            "rss": rss, "pss": pss, "heavy": heavy}


def bare_tray(build, settle):
    """RSS and PSS in KiB of bench's bare GTK tray program after it ran
    `settle` seconds (under this X server and session bus)."""
    program = xvfb_support.Program([os.path.join(build, "bench", "bare_tray")], xvfb_support.home_env())
    try:
        if program.wait_for_line("bare-tray: ready", timeout=60) is None:
            raise RuntimeError("bench/bare_tray ended before its loop ran")
        time.sleep(settle)
        return xvfb_support.rss_pss_kib(program.proc.pid)
    finally:
        program.stop()


def bare_webview_paint(build):
    """Seconds from starting bench's bare WebKitGTK window to its page's
    first paint."""
    program = xvfb_support.Program([os.path.join(build, "bench", "bare_webview")], xvfb_support.home_env())
    try:
        arrived, line = program.page_script_answer()
        if line.strip() != "page-script: first-paint":
            raise RuntimeError(line.strip())
        return arrived - program.started
    finally:
        program.stop()


def mib(kib):
    return f"{kib / 1024:.1f} MiB" if kib is not None else "-"


def run_case(binary, invoke, fake, case, options):
    """Measures one case, printing each state as it is measured."""
    env = xvfb_support.home_env(LANG="en_US.UTF-8", METERLO_TEST_PAGE_SCRIPT=PAGE_SCRIPT)
    if options.calls:
        env["METERLO_TEST_TRACE_BRIDGE"] = "1"
    if options.tray_draws:
        env["METERLO_TEST_TRACE_TRAY"] = "1"
    prepare_home(env, invoke, fake, case, options.interval)
    write_grace(env, options.grace)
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
        hide(desktop)
        hidden_at = time.monotonic()
        time.sleep(options.hide_settle)
        print_state("hidden to the tray", measure(program, options.hidden, options), options)
        resident = resident_figures(program)
        print(f"  {'':22s} tree PSS {mib(resident['tree_pss'])} in {len(resident['names'])} processes: "
              + ", ".join(resident["names"]))
        heavy = [f"{kind} ({', '.join(names)})" for kind, names in resident["heavy"].items() if names]
        print(f"  {'':22s} resident (pid {program.proc.pid}) RSS {mib(resident['rss'])}, PSS {mib(resident['pss'])}; "
              + ("maps " + ", ".join(heavy) if heavy else "maps no WebKit, JavaScriptCore or GL driver"))
        seen = program.lines_with("page-visibility: ", mark)
        print(f"  {'':22s} the page saw: {', '.join(text.split()[1] for text in seen) or 'no change'}")
        tray_rss, tray_pss = bare_tray(options.build, options.bare_settle)
        ratio = f"{resident['rss'] / tray_rss:.2f}" if resident["rss"] and tray_rss else "-"
        print(f"  {'bare GTK tray':22s} RSS {mib(tray_rss)}, PSS {mib(tray_pss)} after {options.bare_settle:.0f} s; "
              f"resident RSS / bare tray RSS {ratio} (target <= 1.5)")
        bare_ms = bare_webview_paint(options.build) * 1000
        print(f"  {'bare WebKitGTK window':22s} start to first paint {bare_ms:.0f} ms")
        processes = len(program.tree())
        hidden_for = time.monotonic() - hidden_at
        request = reshow(program, binary, env, fake)
        if request is None:
            print(f"  {'re-show to paint':22s} no show request heard (a build without the test hook?)")
        else:
            first, fresh = request
            print(f"  {'re-show, cold':22s} " + (f"{first:.0f} ms" if first is not None else "no paint logged")
                  + ", with figures asked after the request: "
                  + (f"{fresh:.0f} ms" if fresh is not None else "none within 5 s")
                  + f" (after {hidden_for:.0f} s hidden, {processes} processes at the request)")
            if first is not None:
                print(f"  {'':22s} cold / bare WebKitGTK window {first / bare_ms:.2f} (target <= 1.2)")
            # Shown again within the grace period: the windows process
            # still runs.
            hide(desktop)
            processes = len(program.tree())
            time.sleep(options.warm_after)
            warm = reshow(program, binary, env, fake)
            print(f"  {'re-show, warm':22s} "
                  + (f"{warm[0]:.0f} ms" if warm is not None and warm[0] is not None else "no paint logged")
                  + f" ({options.warm_after:.1f} s after hiding, within the {options.grace:.0f} s grace; "
                  f"{processes} processes at the hide)")
            # Further short hides: the figures are not due again then.
            firsts = []
            for _ in range(options.reshows - 1):
                hide(desktop)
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
    parser.add_argument("--hide-settle", type=float, default=30.0,
                        help="seconds after hiding (at least --grace plus --settle)")
    parser.add_argument("--grace", type=int, default=5,
                        help="seconds the windows process outlives its last shown window (windows.grace_secs in "
                             "app-config.yaml; a program without the split ignores it)")
    parser.add_argument("--bare-settle", type=float, default=5.0,
                        help="seconds the bare tray program runs before its memory is read")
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
    # The hidden state is measured once the windows process is gone.
    options.hide_settle = max(options.hide_settle, options.grace + options.settle)
    # The warm show comes well inside the grace period.
    options.warm_after = min(1.0, options.grace / 2)
    binary = os.path.join(options.build, "meterlo")
    invoke = os.path.join(options.build, "tools", "meterlo-invoke")
    xvfb_support.start_keyring()
    fake = xvfb_support.FakeZai(tokens_percent=options.steady)
    try:
        print(f"idle cost, one signed-in Z.ai card refreshed every {options.interval} s: shown over {options.shown:.0f} s from {options.settle:.0f} s "
              f"after the first paint; hidden over {options.hidden:.0f} s from {options.hide_settle:.0f} s after "
              f"hiding; windows grace {options.grace:.0f} s")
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
