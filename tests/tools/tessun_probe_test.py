#!/usr/bin/env python3
"""Black-box tests of tessun-probe against a fake OpenAI backend on 127.0.0.1."""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

PROBE = os.environ["PROBE"]


class Backend(http.server.BaseHTTPRequestHandler):
    routes = {}
    seen = []

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        Backend.seen.append((self.command, self.path, dict(self.headers), body))
        status, text = Backend.routes.get((self.command, self.path), (404, "no route"))
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = _answer
    do_POST = _answer

    def log_message(self, *args):
        pass


def run(args, env):
    return subprocess.run([PROBE] + args, capture_output=True, text=True, env=env, timeout=30)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Backend)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    failures = []
    passed = 0

    def check(name, condition, detail=""):
        nonlocal passed
        if condition:
            passed += 1
        else:
            failures.append("%s %s" % (name, detail))

    with tempfile.TemporaryDirectory() as tmp:
        endpoints = os.path.join(tmp, "endpoints.json")
        with open(endpoints, "w") as f:
            json.dump({"openai_backend": base}, f)
        env = dict(os.environ, METERLO_ENDPOINTS_FILE=endpoints)
        cred = os.path.join(tmp, "cred.json")
        with open(cred, "w") as f:
            json.dump({"provider": "openai", "type": "oauth", "access": "tok", "refresh": "", "expires": 0,
                       "accountId": "acct"}, f)
        google_cred = os.path.join(tmp, "google.json")
        with open(google_cred, "w") as f:
            json.dump({"provider": "google", "type": "oauth", "access": "t", "refresh": "r", "expires": 0}, f)

        r = run(["providers"], env)
        catalog = json.loads(r.stdout) if r.returncode == 0 else []
        check("providers", [p["kind"] for p in catalog] == ["openai", "anthropic", "google", "z_ai"], r.stderr)

        Backend.routes[("GET", "/backend-api/wham/usage")] = (
            200, json.dumps({"plan_type": "plus", "rate_limit": {"primary_window": {
                "used_percent": 50, "limit_window_seconds": 18000, "reset_at": 0}}}))
        Backend.routes[("GET", "/backend-api/wham/rate-limit-reset-credits")] = (
            200, json.dumps({"credits": [], "available_count": 0}))
        r = run(["usage", "openai", cred], env)
        check("usage exit", r.returncode == 0, r.stderr)
        if r.returncode == 0:
            usage = json.loads(r.stdout)
            check("usage five_hour", usage["five_hour"] == {"utilization": 50.0, "resets_at": "1970-01-01T00:00:00+00:00"})
            check("usage keys", list(usage) == ["five_hour", "seven_day", "plan_type", "rate_limit_reset_credits",
                                                "extra_windows"])
        check("bearer sent", Backend.seen and Backend.seen[-1][2].get("Authorization") == "Bearer tok")

        Backend.routes[("GET", "/backend-api/wham/usage")] = (401, '{"detail":"expired"}')
        r = run(["usage", "openai", cred], env)
        check("usage 401", r.returncode == 1 and r.stderr.strip() ==
              'OpenAI usage request rejected(status: 401, body: {"detail":"expired"})', r.stderr)

        with open(cred, "w") as f:
            json.dump({"provider": "openai", "type": "oauth", "access": "tok", "refresh": "", "expires": 0,
                       "accountId": ""}, f)
        Backend.routes[("GET", "/backend-api/wham/usage")] = (200, '{"rate_limit":{}}')
        r = run(["usage", "openai", cred], env)
        check("empty account id sent as empty header", r.returncode == 0 and
              Backend.seen[-1][2].get("ChatGPT-Account-Id") == "", r.stderr)

        r = run(["usage", "google", cred], env)
        check("kind not built", r.returncode == 2 and "not built yet" in r.stderr, r.stderr)
        r = run(["usage", "openai", google_cred], env)
        check("provider mismatch", r.returncode == 1 and "mismatch" in r.stderr, r.stderr)

        Backend.routes[("POST", "/backend-api/wham/rate-limit-reset-credits/consume")] = (
            409, '{"code":"already_redeemed"}')
        r = run(["consume", cred, "idem", "cr_1"], env)
        check("consume 409", r.returncode == 0 and json.loads(r.stdout) == {"code": "already_redeemed",
                                                                            "windows_reset": 0}, r.stdout + r.stderr)
        check("consume body", json.loads(Backend.seen[-1][3]) == {"redeem_request_id": "idem", "credit_id": "cr_1"})

        # Without an override, the endpoint is a closed loopback port: never a real host.
        r = run(["usage", "openai", cred], dict(os.environ, METERLO_ENDPOINTS_FILE=""))
        check("closed port", r.returncode == 1 and "request failed before response" in r.stderr, r.stderr)

        with open(endpoints, "w") as f:
            json.dump({"openai_backend": "http://example.com"}, f)
        r = run(["usage", "openai", cred], env)
        check("non-loopback override refused", r.returncode != 0 and "loopback" in r.stderr, r.stderr)

        r = run(["signin", "z_ai", "--api-key", "k"], env)
        check("signin not built", r.returncode == 2, r.stderr)
        r = run(["bogus"], env)
        check("usage text", r.returncode == 2 and "usage:" in r.stderr)

    server.shutdown()
    for f in failures:
        print("FAILED:", f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
