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
import signal
import subprocess
import sys
import tempfile
import threading
import time

SETTLE_SECONDS = 15
HERE = os.path.dirname(os.path.abspath(__file__))
TICKS = os.sysconf("SC_CLK_TCK")
ANNOUNCE_UPDATE = """
await window.__METERLO_SHELL__.invoke('set_app_update_available_version', { availableVersion: '99.0.0' });
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return 'first-paint';
"""


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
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
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[pid] = int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks


def process_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0]).decode()
    except OSError:
        return "?"


def run_case(binary, seconds, with_border):
    home = tempfile.mkdtemp(prefix="meterlo-bench-")
    script = os.path.join(home, "page.js")
    with open(script, "w") as f:
        f.write(ANNOUNCE_UPDATE if with_border else open(os.path.join(HERE, "first_paint.js")).read())
    env = dict(os.environ, HOME=home, METERLO_TEST_PAGE_SCRIPT=script,
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"))
    env.pop("USERPROFILE", None)
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if line.startswith("page-script"):
                if line.strip() != "page-script: first-paint":
                    raise RuntimeError(line.strip())
                break
        else:
            raise RuntimeError(f"{binary} ended before its page painted")
        threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
        time.sleep(SETTLE_SECONDS)
        pids = descendants(proc.pid)
        before, start = cpu_ticks(pids), time.monotonic()
        time.sleep(seconds)
        after, elapsed = cpu_ticks(pids), time.monotonic() - start
        share = {}
        for p in after:
            if p in before:
                share[process_name(p)] = share.get(process_name(p), 0) + 100.0 * (after[p] - before[p]) / TICKS / elapsed
        return sum(share.values()), share
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build = args[0] if args else "build"
    seconds = float(args[1]) if len(args) > 1 else 60.0
    compositor = None
    if "--compositor" in sys.argv:
        compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        binary = os.path.join(build, "meterlo")
        print(f"idle CPU over {seconds:.0f} s with the widget shown, after {SETTLE_SECONDS} s to settle"
              + (" (xcompmgr running)" if compositor else ""))
        for name, with_border in (("without the update border", False), ("with the update border", True)):
            percent, share = run_case(binary, seconds, with_border)
            parts = ", ".join(f"{n} {v:.2f}" for n, v in sorted(share.items()))
            print(f"  {name:27s} {percent:6.2f} % of one core ({parts})")
    finally:
        if compositor is not None:
            compositor.terminate()
            compositor.wait()


if __name__ == "__main__":
    main()
