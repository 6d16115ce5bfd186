#!/usr/bin/env python3
"""Start-up time and idle memory of Meterlo beside a bare WebKitGTK window.

Runs under an X server and a session bus, e.g.
    xvfb-run -a dbus-run-session -- python3 bench/startup_memory_bench.py build [runs]

For each program: the time from process start to the first frame painted
after its page loaded ("page-script: first-paint" on stderr: test builds run
bench/first_paint.js in the page when METERLO_TEST_PAGE_SCRIPT names it), and the memory after 10 s idle as PSS
summed over the process and all its descendants (UI, web and network
processes). Runs alternate between the two programs; medians and the ratio
Meterlo / bare are printed.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

IDLE_SECONDS = 10
FIRST_PAINT_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "first_paint.js")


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


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def run_once(argv, env):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    painted = None
    for line in proc.stderr:
        if line.strip() == "page-script: first-paint":
            painted = time.monotonic() - start
            break
    if painted is None:
        proc.wait()
        raise RuntimeError(f"{argv[0]} ended before its first paint")
    # Keep reading stderr so the program never blocks on a full pipe.
    import threading
    threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
    time.sleep(IDLE_SECONDS)
    memory = pss_kib(descendants(proc.pid))
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return painted, memory


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    meterlo = os.path.join(build, "meterlo")
    bare = os.path.join(build, "bench", "bare_webview")
    results = {"meterlo": [], "bare": []}
    for _ in range(runs):
        for name, argv in (("meterlo", [meterlo]), ("bare", [bare])):
            home = tempfile.mkdtemp(prefix="meterlo-bench-")
            env = dict(os.environ, HOME=home, METERLO_TEST_PAGE_SCRIPT=FIRST_PAINT_SCRIPT,
                       XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local"))
            env.pop("USERPROFILE", None)
            results[name].append(run_once(argv, env))
    m_time = statistics.median(t for t, _ in results["meterlo"])
    b_time = statistics.median(t for t, _ in results["bare"])
    m_mem = statistics.median(m for _, m in results["meterlo"])
    b_mem = statistics.median(m for _, m in results["bare"])
    print(f"runs: {runs} each, idle {IDLE_SECONDS} s before the memory reading")
    print(f"first paint   meterlo {m_time * 1000:7.0f} ms   bare {b_time * 1000:7.0f} ms   ratio {m_time / b_time:.2f}")
    print(f"PSS after idle meterlo {m_mem / 1024:6.1f} MiB  bare {b_mem / 1024:6.1f} MiB  ratio {m_mem / b_mem:.2f}")


if __name__ == "__main__":
    main()
