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
import statistics
import sys
import time

import xvfb_support

IDLE_SECONDS = 10


def run_once(argv, env):
    program = xvfb_support.Program(argv, env)
    try:
        arrived, line = program.page_script_answer()
        if line.strip() != "page-script: first-paint":
            raise RuntimeError(line.strip())
        painted = arrived - program.started
        time.sleep(IDLE_SECONDS)
        memory = xvfb_support.pss_kib(program.tree())
    finally:
        program.stop()
    return painted, memory


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    meterlo = os.path.join(build, "meterlo")
    bare = os.path.join(build, "bench", "bare_webview")
    results = {"meterlo": [], "bare": []}
    for _ in range(runs):
        for name, argv in (("meterlo", [meterlo]), ("bare", [bare])):
            env = xvfb_support.home_env(METERLO_TEST_PAGE_SCRIPT=xvfb_support.FIRST_PAINT_SCRIPT)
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
