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
import threading
import http.server
import urllib.parse
import urllib.request

INVOKE = os.environ["INVOKE"]
AGE_TTY = os.environ.get("AGE_TTY", "")
failures = []
passed = 0

# Every fake secret carries this marker; none may reach the log.
SECRET_MARK = "FAKEDRIVESECRET"
CODE = "code-" + SECRET_MARK
ACCESS = "drive-access-" + SECRET_MARK
REFRESH = "drive-refresh-" + SECRET_MARK
PASSWORD = "drive backup " + SECRET_MARK
MESSAGE = "Signed in. You can go back to Meterlo."


def check(name, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failures.append("%s %s" % (name, detail))


def run(args, env):
    return subprocess.run([INVOKE] + args, capture_output=True, text=True, env=env, timeout=120)


def answer(r):
    return json.loads(r.stdout) if r.stdout.strip() else None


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
        self.requests = []  # (method, path, query, headers, body)
        self.files = {}  # id -> (name, bytes)
        self.uploads = []  # (headers, parts)
        self.next_id = 1
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, status, body=b"", content_type="application/json"):
                if isinstance(body, (dict, list)):
                    body = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def handle_any(self, method):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
                with owner.lock:
                    owner.requests.append((method, url.path, query, dict(self.headers), body))
                    self.reply(*owner.route(method, url.path, dict(query), self.headers, body))

            def do_GET(self):
                self.handle_any("GET")

            def do_POST(self):
                self.handle_any("POST")

            def do_DELETE(self):
                self.handle_any("DELETE")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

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

    def taken(self):
        with self.lock:
            out = list(self.requests)
            self.requests.clear()
        return out

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def keyring_items(env):
    r = subprocess.run(["secret-tool", "search", "--all", "service", "Meterlo.morvane.auth"], capture_output=True,
                       text=True, env=env, timeout=30)
    return [line for line in r.stdout.splitlines() if line.startswith("label = ")]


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
    subprocess.run("printf pw | gnome-keyring-daemon --unlock --components=secrets", shell=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    fake = FakeGoogle()
    with tempfile.TemporaryDirectory() as home:
        env = {k: v for k, v in os.environ.items() if k not in ("METERLO_MONITORS_FILE",)}
        env.update(USERPROFILE=home, HOME=home, LANG="en_US.UTF-8")
        data = os.path.join(home, ".meterlo")
        os.makedirs(data)
        with open(os.path.join(data, "app-config.yaml"), "w") as f:
            f.write("logger:\n  level: trace\n")
        endpoints_file = os.path.join(home, "endpoints.json")
        with open(endpoints_file, "w") as f:
            json.dump({name: fake.base for name in ("drive_accounts", "drive_token", "drive_api")}, f)
        env["METERLO_ENDPOINTS_FILE"] = endpoints_file

        def log_text():
            path = os.path.join(data, "logs", "Meterlo.log")
            if not os.path.exists(path):
                return ""
            with open(path, encoding="utf-8", errors="replace", newline="") as f:
                return f.read()

        # Not connected yet.
        r = run(["is_google_drive_backup_login"], env)
        check("not logged in", r.returncode == 0 and r.stdout.strip() == "false", r.stdout + r.stderr)
        r = run(["list_google_drive_backups"], env)
        check("list needs a token", r.returncode == 1 and answer(r) == "Failed to list Google Drive backups.", r.stdout)
        check("list failure logged", "ERROR list_google_drive_backups - Failed to list Google Drive backups(error: "
              "Google Drive is not connected.)" in log_text())
        check("nothing sent", fake.taken() == [])

        # Sign-in in one session: the redirect comes while the completion waits.
        p = subprocess.Popen([INVOKE, "--session"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        p.stdin.write(json.dumps({"id": "start", "command": "start_google_drive_backup_auth",
                                  "args": {"callbackMessage": MESSAGE}}) + "\n")
        p.stdin.flush()
        started = json.loads(p.stdout.readline())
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
        p.stdin.write(json.dumps({"id": "complete", "command": "complete_google_drive_backup_auth"}) + "\n")
        p.stdin.flush()
        redirect = query.get("redirect_uri", "http://127.0.0.1:9/") + "?" + urllib.parse.urlencode(
            {"code": CODE, "state": query.get("state", "")})
        try:
            with urllib.request.urlopen(redirect, timeout=30) as page:
                check("redirect page", page.status == 200 and page.read().decode() == MESSAGE
                      and page.headers.get("Content-Type") == "text/plain; charset=utf-8")
        except OSError as e:
            check("redirect page", False, str(e))
        p.stdin.close()
        completed = json.loads(p.stdout.readline() or "{}")
        p.wait(timeout=60)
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
        check("export", r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr)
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
        check("import", r.returncode == 0 and r.stdout.strip() == "null", r.stdout + r.stderr)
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

        text = log_text()
        check("no secret in the log", SECRET_MARK not in text,
              [line for line in text.split("\r\n") if SECRET_MARK in line][:3])
    fake.stop()
    for f in failures:
        print("FAILED:", f)
    print("drive: %d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


def main():
    """Runs drive_main in a private D-Bus session with its own keyring."""
    missing = [tool for tool in ("dbus-run-session", "gnome-keyring-daemon", "secret-tool", "age")
               if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode != 0]
    if missing:
        print("FAILED: needs " + ", ".join(missing))
        return 1
    with tempfile.TemporaryDirectory() as xdg:
        for sub in ("data", "cache"):
            os.mkdir(os.path.join(xdg, sub), 0o700)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(xdg, "data"), XDG_RUNTIME_DIR=xdg,
                   XDG_CACHE_HOME=os.path.join(xdg, "cache"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("GNOME_KEYRING_CONTROL", None)
        r = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner"],
                           capture_output=True, text=True, env=env, timeout=600)
        sys.stdout.write(r.stdout)
        sys.stderr.write(r.stderr[-2000:])
        return r.returncode


if __name__ == "__main__":
    sys.exit(drive_main() if sys.argv[1:] == ["--inner"] else main())
