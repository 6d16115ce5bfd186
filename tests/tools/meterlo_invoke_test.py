#!/usr/bin/env python3
"""Black-box tests of meterlo-invoke: settings commands end to end."""
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

INVOKE = os.environ["INVOKE"]
failures = []
passed = 0


def check(name, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failures.append("%s %s" % (name, detail))


def run(args, env, stdin=None):
    return subprocess.run([INVOKE] + args, capture_output=True, text=True, env=env, input=stdin, timeout=60)


def events(stderr):
    return [line for line in stderr.splitlines() if line.startswith("event ")]


DEFAULTS_KO = ('{"providerRefreshIntervals":{},"language":"ko","widgetVisible":true,"widgetDisplayMode":"floating",'
               '"widgetPosition":"bottom-right","widgetMonitorId":null,"widgetProviderIds":[],"widgetOpacity":0.9,'
               '"widgetUsageBarWidthPercent":100,"mainWindowWidth":null,"mainWindowHeight":null,"providerProfiles":[],'
               '"startInTray":false,"mainWindowColorMode":"system","mainWindowTimelineVisible":true,'
               '"reverseUsageDisplay":false,"use24HourTime":false,"anthropicHideOrgSelector":false,'
               '"openaiHideSparkUsage":false,"googleHideClaudeGptUsage":false,"autoStartOnBoot":false}')

TEMPLATE = ("# Meterlo Configuration\n\nlogger:\n  # Log level: trace, debug, info, warn, error\n  level: info\n  \n"
            "  # Enable stdout logging\n  enable_stdout: true\n\n  # Number of startup log backups to retain\n"
            "  max_backup_files: 5\n\nwatcher:\n  # File watcher interval in seconds (default: 60)\n"
            "  # Changes to this config file will be detected and applied\n  interval_secs: 60\n  \n"
            "  # Enable/disable config file watching (default: true)\n  enabled: true\n")


def main():
    with tempfile.TemporaryDirectory() as home:
        env = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "METERLO_MONITORS_FILE")}
        env.update(USERPROFILE=home, HOME=home, LANG="ko_KR.UTF-8")
        data = os.path.join(home, ".meterlo")
        settings_file = os.path.join(data, "settings.json")

        r = run(["get_default_settings"], env)
        check("defaults exit", r.returncode == 0, r.stderr)
        check("defaults text", r.stdout.strip() == DEFAULTS_KO, r.stdout)
        with open(os.path.join(data, "app-config.yaml"), "rb") as f:
            check("config template", f.read() == TEMPLATE.encode())

        r = run(["get_default_settings"], dict(env, LANG="zh_TW.UTF-8"))
        check("zh-TW", json.loads(r.stdout)["language"] == "zh-TW", r.stdout)
        r = run(["get_default_settings"], dict(env, LANG="C"))
        check("C locale", json.loads(r.stdout)["language"] == "en", r.stdout)

        defaults = json.loads(DEFAULTS_KO)
        good = dict(defaults, providerProfiles=[{"id": "openai-1", "kind": "openai", "nickname": None}])
        r = run(["save_settings", json.dumps({"settings": good})], env)
        check("save ok", r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr)
        saved_events = events(r.stderr)
        check("one event", len(saved_events) == 1 and saved_events[0].startswith("event settings-changed {"), r.stderr)
        with open(settings_file) as f:
            text = f.read()
        check("indented file", text.startswith('{\n  "providerRefreshIntervals": {\n    "openai-1": 30\n  },\n')
              and not text.endswith("\n"), text[:80])
        payload = json.loads(saved_events[0].split(" ", 2)[2]) if saved_events else {}
        check("event payload is the normalised record", payload.get("providerRefreshIntervals") == {"openai-1": 30})

        for change, message in [({"widgetOpacity": 1.5}, "widget_opacity must be between 0 and 1"),
                                ({"widgetPosition": "Bottom-Right"}, "invalid widget_position"),
                                ({"widgetUsageBarWidthPercent": 59},
                                 "widget_usage_bar_width_percent must be between 60 and 100")]:
            r = run(["save_settings", json.dumps({"settings": dict(good, **change)})], env)
            check("invalid save " + message, r.returncode == 1 and json.loads(r.stdout) == message, r.stdout)
            check("no event " + message, not events(r.stderr), r.stderr)
            with open(settings_file) as f:
                check("file untouched " + message, f.read() == text)

        r = run(["save_settings", json.dumps({"settings": {"language": "en"}})], env)
        check("settings arg error", r.returncode == 1 and json.loads(r.stdout) ==
              "invalid args `settings` for command `save_settings`: missing field `widgetVisible`", r.stdout)
        r = run(["create_provider_profile", '{"providerKind":"claude"}'], env)
        check("kind arg error", r.returncode == 1 and json.loads(r.stdout).startswith(
            "invalid args `providerKind` for command `create_provider_profile`: unknown variant `claude`"), r.stdout)
        r = run(["create_provider_profile", '{"providerKind":"z_ai"}'], env)
        profile = json.loads(r.stdout) if r.returncode == 0 else {}
        check("new profile", re.fullmatch(r"z_ai-\d{13}", profile.get("id", "")) and profile.get("nickname", 1) is None,
              r.stdout)
        r = run(["no_such_command"], env)
        check("unknown command", r.returncode == 1 and "not found" in json.loads(r.stdout), r.stdout)

        r = run(["load_settings"], env)
        check("load", r.returncode == 0 and json.loads(r.stdout)["providerProfiles"][0]["id"] == "openai-1", r.stdout)

        # Page log lines: the file's pattern, and no forged lines.
        r = run(["log_frontend", json.dumps({"level": "error", "message": "hi\r\nforged INFO x - y", "source": "ui/App.tsx",
                                             "line": 3})], env)
        check("log_frontend answers null", r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr)
        with open(os.path.join(data, "logs", "Meterlo.log"), "rb") as f:
            lines = f.read().split(b"\r\n")
        last = [l for l in lines if b"Frontend log" in l]
        check("log line pattern", last and re.fullmatch(
            rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d ERROR ui/App\.tsx - "
            rb"Frontend log\(message: hi\\r\\nforged INFO x - y\)", last[-1]), last)

        # Sessions: every line starts at once; answers come as they finish.
        r = run(["--session"], env, stdin='{"id":1,"command":"get_providers"}\n{"id":"b","command":"load_settings"}\n'
                                          'not json\n{"id":3,"command":"nope"}\n')
        answers = {json.dumps(a["id"]): a for a in map(json.loads, r.stdout.splitlines())}
        check("session answers", set(answers) == {"1", '"b"', "null", "3"}, r.stdout)
        check("session ok", len(answers.get("1", {}).get("ok", [])) == 4, r.stdout)
        check("session error", "error" in answers.get("3", {}), r.stdout)

        # A kill at any moment of a save leaves the old or the new file, never a torn one.
        big = dict(good, providerProfiles=[{"id": "openai-%d" % i, "kind": "openai", "nickname": "n" * 200}
                                           for i in range(400)])
        argument = json.dumps({"settings": big})
        torn = 0
        for i in range(40):
            p = subprocess.Popen([INVOKE, "save_settings", argument], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            time.sleep(random.uniform(0.0, 0.05))
            p.send_signal(signal.SIGKILL)
            p.wait()
            with open(settings_file) as f:
                try:
                    json.loads(f.read())
                except ValueError:
                    torn += 1
        check("never torn", torn == 0, "%d torn files" % torn)
        leftovers = [n for n in os.listdir(data) if n.startswith(".settings.json.")]
        check("temporary names", all(re.fullmatch(r"\.settings\.json\.[A-Za-z0-9]{6}", n) for n in leftovers), leftovers)

    for f in failures:
        print("FAILED:", f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
