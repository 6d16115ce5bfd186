#!/usr/bin/env python3
"""Memory and provider traffic over a long run of usage polls.

Test builds only. Runs on a session bus (with a throw-away keyring it starts
itself) and, for the program, an X server, e.g.
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        /usr/bin/python3 bench/long_run_bench.py build calls

Every case has signed-in Z.ai profiles (--profiles) whose quota comes from a
fake server on 127.0.0.1, in a home folder of its own.

  calls    the program's main page calls get_usage --calls times in a row
           (bench/usage_calls_page.js), one call at a time, over the
           profiles in turn, after --warm-up calls; the cards refresh
           nothing on their own. Prints the RSS of the program's own process
           (not its web processes) after the warm-up and as the calls go on.
  session  the same calls through `meterlo-invoke --session`, one at a time;
           its RSS.
  soak     the program for --minutes with the profiles refreshed every
           --interval seconds, the widget shown with every profile pinned
           (or off: --no-widget);
           each minute the RSS of the program's own process, the PSS and
           private memory of its web process and the provider's usage
           requests in that minute.
"""
import argparse
import os
import sys
import time

import xvfb_support

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools"))
import tool_test_support  # noqa: E402

CALLS_PAGE = os.path.join(HERE, "usage_calls_page.js")


def prepare_home(env, invoke, fake, count, interval, widget):
    """`count` signed-in Z.ai profiles refreshed every `interval` seconds (0:
    never on their own), English, the widget shown with all of them pinned or
    off. The profile ids."""
    tool_test_support.write_endpoints(env, env["HOME"], {"z_ai_api": fake.server.base, "relay": fake.server.base,
                                                         "update_feed": fake.server.base})

    def call(command, args=None):
        return tool_test_support.invoke_command(invoke, env, command, args)

    profiles = []
    while len(profiles) < count:
        profile = call("create_provider_profile", {"providerKind": "z_ai"})
        if all(p["id"] != profile["id"] for p in profiles):
            profiles.append(profile)
    ids = [p["id"] for p in profiles]
    settings = call("get_default_settings")
    settings.update(providerProfiles=profiles, providerRefreshIntervals={i: interval for i in ids}, language="en",
                    widgetVisible=widget, widgetProviderIds=ids if widget else [])
    call("save_settings", {"settings": settings})
    for i in ids:
        call("set_z_ai_api_key", {"providerProfileId": i, "apiKey": f"zk-{i}.bench"})
    return ids


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def web_memory_kib(pids):
    """PSS and private memory (what would be freed if it ended; other WebKit
    programs running meanwhile do not change it) of the web process."""
    pss = private = 0
    for pid in pids:
        if xvfb_support.process_name(pid) != "WebKitWebProcess":
            continue
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    name, _, rest = line.partition(":")
                    if name == "Pss":
                        pss += int(rest.split()[0])
                    elif name in ("Private_Clean", "Private_Dirty"):
                        private += int(rest.split()[0])
        except OSError:
            pass
    return pss, private


def print_row(label, rss, base):
    print(f"  {label:24s} RSS {rss / 1024:7.1f} MiB" + (f" ({(rss - base) / 1024:+.2f} MiB)" if base else ""))
    sys.stdout.flush()


def page_calls(binary, invoke, fake, options):
    env = xvfb_support.home_env(LANG="en_US.UTF-8")
    prepare_home(env, invoke, fake, options.profiles, 0, False)
    if options.calls % options.warm_up:
        raise SystemExit("--calls must be a multiple of --warm-up")
    total = options.warm_up + options.calls
    # Figures at about every tenth of the run, where the page logs.
    step = max(1, options.calls // 10 // options.warm_up) * options.warm_up
    with open(CALLS_PAGE) as f:
        script = f.read().replace("__CALLS__", str(total)).replace("__STEP__", str(options.warm_up))
    page = os.path.join(env["HOME"], "calls_page.js")
    with open(page, "w") as f:
        f.write(script)
    env["METERLO_TEST_PAGE_SCRIPT"] = page
    program = xvfb_support.Program([binary], env, read_stdout=True)
    try:
        print(f"the program, {options.calls} get_usage calls from its page over {options.profiles} profile(s) "
              f"after {options.warm_up}:")
        base = 0
        for done in range(options.warm_up, total + 1, options.warm_up):
            if program.wait_for_line(f"usage-calls: {done}", timeout=600, anywhere=True) is None:
                raise RuntimeError("the page stopped calling: " + str(program.lines[-5:]))
            rss = rss_kib(program.proc.pid)
            if done == options.warm_up:
                base = rss
                print_row(f"after {done} calls", rss, 0)
            elif (done - options.warm_up) % step == 0 or done == total:
                print_row(f"after {done - options.warm_up} more", rss, base)
        answer = program.page_script_answer(timeout=60)[1]
        print(f"  {answer}; {fake.quota_requests} provider requests")
    finally:
        program.stop()


def session_calls(invoke, fake, options):
    env = xvfb_support.home_env(LANG="en_US.UTF-8")
    ids = prepare_home(env, invoke, fake, options.profiles, 0, False)
    session = tool_test_support.Session(invoke, env)
    step = max(1, options.calls // 10)
    print(f"meterlo-invoke --session, {options.calls} get_usage calls one at a time over {options.profiles} "
          f"profile(s) after {options.warm_up}:")
    base = 0
    try:
        for i in range(options.warm_up + options.calls):
            session.send(i, "get_usage", {"providerProfileId": ids[i % len(ids)]})
            answer = session.next_answer()
            if "ok" not in answer:
                raise RuntimeError(f"call {i}: {answer}")
            done = i + 1 - options.warm_up
            if done == 0:
                base = rss_kib(session.process.pid)
                print_row(f"after {options.warm_up} calls", base, 0)
            elif done > 0 and (done % step == 0 or done == options.calls):
                print_row(f"after {done} more", rss_kib(session.process.pid), base)
    finally:
        session.finish()
    print(f"  {fake.quota_requests} provider requests")


def soak(binary, invoke, fake, options):
    env = xvfb_support.home_env(LANG="en_US.UTF-8")
    widget = not options.no_widget
    prepare_home(env, invoke, fake, options.profiles, options.interval, widget)
    program = xvfb_support.Program([binary], env)
    try:
        print(f"the program for {options.minutes} min, {options.profiles} profile(s) refreshed every "
              f"{options.interval} s, " + ("the widget shown with all pinned" if widget else "the widget off")
              + f" (asked for: {options.profiles * 60 // options.interval} usage requests a minute):")
        start = time.monotonic()
        requests = fake.quota_requests
        for minute in range(1, options.minutes + 1):
            time.sleep(max(0.0, start + 60 * minute - time.monotonic()))
            if program.proc.poll() is not None:
                raise RuntimeError("the program ended")
            pss, private = web_memory_kib(program.tree())
            now = fake.quota_requests
            print(f"  minute {minute:3d}: program RSS {rss_kib(program.proc.pid) / 1024:6.1f} MiB, web process PSS "
                  f"{pss / 1024:6.1f} MiB (private {private / 1024:6.1f} MiB), {now - requests} usage requests")
            sys.stdout.flush()
            requests = now
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("case", choices=["calls", "session", "soak"])
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--warm-up", type=int, default=500)
    parser.add_argument("--profiles", type=int, default=None, help="1 for calls and session, 2 for soak")
    parser.add_argument("--minutes", type=int, default=25)
    parser.add_argument("--interval", type=int, default=1, help="refresh interval of the soak, seconds")
    parser.add_argument("--no-widget", action="store_true", help="the soak with the widget off")
    options = parser.parse_args()
    if options.profiles is None:
        options.profiles = 2 if options.case == "soak" else 1
    binary = os.path.join(options.build, "meterlo")
    invoke = os.path.join(options.build, "tools", "meterlo-invoke")
    xvfb_support.start_keyring()
    fake = xvfb_support.FakeZai(tokens_percent=40, no_delay=True)
    try:
        if options.case == "calls":
            page_calls(binary, invoke, fake, options)
        elif options.case == "session":
            session_calls(invoke, fake, options)
        else:
            soak(binary, invoke, fake, options)
    finally:
        fake.server.stop()


if __name__ == "__main__":
    main()
