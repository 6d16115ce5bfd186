#!/usr/bin/env python3
"""Black-box test of meterlo-invoke's Google Drive backup commands: sign-in,
export, list, import, delete and logout end to end against a fake Google
OAuth + Drive server on 127.0.0.1, with the token in a real Secret Service
(a private D-Bus session with a throw-away gnome-keyring)."""
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

from tool_test_support import (Checks, FakeServer, Session, answer, browser_redirect, check_no_secret_in_log,
                               home_env, in_private_session, keyring_labels, log_errors, log_text, make_data_folder,
                               missing_tools, run_tool, unlock_keyring, write_endpoints)

INVOKE = os.environ["INVOKE"]
AGE_TTY = os.environ.get("AGE_TTY", "")
check = Checks()

# Every fake secret carries this marker; none may reach the log.
SECRET_MARK = "FAKEDRIVESECRET"
CODE = "code-" + SECRET_MARK
ACCESS = "drive-access-" + SECRET_MARK
REFRESH = "drive-refresh-" + SECRET_MARK
PASSWORD = "drive backup " + SECRET_MARK
MESSAGE = "Signed in. You can go back to Meterlo."


def run(args, env):
    return run_tool(INVOKE, args, env, timeout=120)


def multipart_parts(content_type, body):
    """(name, headers, content) of each part of a multipart/form-data body."""
    boundary = content_type.split("boundary=", 1)[1].strip('"').encode()
    parts = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, content = chunk[2:].partition(b"\r\n\r\n")
        headers = {}
        for line in head.decode().split("\r\n"):
            key, _, value = line.partition(":")
            headers[key.strip().lower()] = value.strip()
        name = headers.get("content-disposition", "").split('name="', 1)[-1].split('"', 1)[0]
        parts.append((name, headers, content[:-2]))
    return parts


class FakeGoogle:
    """Google's OAuth endpoints and the Drive files API on one server."""

    def __init__(self):
        self.files = {}  # id -> (name, bytes)
        self.uploads = []  # (headers, parts)
        self.next_id = 1
        self.server = FakeServer(self.route)
        self.base = self.server.base
        self.taken = self.server.taken
        self.stop = self.server.stop

    def route(self, method, path, query, headers, body):
        bearer = headers.get("Authorization", "") == "Bearer " + ACCESS
        if method == "POST" and path == "/token":
            form = dict(urllib.parse.parse_qsl(body.decode()))
            if form.get("grant_type") == "authorization_code" and form.get("code") == CODE:
                return 200, {"access_token": ACCESS, "token_type": "Bearer", "expires_in": 3600,
                             "refresh_token": REFRESH, "scope": "https://www.googleapis.com/auth/drive.appdata"}
            return 400, {"error": "invalid_grant"}
        if method == "POST" and path == "/revoke":
            return (200, {}) if body == ("token=" + REFRESH).encode() else (400, {"error": "invalid_token"})
        if not bearer:
            return 401, {"error": {"code": 401}}
        if method == "POST" and path == "/upload/drive/v3/files" and query.get("uploadType") == "multipart":
            parts = multipart_parts(headers.get("Content-Type", ""), body)
            self.uploads.append((dict(headers), parts))
            metadata = json.loads(parts[0][2])
            file_id = "file_%d" % self.next_id
            self.next_id += 1
            self.files[file_id] = (metadata["name"], parts[1][2])
            return 200, {"id": file_id, "name": metadata["name"]}
        if method == "GET" and path == "/drive/v3/files":
            files = [{"id": fid, "name": name, "size": str(len(data)), "createdTime": "2025-03-07T09:05:02.000Z",
                      "modifiedTime": "2025-03-07T09:05:02.000Z"} for fid, (name, data) in sorted(self.files.items())]
            return 200, {"kind": "drive#fileList", "files": files}
        if path.startswith("/drive/v3/files/"):
            file_id = path.rsplit("/", 1)[1]
            if file_id not in self.files:
                return 404, {"error": {"code": 404, "message": "File not found: " + file_id}}
            if method == "GET" and query.get("alt") == "media":
                return 200, self.files[file_id][1], "application/octet-stream"
            if method == "DELETE":
                del self.files[file_id]
                return 204, b""
        return 404, {"error": "no route"}


def keyring_items(env):
    return keyring_labels("Meterlo.morvane.auth", env)


def age_decrypt(data, passphrase, workdir):
    path = os.path.join(workdir, "upload.age")
    out = os.path.join(workdir, "upload.json")
    with open(path, "wb") as f:
        f.write(data)
    r = subprocess.run([sys.executable, AGE_TTY, "age", "-d", "-o", out, path], capture_output=True, timeout=120,
                       env=dict(os.environ, AGE_TTY_PASSPHRASE=passphrase))
    if r.returncode != 0:
        return None
    with open(out, "rb") as f:
        return f.read()


def drive_main():
    """Runs inside a private D-Bus session (see main)."""
    unlock_keyring()
    fake = FakeGoogle()
    with tempfile.TemporaryDirectory() as home:
        env = home_env(home, "en_US.UTF-8")
        data = make_data_folder(home, "logger:\n  level: trace\n")
        write_endpoints(env, home, {name: fake.base for name in ("drive_accounts", "drive_token", "drive_api")})

        # Not connected yet.
        r = run(["is_google_drive_backup_login"], env)
        check("not logged in", r.returncode == 0 and r.stdout.strip() == "false", r.stdout + r.stderr)
        r = run(["list_google_drive_backups"], env)
        check("list needs a token", r.returncode == 1 and answer(r) == "Failed to list Google Drive backups.", r.stdout)
        check("list failure logged", "ERROR list_google_drive_backups - Failed to list Google Drive backups(error: "
              "Google Drive is not connected.)" in log_text(data))
        check("nothing sent", fake.taken() == [])

        # A sign-in given up on: the cancel ends the waiting completion, and nothing is stored.
        session = Session(INVOKE, env)
        session.send("start", "start_google_drive_backup_auth", {"callbackMessage": MESSAGE})
        abandoned = session.next_answer().get("ok", "")
        session.send("complete", "complete_google_drive_backup_auth")
        session.send("cancel", "cancel_google_drive_backup_auth")
        answers = {}
        for _ in range(2):
            reply = session.next_answer()
            answers[reply.get("id")] = reply
        session.finish()
        check("cancel answers null", answers.get("cancel") == {"id": "cancel", "ok": None}, answers)
        check("the completion fails", answers.get("complete") == {
            "id": "complete", "error": "Failed to complete Google Drive authentication."}, answers)
        redirect_uri = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(abandoned).query)).get("redirect_uri", "")
        check("its receiver is gone", redirect_uri != "" and browser_redirect(redirect_uri, {"code": CODE}).error != "",
              redirect_uri)
        check("nothing stored or sent", len(keyring_items(env)) == 0 and fake.taken() == [])

        # Sign-in in one session: the redirect comes while the completion waits.
        session = Session(INVOKE, env)
        session.send("start", "start_google_drive_backup_auth", {"callbackMessage": MESSAGE})
        started = session.next_answer()
        url = started.get("ok", "")
        split = urllib.parse.urlsplit(url)
        params = urllib.parse.parse_qsl(split.query)
        query = dict(params)
        check("authorization url", url.startswith(fake.base + "/o/oauth2/v2/auth?"), url)
        check("parameters in order", [k for k, _ in params] == [
            "response_type", "client_id", "state", "code_challenge", "code_challenge_method", "redirect_uri", "scope",
            "access_type", "prompt"], params)
        check("parameter values", query.get("response_type") == "code" and query.get("code_challenge_method") == "S256"
              and query.get("scope") == "https://www.googleapis.com/auth/drive.appdata"
              and query.get("access_type") == "offline" and query.get("prompt") == "consent"
              and query.get("client_id", "").startswith("351920468172-")
              and query.get("redirect_uri", "").startswith("http://127.0.0.1:")
              and query.get("redirect_uri", "").endswith("/callback"), query)
        session.send("complete", "complete_google_drive_backup_auth")
        page = browser_redirect(query.get("redirect_uri", "http://127.0.0.1:9/"),
                                {"code": CODE, "state": query.get("state", "")})
        check("redirect page", page.status == 200 and page.text == MESSAGE
              and page.content_type == "text/plain; charset=utf-8", page.error)
        completed = session.finish()
        check("sign-in completed", completed == {"id": "complete", "ok": None}, completed)
        exchanges = [rq for rq in fake.taken() if rq[1] == "/token"]
        form = dict(urllib.parse.parse_qsl(exchanges[0][4].decode())) if len(exchanges) == 1 else {}
        check("code exchanged once", len(exchanges) == 1 and form.get("code") == CODE
              and len(form.get("code_verifier", "")) == 43 and form.get("redirect_uri") == query.get("redirect_uri")
              and form.get("client_secret") and "Authorization" not in exchanges[0][3], form)
        check("token in the keyring", len(keyring_items(env)) == 2, keyring_items(env))
        r = run(["is_google_drive_backup_login"], env)
        check("logged in", r.stdout.strip() == "true", r.stdout + r.stderr)

        # Export: the settings and credentials as an age file in appDataFolder.
        settings = json.loads(run(["get_default_settings"], env).stdout)
        settings["language"] = "fr"
        r = run(["save_settings", json.dumps({"settings": settings})], env)
        check("settings saved", r.returncode == 0, r.stdout + r.stderr)
        r = run(["export_settings_google_drive", json.dumps({"password": PASSWORD})], env)
        check("export", r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr + log_errors(data))
        check("one upload", len(fake.uploads) == 1, fake.uploads)
        if fake.uploads:
            headers, parts = fake.uploads[0]
            names = [name for name, _, _ in parts]
            metadata = json.loads(parts[0][2]) if parts else {}
            check("upload parts", names == ["metadata", "file"], names)
            check("metadata", parts[0][2] == json.dumps({"name": metadata.get("name"), "parents": ["appDataFolder"]},
                                                         separators=(",", ":")).encode()
                  and metadata.get("name", "").startswith("Meterlo-backup-") and metadata["name"].endswith(".age")
                  and parts[0][1].get("content-type") == "application/json; charset=UTF-8", parts[0][:2])
            check("file part", parts[1][1].get("content-type") == "application/octet-stream"
                  and "filename" not in parts[1][1].get("content-disposition", ""), parts[1][1])
            check("content length", "Content-Length" in headers and "Transfer-Encoding" not in headers, headers)
            if AGE_TTY:
                plain = age_decrypt(parts[1][2], PASSWORD, home)
                document = json.loads(plain) if plain else {}
                check("age opens the upload", document.get("settings", {}).get("language") == "fr",
                      str(plain)[:200])

        # List, then import (restore) the file.
        r = run(["list_google_drive_backups"], env)
        listed = answer(r) if r.returncode == 0 else []
        check("list", len(listed) == 1 and list(listed[0].keys()) == ["id", "name", "size", "createdTime",
                                                                      "modifiedTime"], r.stdout + r.stderr)
        file_id = listed[0]["id"] if listed else "none"
        settings["language"] = "ja"
        run(["save_settings", json.dumps({"settings": settings})], env)
        r = run(["import_settings_google_drive", json.dumps({"fileId": file_id, "password": PASSWORD})], env)
        check("import", r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr + log_errors(data))
        with open(os.path.join(data, "settings.json")) as f:
            check("settings restored", json.load(f).get("language") == "fr")
        r = run(["import_settings_google_drive", json.dumps({"fileId": file_id, "password": "wrong password"})], env)
        check("wrong password", r.returncode == 1 and answer(r) == "Failed to import settings backup from Google Drive.",
              r.stdout)

        # Delete, then log out (the refresh token is revoked).
        r = run(["delete_google_drive_backup", json.dumps({"fileId": file_id})], env)
        check("delete", r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr)
        r = run(["list_google_drive_backups"], env)
        check("list after delete", r.returncode == 0 and answer(r) == [], r.stdout)
        r = run(["delete_google_drive_backup", json.dumps({"fileId": "a/b"})], env)
        check("bad file id", r.returncode == 1 and answer(r) == "Google Drive file ID is invalid", r.stdout)
        fake.taken()
        r = run(["logout_google_drive_backup"], env)
        check("logout", r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr)
        revocations = [rq for rq in fake.taken() if rq[1] == "/revoke"]
        check("revoked", len(revocations) == 1 and revocations[0][4] == ("token=" + REFRESH).encode(), revocations)
        check("keyring empty", keyring_items(env) == [], keyring_items(env))
        r = run(["is_google_drive_backup_login"], env)
        check("logged out", r.stdout.strip() == "false", r.stdout)

        check_no_secret_in_log(check, data, SECRET_MARK)
    fake.stop()
    return check.report("drive")


def main():
    """Runs drive_main in a private D-Bus session with its own keyring."""
    missing = missing_tools(("dbus-run-session", "gnome-keyring-daemon", "secret-tool", "age"))
    if missing:
        print("FAILED: needs " + ", ".join(missing))
        return 1
    r = in_private_session(__file__, "--inner", timeout=600)
    sys.stdout.write(r.stdout)
    sys.stderr.write(r.stderr[-2000:])
    return r.returncode


if __name__ == "__main__":
    sys.exit(drive_main() if sys.argv[1:] == ["--inner"] else main())
