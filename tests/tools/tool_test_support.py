"""Shared by the black-box tests of the developer tools (tessun-probe and
meterlo-invoke): checks that collect failures, a fake HTTP server on
127.0.0.1, temporary homes with their data folder, and a private D-Bus session
with a throw-away keyring, so a developer's own keyring is never touched."""
import base64
import collections
import http.server
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

# What the fake server saw of one request; `path` is without the query,
# `query` its (name, value) pairs in order, `body` the raw bytes.
Request = collections.namedtuple("Request", "method path query headers body")


class Checks:
    """Counts passed checks and keeps the failed ones."""

    def __init__(self):
        self.failures = []
        self.passed = 0

    def __call__(self, name, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failures.append("%s %s" % (name, detail))

    def report(self, label=""):
        """Prints the failures and a summary line; the process's exit code."""
        for f in self.failures:
            print("FAILED:", f)
        print("%s%d passed, %d failed" % (label + ": " if label else "", self.passed, len(self.failures)))
        return 1 if self.failures else 0


def run_tool(tool, args, env, stdin=None, timeout=60):
    return subprocess.run([tool] + args, capture_output=True, text=True, env=env, input=stdin, timeout=timeout)


def answer(r):
    """The JSON a tool printed, None when it printed nothing."""
    return json.loads(r.stdout) if r.stdout.strip() else None


def invoke_command(invoke, env, command, args=None):
    """One command through `meterlo-invoke`; its answer. A failed command
    raises, with what the tool printed."""
    r = run_tool(invoke, [command] + ([json.dumps(args)] if args is not None else []), env)
    if r.returncode != 0:
        raise RuntimeError(f"{command} failed: {r.stdout} {r.stderr}")
    return answer(r)


class Session:
    """`meterlo-invoke --session`: one JSON line per call; answers come as
    the calls finish."""

    def __init__(self, tool, env):
        self.process = subprocess.Popen([tool, "--session"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=env)

    def send(self, call_id, command, args=None):
        call = {"id": call_id, "command": command}
        if args is not None:
            call["args"] = args
        self.process.stdin.write(json.dumps(call) + "\n")
        self.process.stdin.flush()

    def next_answer(self):
        return json.loads(self.process.stdout.readline() or "{}")

    def finish(self):
        """Ends the input; the last answer, once the tool has exited."""
        self.process.stdin.close()
        last = self.next_answer()
        self.process.wait(timeout=60)
        return last


# What the browser got back from a redirect; `error` when it got nothing.
Page = collections.namedtuple("Page", "status text content_type error")


def browser_redirect(redirect_uri, params):
    """The browser coming back to `redirect_uri` with `params`."""
    try:
        with urllib.request.urlopen(redirect_uri + "?" + urllib.parse.urlencode(params), timeout=30) as page:
            return Page(page.status, page.read().decode(), page.headers.get("Content-Type"), "")
    except OSError as e:
        return Page(None, "", None, str(e))


class FakeServer:
    """One HTTP server on 127.0.0.1 with a port the system chooses.
    `route(method, path, query, headers, body)` answers (status, body),
    (status, body, content type) or (status, body, content type, a dict of
    more header fields); a dict or list body is sent as JSON. Every
    request is recorded; routes run one at a time unless `serial` is false
    (for routes that hold a request while others go on)."""

    def __init__(self, route, serial=True):
        self.requests = []
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path, _, query_text = self.path.partition("?")
                query = urllib.parse.parse_qsl(query_text, keep_blank_values=True)
                with owner.lock:
                    owner.requests.append(Request(self.command, path, query, dict(self.headers), body))
                    if serial:
                        reply = route(self.command, path, dict(query), self.headers, body)
                if not serial:
                    reply = route(self.command, path, dict(query), self.headers, body)
                status, data = reply[0], reply[1]
                content_type = reply[2] if len(reply) > 2 else "application/json"
                if isinstance(data, (dict, list)):
                    data = json.dumps(data).encode()
                elif isinstance(data, str):
                    data = data.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                for name, value in (reply[3] if len(reply) > 3 else {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_DELETE = handle_any

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def taken(self):
        """The requests recorded since the last call."""
        with self.lock:
            out = list(self.requests)
            self.requests.clear()
        return out

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def home_env(home, lang, drop=()):
    """This process's environment for a tool whose home and data folder lie
    in `home`, without a monitors file of the caller's."""
    env = {k: v for k, v in os.environ.items() if k not in ("METERLO_MONITORS_FILE",) + tuple(drop)}
    env.update(USERPROFILE=home, HOME=home, LANG=lang)
    return env


def write_endpoints(env, home, endpoints):
    """Points the named endpoints at their addresses (test builds only)."""
    path = os.path.join(home, "endpoints.json")
    with open(path, "w") as f:
        json.dump(endpoints, f)
    env["METERLO_ENDPOINTS_FILE"] = path


def make_data_folder(home, app_config):
    """Creates the data folder with its app-config.yaml; its path."""
    data = os.path.join(home, ".meterlo")
    os.makedirs(data)
    with open(os.path.join(data, "app-config.yaml"), "w") as f:
        f.write(app_config)
    return data


def log_text(data):
    """The program's log in the data folder `data`, "" before there is one."""
    path = os.path.join(data, "logs", "Meterlo.log")
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        return f.read()


def log_errors(data, last=5):
    """The last `last` error lines of the log, to show with a failed check."""
    lines = [line for line in log_text(data).splitlines() if " ERROR " in line]
    return "\n".join(lines[-last:])


def check_no_secret_in_log(check, data, secret_mark):
    """No line of the log in the data folder `data` holds `secret_mark`,
    which every fake secret of a test carries."""
    text = log_text(data)
    check("no secret in the log", secret_mark not in text,
          [line for line in text.split("\r\n") if secret_mark in line][:3])


def missing_tools(names):
    return [tool for tool in names
            if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode != 0]


KEYRING_PASSWORD = "pw"


def unlock_keyring():
    """Starts gnome-keyring in this (private) session with its login keyring unlocked."""
    subprocess.run("printf %s | gnome-keyring-daemon --unlock --components=secrets" % KEYRING_PASSWORD, shell=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


class Keyring:
    """Locks and unlocks the login keyring of this session's gnome-keyring
    over D-Bus, as a screen locker and the login would; makes further
    keyrings (collections) and items in them, as Secret Service providers
    that keep items in a collection of their own do."""

    SERVICE = "/org/freedesktop/secrets"
    SECRETS = "org.freedesktop.Secret.Service"
    INTERNAL = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"

    def __init__(self):
        from gi.repository import Gio, GLib  # Debian's python3-gi
        self.GLib = GLib
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.collection = self.call(self.SERVICE, self.SECRETS, "ReadAlias", GLib.Variant("(s)", ("default",)))[0]

    def call(self, path, interface, method, parameters):
        from gi.repository import Gio
        return self.bus.call_sync("org.freedesktop.secrets", path, interface, method, parameters, None,
                                  Gio.DBusCallFlags.NONE, 30000, None).unpack()

    def locked(self, collection=None):
        return self.call(collection or self.collection, "org.freedesktop.DBus.Properties", "Get",
                         self.GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")))[0]

    def lock(self, collection=None):
        self.call(self.SERVICE, self.SECRETS, "Lock", self.GLib.Variant("(ao)", ([collection or self.collection],)))

    def with_plain_session(self, use):
        """Calls `use(session)` with a "plain" session (secrets travel as
        they are), closed afterwards; its answer."""
        GLib = self.GLib
        _, session = self.call(self.SERVICE, self.SECRETS, "OpenSession",
                               GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))))
        try:
            return use(session)
        finally:
            self.call(session, "org.freedesktop.Secret.Session", "Close", None)

    def unlock(self, collection=None, password=KEYRING_PASSWORD):
        target = collection or self.collection
        self.with_plain_session(lambda session: self.call(
            self.SERVICE, self.INTERNAL, "UnlockWithMasterPassword",
            self.GLib.Variant("(o(oayays))", (target, (session, b"", password.encode(), "text/plain")))))

    def create_collection(self, label, password=KEYRING_PASSWORD):
        """A new keyring (collection) named `label`, made without a prompt; its path."""
        GLib = self.GLib
        properties = {"org.freedesktop.Secret.Collection.Label": GLib.Variant("s", label)}
        return self.with_plain_session(lambda session: self.call(
            self.SERVICE, self.INTERNAL, "CreateWithMasterPassword",
            GLib.Variant("(a{sv}(oayays))", (properties, (session, b"", password.encode(), "text/plain")))))[0]

    def create_item(self, collection, label, attributes, secret):
        """Stores `secret` under `attributes` in the (open) `collection`."""
        GLib = self.GLib
        properties = {"org.freedesktop.Secret.Item.Label": GLib.Variant("s", label),
                      "org.freedesktop.Secret.Item.Attributes": GLib.Variant("a{ss}", attributes)}
        self.with_plain_session(lambda session: self.call(
            collection, "org.freedesktop.Secret.Collection", "CreateItem",
            GLib.Variant("(a{sv}(oayays)b)", (properties, (session, b"", secret.encode(), "text/plain"), True))))

    def set_default(self, collection):
        """Makes `collection` the default keyring ("/": none)."""
        self.call(self.SERVICE, self.SECRETS, "SetAlias", self.GLib.Variant("(so)", ("default", collection)))


class PromptCounter:
    """Counts the Secret Service unlock prompts that clients ask for (the
    Prompt.Prompt calls on this session's bus): gcr-prompter may show
    several prompts in one window, and without a display none shows at all.
    count() answers the prompts asked for before the call: it sends a marker
    call of its own and reads up to it, as the bus hands the monitor every
    message it took earlier first."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'",
             "type='method_call',interface='org.freedesktop.DBus',member='NameHasOwner'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pending = b""  # read, not yet a whole line
        self.prompts = 0
        self.markers = 0
        # Up once it shows a marker; those sent before it listened are lost.
        end = time.monotonic() + 60
        while not self._read_until(self._marker(), time.monotonic() + 1):
            if time.monotonic() >= end:
                raise AssertionError("the bus monitor never started")

    def _marker(self):
        self.markers += 1
        name = "meterlo.test.marker%d" % self.markers
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                       stdout=subprocess.DEVNULL, check=True, timeout=30)
        return '"%s"' % name

    def _read_until(self, marker, end):
        """Reads the monitor's lines, counting prompts, until `marker`
        shows (True) or `end` passes (False)."""
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                text = line.decode(errors="replace")
                if "member=Prompt" in text:
                    self.prompts += 1
                elif marker in text:
                    return True
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                return False
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError("the bus monitor ended")
            self.pending += chunk

    def count(self, timeout=60):
        if not self._read_until(self._marker(), time.monotonic() + timeout):
            raise AssertionError("the bus monitor never showed its marker")
        return self.prompts

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def processes_with(variable, value):
    """The processes whose environment sets `variable` to `value`."""
    wanted = os.fsencode("%s=%s" % (variable, value))
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if wanted in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:  # gone meanwhile, or not ours
                pass
    return found


def wait_until_gone(variable, value, timeout=30):
    """Waits until no process's environment sets `variable` to `value`;
    past `timeout` seconds, kills those still there."""
    end = time.monotonic() + timeout
    while processes_with(variable, value):
        if time.monotonic() >= end:
            for pid in processes_with(variable, value):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            end = time.monotonic() + timeout
        time.sleep(0.1)


def in_private_session(script, flag, timeout):
    """Runs `script` with `flag` in a private D-Bus session whose XDG folders
    are temporary; its completed process. The folders go once the session's
    gnome-keyring has ended too: it outlives the bus for a moment, writing
    into them."""
    with tempfile.TemporaryDirectory() as xdg:
        for sub in ("data", "cache"):
            os.mkdir(os.path.join(xdg, sub), 0o700)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(xdg, "data"), XDG_RUNTIME_DIR=xdg,
                   XDG_CACHE_HOME=os.path.join(xdg, "cache"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("GNOME_KEYRING_CONTROL", None)
        try:
            return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(script), flag],
                                  capture_output=True, text=True, env=env, timeout=timeout)
        finally:
            wait_until_gone("XDG_RUNTIME_DIR", xdg)


def keyring_labels(service, env):
    """The labels of the keyring items of `service`."""
    r = subprocess.run(["secret-tool", "search", "--all", "service", service], capture_output=True, text=True,
                       env=env, timeout=30)
    return [line for line in r.stdout.splitlines() if line.startswith("label = ")]


def form_of(body):
    """The fields of a form body; None for no body or a JSON one."""
    text = body.decode()
    return dict(urllib.parse.parse_qsl(text)) if text and not text.startswith("{") else None


def credential_entries(profile_id, credential):
    """The keyring entries the program stores a credential as at its first
    save (the layout every build reads): compact JSON in Base64, in chunks of
    900 characters, then the meta entry; pairs of entry name and secret."""
    text = base64.b64encode(json.dumps(credential, separators=(",", ":")).encode()).decode()
    chunks = [text[i:i + 900] for i in range(0, len(text), 900)]
    entries = [("auth-%s-chunk-%d" % (profile_id, i), chunk) for i, chunk in enumerate(chunks)]
    entries.append(("auth-%s-meta" % profile_id, json.dumps({"version": 1, "chunks": len(chunks)},
                                                            separators=(",", ":"))))
    return entries


def credential_attributes(entry):
    """The attributes of a stored entry of the provider credentials."""
    return {"xdg:schema": "com.meterlo.so.Credential", "target": entry + ".Meterlo.auth", "user": entry,
            "service": "Meterlo.auth"}


def seed_credential(profile_id, credential, env):
    """Stores a credential the way the program stores it (credential_entries),
    in the default keyring."""
    for entry, secret in credential_entries(profile_id, credential):
        attributes = credential_attributes(entry)
        subprocess.run(["secret-tool", "store", "--label=" + entry, "xdg:schema", attributes["xdg:schema"],
                        "target", attributes["target"], "user", entry, "service", attributes["service"]],
                       input=secret, text=True, env=env, check=True, timeout=30)

# Runs a command with a virtual X server of its own (see the script).
WITH_XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "with_xvfb.sh")


def rerun_in_private_session(script, argv, prefix, timeout=900):
    """Runs `script --inner ARGS` again inside a D-Bus session and an X server
    of its own, with temporary XDG data, cache and runtime folders (so the
    session's gnome-keyring is a throw-away one, and no accessibility bus
    starts); answers its exit code. The folders go once the session's
    processes have (its gnome-keyring outlives the bus for a moment, writing
    into them)."""
    xdg = tempfile.mkdtemp(prefix=prefix)
    try:
        for sub in ("data", "cache", "runtime"):
            os.mkdir(os.path.join(xdg, sub), 0o700)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(xdg, "data"), XDG_CACHE_HOME=os.path.join(xdg, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(xdg, "runtime"), NO_AT_BRIDGE="1")
        # No Wayland session either: the resident would take it for the widget.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        r = subprocess.run(["dbus-run-session", "--", "bash", WITH_XVFB, "-s", "-screen 0 1920x1080x24 -noreset",
                            "/usr/bin/python3", os.path.abspath(script), "--inner"] + list(argv), env=env,
                           timeout=timeout)
        return r.returncode
    finally:
        wait_until_gone("XDG_RUNTIME_DIR", os.path.join(xdg, "runtime"))
        shutil.rmtree(xdg, ignore_errors=True)
