#!/usr/bin/env python3
"""The keyring is the truth: meterlo-invoke processes (one long session
standing in for the running program, short runs standing in for a script)
against a real gnome-keyring in a private D-Bus session, with fake providers
on 127.0.0.1. A locked keyring is not "signed out", a token another process
refreshed is taken from the keyring, and a refresh that ends after a
sign-out or a new sign-in stores nothing."""
import base64
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from tool_test_support import (Checks, FakeServer, PromptCounter, Session, answer, browser_redirect,
                               check_no_secret_in_log, credential_attributes, credential_entries, form_of, home_env,
                               in_private_session, keyring_labels, Keyring, make_data_folder, missing_tools, run_tool,
                               seed_credential, unlock_keyring, write_endpoints)

INVOKE = os.environ.get("INVOKE", "")
check = Checks()

SECRET_MARK = "FAKETOKEN"
ZAI_KEY = "zk-id.zai-key-" + SECRET_MARK
ZAI_QUOTA = {"code": 200, "success": True, "data": {"limits": [
    {"type": "TOKENS_LIMIT", "unit": 3, "number": 5, "percentage": 37.5, "nextResetTime": 1738342800000}]}}
OPENAI_USAGE = {"plan_type": "plus", "rate_limit": {
    "primary_window": {"used_percent": 25, "limit_window_seconds": 18000, "reset_at": 1738342800}}}
GOOGLE_CODE = "gcode-" + SECRET_MARK
SERVICE = "Meterlo.auth"
CONFIG = "logger:\n  level: trace\n  enable_stdout: false\n"


class Providers:
    """Z.ai, OpenAI and Google on one fake server. Both token endpoints take
    each refresh token once (a spent one gets invalid_grant) and issue tokens
    that expire within the program's refresh margin, so every use of a
    credential refreshes it; OpenAI's usage takes only the newest access
    token. A refresh token named in `hold` waits at the endpoint until
    `release` is set."""

    def __init__(self):
        self.lock = threading.Lock()
        self.issued = 0
        self.spent = set()
        self.newest_openai_access = None
        self.hold = None
        self.held = threading.Event()
        self.release = threading.Event()
        self.server = FakeServer(self.route, serial=False)
        self.base = self.server.base

    def issue(self, prefix, expires_in):
        with self.lock:
            self.issued += 1
            n = self.issued
        return {"access_token": "%s-access-%d-%s" % (prefix, n, SECRET_MARK), "token_type": "Bearer",
                "expires_in": expires_in, "refresh_token": "%s-refresh-%d-%s" % (prefix, n, SECRET_MARK)}

    def refresh(self, prefix, token):
        if token == self.hold:
            self.held.set()
            self.release.wait(60)
        with self.lock:
            if token in self.spent:
                return 400, {"error": "invalid_grant", "error_description": "refresh token reused"}
            self.spent.add(token)
        answer = self.issue(prefix, 30)
        if prefix == "oa":
            self.newest_openai_access = answer["access_token"]
        return 200, answer

    def route(self, method, path, query, headers, body):
        auth = headers.get("Authorization", "")
        form = form_of(body) or {}
        if path == "/api/monitor/usage/quota/limit":
            return (200, ZAI_QUOTA) if auth == "Bearer " + ZAI_KEY else (401, {"msg": "bad key"})
        if method == "POST" and path == "/oauth/token" and form.get("grant_type") == "refresh_token":
            return self.refresh("oa", form.get("refresh_token"))
        if path == "/backend-api/wham/usage":
            return (200, OPENAI_USAGE) if auth == "Bearer %s" % self.newest_openai_access else (401, {"detail": "x"})
        if path == "/backend-api/wham/rate-limit-reset-credits":
            return 200, {"credits": [], "available_count": 0}
        if method == "POST" and path == "/token":
            if form.get("grant_type") == "refresh_token":
                return self.refresh("g", form.get("refresh_token"))
            if form.get("grant_type") == "authorization_code" and form.get("code") == GOOGLE_CODE:
                return 200, self.issue("g-new", 3600)
            return 400, {"error": "invalid_grant"}
        if path == "/oauth2/v2/userinfo":
            return 200, {"email": "someone@example.com"}
        return 404, {"error": "no route"}

    def refreshes(self):
        return [rq for rq in self.server.taken() if rq.path in ("/oauth/token", "/token")
                and b"grant_type=refresh_token" in rq.body]


def stored_credential(profile_id, env):
    """The profile's stored credential as JSON, None when it has none."""
    def lookup(entry):
        r = subprocess.run(["secret-tool", "lookup", "target", entry + "." + SERVICE], capture_output=True,
                           text=True, env=env, timeout=30)
        return r.stdout if r.returncode == 0 else None
    meta = lookup("auth-%s-meta" % profile_id)
    if meta is None:
        return None
    meta = json.loads(meta)
    # Version 2 names its chunks by generation too.
    chunk = "auth-%s-chunk-" % profile_id + ("%d-" % meta["generation"] if meta["version"] == 2 else "")
    text = "".join(lookup(chunk + str(i)) or "" for i in range(meta["chunks"]))
    return json.loads(base64.b64decode(text))


class Program:
    """`meterlo-invoke --session` standing in for the running program: one
    process that keeps the credentials it has read."""

    def __init__(self, env):
        self.session = Session(INVOKE, env)
        self.count = 0

    def send(self, command, args):
        self.count += 1
        call_id = "%s-%d" % (command, self.count)
        self.session.send(call_id, command, args)
        return call_id

    def answers(self, n):
        return {a.get("id"): a for a in (self.session.next_answer() for _ in range(n))}

    def call(self, command, args):
        call_id = self.send(command, args)
        return self.answers(1).get(call_id, {})


def locked_keyring(env, keyring, program):
    """Started with the keyring locked: polls fail as a keyring failure,
    not as "no key", and once the keyring is unlocked the same process
    gets the usage."""
    r = run_tool(INVOKE, ["set_z_ai_api_key", json.dumps({"providerProfileId": "z-1", "apiKey": ZAI_KEY})], env)
    check("z.ai key saved", r.returncode == 0, r.stdout + r.stderr)
    keyring.lock()
    check("keyring locked", keyring.locked())

    usage = program.call("get_usage", {"providerProfileId": "z-1"})
    check("locked: no usage, and the keyring said to be locked", usage.get("error") == "The keyring is locked.", usage)
    status = program.call("get_provider_auth_status", {"providerProfileId": "z-1"})
    check("locked: status says the keyring is locked, not signed out",
          status.get("error") == "The keyring is locked.", status)
    # No display here: the unlock prompt cannot show, as when it is dismissed.
    unlocked = program.call("unlock_keyring", {})
    check("locked: the unlock request answers false", unlocked.get("ok") is False, unlocked)
    removed = program.call("remove_auth", {"providerProfileId": "z-1"})
    check("locked: a sign-out fails, not reported done, and says why", removed.get("error") == "The keyring is locked.",
          removed)

    keyring.unlock()
    check("keyring unlocked", not keyring.locked())
    usage = program.call("get_usage", {"providerProfileId": "z-1"})
    check("unlocked: the usage comes back", usage.get("ok", {}).get("five_hour", {}).get("utilization") == 37.5,
          usage)
    status = program.call("get_provider_auth_status", {"providerProfileId": "z-1"})
    check("unlocked: signed in", status.get("ok") is True, status)


def one_prompt_per_action(env, keyring, home):
    """A locked keyring: each of the user's actions (a restore, an export, a
    sign-out) asks for the keyring's prompt once. Refused (there is no
    display here, so the prompt cannot show), it changes nothing and says
    the keyring is locked."""
    out = os.path.join(home, "backups")
    os.mkdir(out)
    password = "correct horse battery staple"
    r = run_tool(INVOKE, ["export_settings_file", json.dumps({"directory": out, "password": password})], env)
    check("backup exported while open", r.returncode == 0, r.stdout + r.stderr)
    backups = sorted(os.listdir(out))
    settings_path = os.path.join(home, ".meterlo", "settings.json")
    with open(settings_path, "rb") as f:
        settings_before = f.read()
    entries_before = sorted(keyring_labels(SERVICE, env))

    keyring.lock()
    prompts = PromptCounter()
    try:
        actions = (
            ("restore", "import_settings_file", {"path": os.path.join(out, backups[0]), "password": password}),
            ("export", "export_settings_file", {"directory": out, "password": password}),
            ("sign-out", "remove_auth", {"providerProfileId": "z-1"}),
        )
        for label, command, args in actions:
            before = prompts.count()
            r = run_tool(INVOKE, [command, json.dumps(args)], env, timeout=120)
            check("%s refused: answered as locked" % label,
                  r.returncode == 1 and answer(r) == "The keyring is locked.", r.stdout + r.stderr)
            check("%s refused: one prompt" % label, prompts.count() - before == 1, prompts.count() - before)
    finally:
        prompts.stop()
        keyring.unlock()
    with open(settings_path, "rb") as f:
        check("refused: the settings are as they were", f.read() == settings_before)
    check("refused: no backup written", sorted(os.listdir(out)) == backups, os.listdir(out))
    check("refused: the keyring holds what it held", sorted(keyring_labels(SERVICE, env)) == entries_before)


def items_in_another_collection(program, keyring):
    """Some Secret Service providers keep items in a keyring of their own,
    or have no default keyring: a credential in a locked keyring other than
    the default one still reads as "locked", not as a failure to sign in
    again, with the default keyring open or not there at all."""
    second = keyring.create_collection("second")
    credential = {"provider": "z_ai", "type": "api_key", "access": ZAI_KEY, "refresh": "", "expires": 0}
    for entry, secret in credential_entries("z-3", credential):
        keyring.create_item(second, entry, credential_attributes(entry), secret)
    keyring.lock(second)
    check("other keyring locked, default open", keyring.locked(second) and not keyring.locked())
    try:
        for label in ("default keyring open", "no default keyring"):
            if label == "no default keyring":
                keyring.set_default("/")
            status = program.call("get_provider_auth_status", {"providerProfileId": "z-3"})
            check("%s: status says locked" % label, status.get("error") == "The keyring is locked.", status)
            usage = program.call("get_usage", {"providerProfileId": "z-3"})
            check("%s: usage says locked" % label, usage.get("error") == "The keyring is locked.", usage)
    finally:
        keyring.set_default(keyring.collection)
    keyring.unlock(second)
    usage = program.call("get_usage", {"providerProfileId": "z-3"})
    check("other keyring unlocked: the usage comes", usage.get("ok", {}).get("five_hour", {}).get("utilization") == 37.5,
          usage)


def refreshed_elsewhere(env, fake, program):
    """The program keeps a credential; a script refreshes it (the provider
    rotates the refresh token and takes only the newest access token). The
    program's next poll takes the script's credential from the keyring: a
    401 after the script's refresh, then an expiring credential."""
    first = fake.issue("oa", 3600)
    fake.newest_openai_access = first["access_token"]
    seed_credential("o-1", {"provider": "openai", "type": "oauth", "access": first["access_token"],
                             "refresh": first["refresh_token"], "expires": int(time.time() * 1000) + 3600 * 1000},
                     env)
    usage = program.call("get_usage", {"providerProfileId": "o-1"})
    check("program's first poll", usage.get("ok", {}).get("plan_type") == "plus", usage)
    fake.refreshes()

    for round_name in ("after a 401", "expiring"):
        if round_name == "after a 401":
            fake.newest_openai_access = None  # the provider drops the program's access token
        r = run_tool(INVOKE, ["get_usage", '{"providerProfileId":"o-1"}'], env)
        check("script's poll (%s)" % round_name, r.returncode == 0 and answer(r).get("plan_type") == "plus",
              r.stdout + r.stderr)
        check("the script refreshed (%s)" % round_name, len(fake.refreshes()) == 1)
        usage = program.call("get_usage", {"providerProfileId": "o-1"})
        check("program's poll (%s)" % round_name, usage.get("ok", {}).get("plan_type") == "plus", usage)
        check("no spent refresh token presented (%s)" % round_name, fake.refreshes() == [])


def profile_entries(profile_id, env):
    """The keyring labels of the profile's entries."""
    return [label for label in keyring_labels(SERVICE, env) if ("auth-%s-" % profile_id) in label]


def longer_credential_stored_elsewhere(env, program):
    """The program read a one-chunk credential and keeps it; a script then
    stored a five-chunk one. The program's sign-out leaves no entry of the
    profile behind."""
    short = {"provider": "openai", "type": "oauth", "access": "oa-short-" + SECRET_MARK, "refresh": "", "expires": 0}
    seed_credential("o-2", short, env)
    status = program.call("get_provider_auth_status", {"providerProfileId": "o-2"})
    check("one-chunk credential read", status.get("ok") is True, status)
    longer = dict(short, access="oa-long-" + "x" * 3200 + SECRET_MARK)
    seed_credential("o-2", longer, env)  # five chunks, written by another process
    check("five chunks and the meta entry stored", len(profile_entries("o-2", env)) == 6, profile_entries("o-2", env))
    removed = program.call("remove_auth", {"providerProfileId": "o-2"})
    check("sign-out of the longer credential", removed.get("ok", "absent") is None, removed)
    left = profile_entries("o-2", env)
    check("no entry of the profile left", left == [], left)


def refresh_after_sign_out(env, fake, program):
    """A refresh held at the token endpoint while the profile is signed out,
    and then signed in anew: the refresh's result is never stored."""
    def expiring_google(n):
        return {"provider": "google", "type": "oauth", "access": "g-old-access-%d-%s" % (n, SECRET_MARK),
                "refresh": "g-old-refresh-%d-%s" % (n, SECRET_MARK), "expires": int(time.time() * 1000) + 1000}

    for n, then_sign_in in ((1, False), (2, True)):
        label = "sign-out then sign-in" if then_sign_in else "sign-out"
        old = expiring_google(n)
        seed_credential("g-1", old, env)
        fake.hold = old["refresh"]
        fake.held.clear()
        fake.release.clear()
        status_id = program.send("get_provider_auth_status", {"providerProfileId": "g-1"})
        check("refresh held (%s)" % label, fake.held.wait(60))
        removed = program.call("remove_auth", {"providerProfileId": "g-1"})
        check("signed out while the refresh runs (%s)" % label, removed == {"id": removed.get("id"), "ok": None},
              removed)
        check("nothing stored after the sign-out (%s)" % label, stored_credential("g-1", env) is None)
        new_access = None
        if then_sign_in:
            started = program.call("start_provider_auth", {"providerProfileId": "g-1"})
            query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(started.get("ok", "")).query))
            complete_id = program.send("complete_provider_auth", {"providerProfileId": "g-1", "code": None})
            page = browser_redirect(query.get("redirect_uri", "http://127.0.0.1:9/"),
                                    {"code": GOOGLE_CODE, "state": query.get("state", "")})
            check("new sign-in redirect", page.status == 200, page.error)
            completed = program.answers(1).get(complete_id, {})
            check("new sign-in completed", "error" not in completed and completed.get("id") == complete_id,
                  completed)
            new_access = (stored_credential("g-1", env) or {}).get("access", "")
            check("new sign-in stored", new_access.startswith("g-new-access-"), new_access)
        fake.release.set()
        status = program.answers(1).get(status_id, {})
        check("the held poll answers what is stored (%s)" % label, status.get("ok") is then_sign_in, status)
        stored = stored_credential("g-1", env)
        if then_sign_in:
            check("the new sign-in stays", (stored or {}).get("access") == new_access, stored)
        else:
            check("the sign-out stays", stored is None, stored)
        fake.hold = None
        removed = program.call("remove_auth", {"providerProfileId": "g-1"})
        check("clean sign-out (%s)" % label, "error" not in removed, removed)


def inner_main():
    """Runs inside a private D-Bus session (see main)."""
    unlock_keyring()
    fake = Providers()
    with tempfile.TemporaryDirectory() as home:
        env = home_env(home, "en_US.UTF-8")
        data = make_data_folder(home, CONFIG)
        write_endpoints(env, home, {name: fake.base for name in ("openai_signin", "openai_backend", "google_accounts",
                                                                 "google_token", "google_api", "z_ai_api")})
        settings = json.loads(run_tool(INVOKE, ["get_default_settings"], env).stdout)
        settings["providerProfiles"] = [{"id": "z-1", "kind": "z_ai", "nickname": None},
                                        {"id": "o-1", "kind": "openai", "nickname": None},
                                        {"id": "g-1", "kind": "google", "nickname": None},
                                        {"id": "o-2", "kind": "openai", "nickname": None},
                                        {"id": "z-3", "kind": "z_ai", "nickname": None}]
        r = run_tool(INVOKE, ["save_settings", json.dumps({"settings": settings})], env)
        check("settings saved", r.returncode == 0, r.stdout + r.stderr)

        keyring = Keyring()
        program = Program(env)
        locked_keyring(env, keyring, program)
        one_prompt_per_action(env, keyring, home)
        items_in_another_collection(program, keyring)
        refreshed_elsewhere(env, fake, program)
        refresh_after_sign_out(env, fake, program)
        longer_credential_stored_elsewhere(env, program)
        program.session.finish()
        check_no_secret_in_log(check, data, SECRET_MARK)
    fake.server.stop()
    return check.report("keyring")


def main():
    missing = missing_tools(("dbus-run-session", "gnome-keyring-daemon", "secret-tool", "dbus-monitor", "dbus-send"))
    if missing:
        check("tools", False, "needs " + ", ".join(missing))
        return check.report()
    # No display for the private session: gnome-keyring's unlock prompt
    # cannot show, as on a login where it was dismissed.
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(name, None)
    r = in_private_session(__file__, "--inner", timeout=600)
    sys.stdout.write(r.stdout)
    check("keyring end to end", r.returncode == 0, r.stderr[-3000:])
    return check.report()


if __name__ == "__main__":
    sys.exit(inner_main() if sys.argv[1:] == ["--inner"] else main())
