#!/usr/bin/env python3
"""Black-box tests of meterlo-invoke: settings, sign-in and usage commands end to end."""
import json
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

from tool_test_support import (Checks, FakeServer, Session, answer, browser_redirect, check_no_secret_in_log,
                               form_of, home_env, in_private_session, keyring_labels, log_text, make_data_folder,
                               missing_tools, run_tool, seed_credential, unlock_keyring, write_endpoints)

INVOKE = os.environ["INVOKE"]
check = Checks()


def run(args, env, stdin=None):
    return run_tool(INVOKE, args, env, stdin=stdin)


def events(stderr):
    return [line for line in stderr.splitlines() if line.startswith("event ")]


DEFAULTS_KO = ('{"providerRefreshIntervals":{},"language":"ko","widgetVisible":true,"widgetDisplayMode":"floating",'
               '"widgetPosition":"bottom-right","widgetMonitorId":null,"widgetProviderIds":[],"widgetOpacity":0.9,'
               '"widgetUsageBarWidthPercent":100,"mainWindowWidth":null,"mainWindowHeight":null,"providerProfiles":[],'
               '"startInTray":false,"mainWindowColorMode":"system","mainWindowTimelineVisible":true,'
               '"reverseUsageDisplay":false,"use24HourTime":false,"anthropicHideOrgSelector":false,'
               '"openaiHideSparkUsage":false,"googleHideClaudeGptUsage":false,"anthropicHideModelWindows":false,'
               '"autoStartOnBoot":false,"usageNotificationsEnabled":true,"usageNotificationThresholds":[80,95]}')

TEMPLATE = ("# Meterlo Configuration\n\nlogger:\n  # Log level: trace, debug, info, warn, error\n  level: info\n  \n"
            "  # Enable stdout logging\n  enable_stdout: true\n\n  # Number of startup log backups to retain\n"
            "  max_backup_files: 5\n\nwatcher:\n  # File watcher interval in seconds (default: 60)\n"
            "  # Changes to this config file will be detected and applied\n  interval_secs: 60\n  \n"
            "  # Enable/disable config file watching (default: true)\n  enabled: true\n\nwindows:\n"
            "  # Seconds the windows process stays after its last window hid (then it ends; the next show starts it"
            " again).\n  grace_secs: 60\n")


def main():
    with tempfile.TemporaryDirectory() as home:
        env = home_env(home, "ko_KR.UTF-8", drop=("LANGUAGE", "LC_ALL", "LC_MESSAGES"))
        data = os.path.join(home, ".meterlo")
        settings_file = os.path.join(data, "settings.json")

        # Help: the usage and every command on stdout, exit 0, with or
        # without --help, and nothing of the data folder touched.
        helps = [run(args, env) for args in ([], ["--help"], ["-h"])]
        for args, r in zip(([], ["--help"], ["-h"]), helps):
            check("help exit %s" % args, r.returncode == 0 and r.stderr == "", r.stdout + r.stderr)
            check("help text %s" % args, r.stdout == helps[0].stdout, r.stdout)
        help_lines = helps[0].stdout.splitlines()
        check("help usage", help_lines[:3] == ["usage: meterlo-invoke COMMAND [JSON_ARGS]",
                                               "       meterlo-invoke --session",
                                               "       meterlo-invoke --help"], help_lines[:3])
        listed = help_lines[help_lines.index("Commands:") + 1:] if "Commands:" in help_lines else []
        check("help commands", {"  get_usage", "  load_settings", "  set_auto_start_on_boot", "  report_bug"}
              <= set(listed) and len(listed) > 40, listed)
        check("help touches nothing", not os.path.exists(data), os.listdir(home))

        # The version: one line, exit 0, nothing touched.
        r = run(["--version"], env)
        check("version", r.returncode == 0 and r.stderr == ""
              and re.fullmatch(r"meterlo-invoke \d+\.\d+\.\d+ \(build [0-9a-z-]+\)\n", r.stdout), r.stdout + r.stderr)
        check("version touches nothing", not os.path.exists(data), os.listdir(home))

        # A malformed command line: the usage on stderr, exit 2, nothing run.
        for args in (["--bogus"], ["-x", "{}"], ["--session", "x"], ["--help", "x"], ["--version", "x"],
                     ["get_default_settings", "{}", "extra"]):
            r = run(args, env)
            check("malformed %s" % args, r.returncode == 2 and r.stdout == ""
                  and r.stderr.startswith("usage: meterlo-invoke COMMAND"), (r.returncode, r.stdout, r.stderr))
        check("malformed touches nothing", not os.path.exists(data), os.listdir(home))

        r = run(["get_default_settings"], env)
        check("defaults exit", r.returncode == 0, r.stderr)
        check("defaults text", r.stdout.strip() == DEFAULTS_KO, r.stdout)
        with open(os.path.join(data, "app-config.yaml"), "rb") as f:
            check("config template", f.read() == TEMPLATE.encode())
        # The configuration's line goes to the log; stderr carries events alone.
        check("stderr clean", r.stderr == "", r.stderr)
        config_line = "Config loaded(path: %s)" % os.path.join(data, "app-config.yaml")
        check("config line in the log", config_line in log_text(data), log_text(data)[-2000:])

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
        # The first profile saved on the defaults is pinned to the widget,
        # which so shows usage rather than an empty box.
        check("first profile pinned", payload.get("widgetProviderIds") == ["openai-1"], payload)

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

        # A profile added the page's way (create, then save the profiles and
        # intervals) after the user unpinned every profile is pinned too.
        before_add = json.loads(run(["load_settings"], env).stdout)
        r = run(["save_settings", json.dumps({"settings": dict(before_add, widgetProviderIds=[]),
                                              "fields": ["widgetProviderIds"]})], env)
        check("unpin all", r.returncode == 0, r.stdout + r.stderr)
        added = dict(before_add, providerProfiles=before_add["providerProfiles"] + [profile],
                     providerRefreshIntervals=dict(before_add["providerRefreshIntervals"], **{profile.get("id", ""): 300}))
        r = run(["save_settings", json.dumps({"settings": added,
                                              "fields": ["providerProfiles", "providerRefreshIntervals"]})], env)
        pins = json.loads(run(["load_settings"], env).stdout).get("widgetProviderIds")
        check("added while none is pinned", r.returncode == 0 and pins == [profile.get("id")], (r.stdout, pins))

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

        # Monitors and windows of the headless shell; in the monitors file number 1 marks the primary one.
        monitors_file = os.path.join(home, "monitors.json")
        with open(monitors_file, "w") as f:
            json.dump([{"number": 2, "name": "DP-1", "x": 0, "y": 0, "width": 2560, "height": 1440, "scaleFactor": 1.5},
                       {"number": 1, "name": None, "x": -1920, "y": 0, "width": 1920, "height": 1080,
                        "scaleFactor": 1.25}], f)
        monitors_env = dict(env, METERLO_MONITORS_FILE=monitors_file)
        r = run(["get_primary_monitor"], monitors_env)
        check("primary monitor", r.returncode == 0 and r.stdout.strip() ==
              '{"id":"geometry:-1920:0:1920:1080:1.250","number":1,"name":null,"x":-1920,"y":0,"width":1920,'
              '"height":1080,"scaleFactor":1.25}', r.stdout + r.stderr)
        r = run(["get_widget_size"], monitors_env)
        check("widget size at the first monitor's scale", r.returncode == 0 and
              r.stdout.strip() == '{"width":345.0,"height":93.0}', r.stdout)

        # Without a monitor list the tool does not know the monitors: a read
        # answers the stored widget monitor and writes nothing; with a list it
        # falls back to the primary one and writes that back.
        with open(settings_file) as f:
            stored = json.load(f)
        stored["widgetMonitorId"] = "name:DP-9"
        stored_text = json.dumps(stored, indent=2)
        with open(settings_file, "w") as f:
            f.write(stored_text)
        primary = "geometry:-1920:0:1920:1080:1.250"
        for name, run_env, answered, on_disk in [("without a monitor list", env, "name:DP-9", "name:DP-9"),
                                                 ("with one", monitors_env, primary, primary)]:
            r = run(["load_settings"], run_env)
            check("load monitor " + name, r.returncode == 0 and json.loads(r.stdout)["widgetMonitorId"] == answered,
                  r.stdout + r.stderr)
            with open(settings_file) as f:
                file_text = f.read()
            check("stored monitor " + name, json.loads(file_text)["widgetMonitorId"] == on_disk, file_text)
            if run_env is env:
                check("nothing written " + name, file_text == stored_text, file_text)

        # Sessions: every line starts at once; answers come as they finish.
        r = run(["--session"], env, stdin='{"id":1,"command":"get_providers"}\n{"id":"b","command":"load_settings"}\n'
                                          'not json\n{"id":3,"command":"nope"}\n')
        answers = {json.dumps(a["id"]): a for a in map(json.loads, r.stdout.splitlines())}
        check("session answers", set(answers) == {"1", '"b"', "null", "3"}, r.stdout)
        check("session ok", len(answers.get("1", {}).get("ok", [])) == 4, r.stdout)
        check("session error", "error" in answers.get("3", {}), r.stdout)

        # The autostart entry the tool writes starts the program, not the
        # tool: here the build tree's (build/meterlo, a folder up); an
        # installed tool's, the one beside it (the install test checks that).
        auto_start_env = dict(env, XDG_CONFIG_HOME=os.path.join(home, "config"))
        r = run(["set_auto_start_on_boot", '{"enabled":true}'], auto_start_env)
        check("auto-start on", r.returncode == 0, r.stdout + r.stderr)
        with open(os.path.join(home, "config", "autostart", "meterlo.desktop"), encoding="utf-8") as f:
            entry_lines = f.read().splitlines()
        exec_lines = [line[len("Exec="):] for line in entry_lines if line.startswith("Exec=")]
        try_exec_lines = [line[len("TryExec="):] for line in entry_lines if line.startswith("TryExec=")]
        program = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(INVOKE)), "..", "meterlo"))
        check("auto-start runs the program", [shlex.split(line) for line in exec_lines] == [[program]], exec_lines)
        # Its TryExec names the same file, so a session skips the entry once
        # the program is gone.
        check("auto-start tries the program", try_exec_lines == [program], try_exec_lines)

        # Saves of different members, started at once in separate processes
        # from the same old settings (as the program and a script beside it
        # may): each is written over the others, none undoes another.
        changes = {"use24HourTime": True, "startInTray": True, "reverseUsageDisplay": True,
                   "anthropicHideOrgSelector": True, "openaiHideSparkUsage": True, "googleHideClaudeGptUsage": True,
                   "anthropicHideModelWindows": True, "mainWindowTimelineVisible": False, "widgetOpacity": 0.5, "widgetPosition": "top-left",
                   "language": "de", "widgetUsageBarWidthPercent": 70, "mainWindowColorMode": "dark"}
        for attempt in range(3):
            check("reset %d" % attempt, run(["save_settings", json.dumps({"settings": good})], env).returncode == 0)
            old = json.loads(run(["load_settings"], env).stdout)
            savers = [subprocess.Popen([INVOKE, "save_settings",
                                        json.dumps({"settings": dict(old, **{key: value}), "fields": [key]})],
                                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                      for key, value in changes.items()]
            codes = [p.wait(timeout=60) for p in savers]
            saved = json.loads(run(["load_settings"], env).stdout)
            check("concurrent saves %d" % attempt, codes == [0] * len(changes)
                  and {key: saved[key] for key in changes} == changes, saved)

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

    accounts_end_to_end()
    return check.report()


# ---------------------------------------------------------------------------
# Accounts: sign-in and usage commands against fake providers on 127.0.0.1
# and a Secret Service of their own (a private D-Bus session with a throw-away
# gnome-keyring), so a developer's real keyring is never touched.

# Every fake secret carries this marker; none may reach the log.
SECRET_MARK = "FAKETOKEN"
ZAI_KEY = "zk-id.zai-key-" + SECRET_MARK
GOOGLE_CODE = "gcode-" + SECRET_MARK
GOOGLE_ACCESS = "g-access-" + SECRET_MARK
GOOGLE_REFRESH = "g-refresh-" + SECRET_MARK
OPENAI_STALE = "oa-stale-" + SECRET_MARK
OPENAI_REFRESH = "oa-refresh-" + SECRET_MARK
OPENAI_FRESH = "oa-fresh-" + SECRET_MARK
OPENAI_FRESH_REFRESH = "oa-fresh-refresh-" + SECRET_MARK

ZAI_QUOTA = {"code": 200, "success": True, "data": {"limits": [
    {"type": "TOKENS_LIMIT", "unit": 3, "number": 5, "percentage": 37.5, "nextResetTime": 4102444800000}]}}
OPENAI_USAGE = {"plan_type": "plus", "rate_limit": {
    "primary_window": {"used_percent": 25, "limit_window_seconds": 18000, "reset_at": 1738342800}}}
OPENAI_CREDITS = {"credits": [], "available_count": 0}


class FakeProviders:
    """One HTTP server on 127.0.0.1 standing in for every provider host."""

    def __init__(self):
        self.server = FakeServer(lambda method, path, query, headers, body: self.route(
            method, path, headers.get("Authorization", ""), form_of(body)))
        self.base = self.server.base
        self.stop = self.server.stop

    def taken(self):
        """(method, path, authorization, form or None) of the requests since the last call."""
        return [(rq.method, rq.path, rq.headers.get("Authorization", ""), form_of(rq.body))
                for rq in self.server.taken()]

    def route(self, method, path, auth, form):
        if path == "/api/monitor/usage/quota/limit":
            return (200, ZAI_QUOTA) if auth == "Bearer " + ZAI_KEY else (401, {"msg": "bad key"})
        if method == "POST" and path == "/token":  # Google's token endpoint
            if form and form.get("grant_type") == "authorization_code" and form.get("code") == GOOGLE_CODE:
                return 200, {"access_token": GOOGLE_ACCESS, "token_type": "Bearer", "expires_in": 3600,
                             "refresh_token": GOOGLE_REFRESH}
            return 400, {"error": "invalid_grant"}
        if path == "/oauth2/v2/userinfo":
            return 200, {"email": "someone@example.com"}
        if method == "POST" and path == "/oauth/token":  # OpenAI's token endpoint
            if form and form.get("grant_type") == "refresh_token" and form.get("refresh_token") == OPENAI_REFRESH:
                return 200, {"access_token": OPENAI_FRESH, "token_type": "Bearer", "expires_in": 3600,
                             "refresh_token": OPENAI_FRESH_REFRESH}
            return 400, {"error": "invalid_grant"}
        if path == "/backend-api/wham/usage":
            return (200, OPENAI_USAGE) if auth == "Bearer " + OPENAI_FRESH else (401, {"detail": "expired"})
        if path == "/backend-api/wham/rate-limit-reset-credits":
            return 200, OPENAI_CREDITS
        return 404, {"error": "no route"}



def stored_items(env):
    return keyring_labels("Meterlo.auth", env)


def accounts_main():
    """Runs inside a private D-Bus session (see accounts_end_to_end)."""
    unlock_keyring()
    fake = FakeProviders()
    with tempfile.TemporaryDirectory() as home:
        env = home_env(home, "en_US.UTF-8")
        # Every level, so that nothing slips out through a debug line.
        data = make_data_folder(home, TEMPLATE.replace("level: info", "level: trace"))
        write_endpoints(env, home, {name: fake.base for name in ("openai_signin", "openai_backend", "google_accounts",
                                                                 "google_token", "google_api", "z_ai_api")})

        # Profiles: a new Z.ai profile from the command, and fixed ids for the others.
        r = run(["create_provider_profile", '{"providerKind":"z_ai"}'], env)
        zai = json.loads(r.stdout)["id"] if r.returncode == 0 else "z_ai-0"
        profiles = [{"id": zai, "kind": "z_ai", "nickname": None},
                    {"id": "google-e2e", "kind": "google", "nickname": None},
                    {"id": "openai-retry", "kind": "openai", "nickname": None},
                    {"id": "openai-expired", "kind": "openai", "nickname": None},
                    {"id": "openai-missing", "kind": "openai", "nickname": None}]
        settings = json.loads(run(["get_default_settings"], env).stdout)
        settings["providerProfiles"] = profiles
        r = run(["save_settings", json.dumps({"settings": settings})], env)
        check("accounts settings saved", r.returncode == 0, r.stdout + r.stderr)

        # Z.ai: the key is checked with the provider, stored, and used for usage.
        r = run(["set_z_ai_api_key", json.dumps({"providerProfileId": zai, "apiKey": "  " + ZAI_KEY + " "})], env)
        check("z.ai key saved", r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr)
        r = run(["set_z_ai_api_key", json.dumps({"providerProfileId": zai, "apiKey": "wrong-" + SECRET_MARK})], env)
        check("z.ai wrong key", r.returncode == 1 and answer(r) == "Failed to save Z.ai API key.", r.stdout)
        r = run(["get_usage", json.dumps({"providerProfileId": zai})], env)
        usage = answer(r) if r.returncode == 0 else {}
        check("z.ai usage", usage.get("five_hour") == {"utilization": 37.5, "resets_at": "2100-01-01T00:00:00+00:00"},
              r.stdout + r.stderr)
        r = run(["get_provider_auth_status", json.dumps({"providerProfileId": zai})], env)
        check("z.ai signed in", r.stdout.strip() == "true", r.stdout)
        fake.taken()

        # A browser sign-in, started and completed in one session: the
        # redirect is requested while complete_provider_auth waits for it.
        session = Session(INVOKE, env)
        session.send("start", "start_provider_auth", {"providerProfileId": "google-e2e"})
        started = session.next_answer()
        url = started.get("ok", "")
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
        check("sign-in url", url.startswith(fake.base + "/o/oauth2/v2/auth?") and query.get("state")
              and query.get("redirect_uri", "").startswith("http://127.0.0.1:"), started)
        session.send("complete", "complete_provider_auth", {"providerProfileId": "google-e2e", "code": None})
        page = browser_redirect(query.get("redirect_uri", "http://127.0.0.1:9/"),
                                {"code": GOOGLE_CODE, "state": query.get("state", "")})
        check("redirect page", page.status == 200, page.error)
        completed = session.finish()
        check("sign-in completed", completed == {"id": "complete", "ok": None}, completed)
        token_requests = [rq for rq in fake.taken() if rq[1] == "/token"]
        check("code exchanged once", len(token_requests) == 1 and token_requests[0][3].get("code_verifier"),
              token_requests)
        r = run(["get_provider_auth_status", '{"providerProfileId":"google-e2e"}'], env)
        check("google signed in", r.stdout.strip() == "true", r.stdout + r.stderr)

        # OpenAI: a 401 is answered by one refresh and one retry.
        seed_credential("openai-retry", {"provider": "openai", "type": "oauth", "access": OPENAI_STALE,
                                         "refresh": OPENAI_REFRESH, "expires": 0, "accountId": "acct-1"}, env)
        fake.taken()
        r = run(["get_usage", '{"providerProfileId":"openai-retry"}'], env)
        check("openai usage after retry", r.returncode == 0 and answer(r).get("plan_type") == "plus", r.stdout + r.stderr)
        seen = [(m, path, auth) for m, path, auth, _ in fake.taken()]
        check("one refresh, one retry", seen == [
            ("GET", "/backend-api/wham/usage", "Bearer " + OPENAI_STALE),
            ("POST", "/oauth/token", ""),
            ("GET", "/backend-api/wham/usage", "Bearer " + OPENAI_FRESH),
            ("GET", "/backend-api/wham/rate-limit-reset-credits", "Bearer " + OPENAI_FRESH)], seen)
        retry_lines = [l for l in log_text(data).split("\r\n") if "Retrying provider request after unauthorized" in l]
        check("one retry warning", len(retry_lines) == 1 and retry_lines[0].endswith(
            " WARN with_auth_refresh - Retrying provider request after unauthorized response(providerKind: openai, "
            "providerProfileId: openai-retry)"), retry_lines)
        r = run(["get_usage", '{"providerProfileId":"openai-retry"}'], env)
        seen = [path for _, path, _, _ in fake.taken()]
        check("refreshed credential stored", r.returncode == 0 and "/oauth/token" not in seen and len(seen) == 2, seen)

        # An expired credential is refreshed before the request.
        seed_credential("openai-expired", {"provider": "openai", "type": "oauth", "access": OPENAI_STALE,
                                           "refresh": OPENAI_REFRESH, "expires": 1000}, env)
        r = run(["get_usage", '{"providerProfileId":"openai-expired"}'], env)
        seen = [(path, auth) for _, path, auth, _ in fake.taken()]
        check("expired refreshed first", r.returncode == 0 and seen[:2] == [
            ("/oauth/token", ""), ("/backend-api/wham/usage", "Bearer " + OPENAI_FRESH)], seen)

        # No credential: the sentence, a log line, and no request.
        r = run(["get_usage", '{"providerProfileId":"openai-missing"}'], env)
        check("missing credential", r.returncode == 1 and answer(r) == "OpenAI authentication not found.", r.stdout)
        check("nothing sent", fake.taken() == [])
        check("missing credential logged", "ERROR get_usage - Provider usage failed(providerKind: openai, "
              "providerProfileId: ProviderProfileId(\"openai-missing\"), error: OpenAI auth not found)" in log_text(data))

        # Sign-outs leave no entry behind.
        check("entries before removal", stored_items(env) != [])
        for profile in profiles:
            r = run(["remove_auth", json.dumps({"providerProfileId": profile["id"]})], env)
            check("remove_auth " + profile["id"], r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr)
        check("keyring empty", stored_items(env) == [], stored_items(env))
        r = run(["get_provider_auth_status", json.dumps({"providerProfileId": zai})], env)
        check("signed out", r.stdout.strip() == "false", r.stdout)
        r = run(["remove_auth", '{"providerProfileId":"bad id"}'], env)
        check("remove_auth format", answer(r) == "Invalid provider_profile_id format", r.stdout)

        check_no_secret_in_log(check, data, SECRET_MARK)
    fake.stop()
    return check.report("accounts")


def accounts_end_to_end():
    """Runs accounts_main in a private D-Bus session with its own keyring."""
    missing = missing_tools(("dbus-run-session", "gnome-keyring-daemon", "secret-tool"))
    if missing:
        check("accounts tools", False, "needs " + ", ".join(missing))
        return
    r = in_private_session(__file__, "--accounts", timeout=300)
    sys.stdout.write(r.stdout)
    check("accounts end to end", r.returncode == 0, r.stderr[-2000:])


if __name__ == "__main__":
    sys.exit(accounts_main() if sys.argv[1:] == ["--accounts"] else main())
