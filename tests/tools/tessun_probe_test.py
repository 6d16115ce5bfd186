#!/usr/bin/env python3
"""Black-box tests of tessun-probe against a fake OpenAI backend on 127.0.0.1."""
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

from tool_test_support import Checks, FakeServer, run_tool

PROBE = os.environ["PROBE"]

# The fake back end's answers by (method, path): (status, body text).
routes = {}


def run(args, env):
    return run_tool(PROBE, args, env, timeout=30)


def browser_signin(args, env, account):
    """Runs a loopback sign-in: reads the authorize line, plays the browser, checks the credential."""
    p = subprocess.Popen([PROBE] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    first = p.stderr.readline()
    if not first.startswith("authorize: "):
        p.kill()
        return False
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(first.split(" ", 1)[1].strip()).query)
    redirect = query["redirect_uri"][0]
    page = urllib.request.urlopen(redirect + "?code=c1&state=" + urllib.parse.quote(query["state"][0]), timeout=10)
    ok_page = page.status == 200 and b"Authorization received" in page.read()
    out, err = p.communicate(timeout=30)
    signed = json.loads(out) if p.returncode == 0 else {}
    # The listener is gone once the sign-in has finished.
    try:
        urllib.request.urlopen(redirect, timeout=2)
        port_freed = False
    except OSError:
        port_freed = True
    return ok_page and port_freed and signed.get("access") == "at" and signed.get("accountId") == account


def main():
    server = FakeServer(lambda method, path, query, headers, body: routes.get((method, path), (404, "no route")))
    base = server.base
    seen = server.requests
    check = Checks()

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

        routes[("GET", "/backend-api/wham/usage")] = (
            200, json.dumps({"plan_type": "plus", "rate_limit": {"primary_window": {
                "used_percent": 50, "limit_window_seconds": 18000, "reset_at": 0}}}))
        routes[("GET", "/backend-api/wham/rate-limit-reset-credits")] = (
            200, json.dumps({"credits": [], "available_count": 0}))
        r = run(["usage", "openai", cred], env)
        check("usage exit", r.returncode == 0, r.stderr)
        if r.returncode == 0:
            usage = json.loads(r.stdout)
            # reset_at 0 is an unused window's: no reset time.
            check("usage five_hour", usage["five_hour"] == {"utilization": 50.0, "resets_at": None})
            check("usage keys", list(usage) == ["five_hour", "seven_day", "plan_type", "rate_limit_reset_credits",
                                                "extra_windows"])
        check("bearer sent", seen and seen[-1].headers.get("Authorization") == "Bearer tok")

        routes[("GET", "/backend-api/wham/usage")] = (401, '{"detail":"expired"}')
        r = run(["usage", "openai", cred], env)
        check("usage 401", r.returncode == 1 and r.stderr.strip() ==
              'OpenAI usage request rejected(status: 401, body: {"detail":"expired"})', r.stderr)

        with open(cred, "w") as f:
            json.dump({"provider": "openai", "type": "oauth", "access": "tok", "refresh": "", "expires": 0,
                       "accountId": ""}, f)
        routes[("GET", "/backend-api/wham/usage")] = (200, '{"rate_limit":{}}')
        r = run(["usage", "openai", cred], env)
        check("empty account id sent as empty header", r.returncode == 0 and
              seen[-1].headers.get("ChatGPT-Account-Id") == "", r.stderr)

        r = run(["usage", "openai", google_cred], env)
        check("provider mismatch", r.returncode == 1 and "mismatch" in r.stderr, r.stderr)

        routes[("POST", "/backend-api/wham/rate-limit-reset-credits/consume")] = (
            409, '{"code":"already_redeemed"}')
        r = run(["consume", cred, "idem", "cr_1"], env)
        check("consume 409", r.returncode == 0 and json.loads(r.stdout) == {"code": "already_redeemed",
                                                                            "windows_reset": 0}, r.stdout + r.stderr)
        check("consume body", json.loads(seen[-1].body) == {"redeem_request_id": "idem", "credit_id": "cr_1"})

        # Without an override, the endpoint is a closed loopback port: never a real host.
        r = run(["usage", "openai", cred], dict(os.environ, METERLO_ENDPOINTS_FILE=""))
        check("closed port", r.returncode == 1 and "request failed before response" in r.stderr, r.stderr)

        with open(endpoints, "w") as f:
            json.dump({"openai_backend": "http://example.com"}, f)
        r = run(["usage", "openai", cred], env)
        check("non-loopback override refused", r.returncode != 0 and "loopback" in r.stderr, r.stderr)

        with open(endpoints, "w") as f:
            json.dump({"openai_backend": base, "openai_signin": base, "google_token": base, "google_api": base,
                       "google_accounts": base, "anthropic_platform": base, "anthropic_api": base,
                       "anthropic_signin": base, "z_ai_api": base}, f)

        # Z.ai: the key is checked against the quota endpoint.
        routes[("GET", "/api/monitor/usage/quota/limit")] = (200, '{"code":200,"success":true,"data":{}}')
        r = run(["signin", "z_ai", "--api-key", "  zk-1.abc "], env)
        signed = json.loads(r.stdout) if r.returncode == 0 else {}
        check("z_ai signin", signed.get("type") == "api_key" and signed.get("access") == "zk-1.abc" and
              "authorize:" not in r.stderr, r.stdout + r.stderr)
        r = run(["refresh", "z_ai", cred], env)
        check("z_ai refresh unsupported", r.returncode == 1, r.stderr)

        token = json.dumps({"access_token": "at", "token_type": "Bearer", "expires_in": 3600, "refresh_token": "rt"})
        routes[("POST", "/token")] = (200, token)
        routes[("GET", "/oauth2/v2/userinfo")] = (200, '{"email":"me@example.com"}')
        check("google signin", browser_signin(["signin", "google"], env, "me@example.com"))

        routes[("POST", "/oauth/token")] = (200, token)
        check("openai signin on port 1455", browser_signin(["signin", "openai"], env, None))

        routes[("POST", "/v1/oauth/token")] = (200, token)
        routes[("GET", "/api/oauth/profile")] = (200, '{"organization":{"uuid":"org-1","name":"Org"}}')
        p = subprocess.Popen([PROBE, "signin", "anthropic"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
        first = p.stderr.readline()
        state = urllib.parse.parse_qs(urllib.parse.urlsplit(first.split(" ", 1)[1].strip()).query)["state"][0]
        out, err = p.communicate("the-code#%s\n" % state, timeout=30)
        signed = json.loads(out) if p.returncode == 0 else {}
        check("anthropic signin", signed.get("accountId") == "org-1" and signed.get("refresh") == "rt", out + err)
        check("anthropic token body", json.loads(seen[-2].body).get("state") == state, seen[-2].body)

        anthropic_cred = os.path.join(tmp, "anthropic.json")
        with open(anthropic_cred, "w") as f:
            json.dump({"provider": "anthropic", "type": "oauth", "access": "t", "refresh": "r", "expires": 0}, f)
        r = run(["organizations", "anthropic", anthropic_cred], env)
        check("organizations", r.returncode == 0 and json.loads(r.stdout)[0]["uuid"] == "org-1", r.stdout + r.stderr)
        # A user blocked on Sonnet, with the paid pool spent: both show beside
        # the two main windows, whose fields stay as they were.
        routes[("GET", "/api/oauth/usage")] = (200, json.dumps({
            "five_hour": {"utilization": 12, "resets_at": None}, "seven_day": {"utilization": 40, "resets_at": None},
            "seven_day_opus": None, "seven_day_sonnet": {"utilization": 100, "resets_at": "2025-11-08T10:00:00+00:00"},
            "extra_usage": {"is_enabled": True, "monthly_limit": 5000, "used_credits": 5000, "utilization": 100}}))
        r = run(["usage", "anthropic", anthropic_cred], env)
        usage = json.loads(r.stdout) if r.returncode == 0 else {}
        check("anthropic usage keys", list(usage) == ["five_hour", "seven_day", "plan_type", "rate_limit_reset_credits",
                                                      "extra_windows"], r.stdout + r.stderr)
        check("anthropic main windows", usage.get("five_hour") == {"utilization": 12.0, "resets_at": None}
              and usage.get("seven_day") == {"utilization": 40.0, "resets_at": None}, r.stdout)
        extra = usage.get("extra_windows", [])
        check("anthropic extra windows", [(w["id"], w["utilization"]) for w in extra]
              == [("seven_day_sonnet", 100.0), ("extra_usage", 100.0)], r.stdout)
        check("anthropic extra window fields", [list(w) for w in extra]
              == [["id", "label", "short_label", "utilization", "resets_at"],
                  ["id", "label", "short_label", "utilization", "resets_at", "spend"]], r.stdout)
        check("anthropic extra spend", extra and extra[-1].get("spend") ==
              {"used": 5000.0, "limit": 5000.0, "currency": "USD"}, r.stdout)
        r = run(["refresh", "anthropic", anthropic_cred], env)
        check("anthropic refresh", r.returncode == 0 and json.loads(r.stdout)["access"] == "at", r.stdout + r.stderr)
        r = run(["stats", anthropic_cred], env)
        check("stats refused for anthropic", r.returncode == 1 and
              r.stderr.strip() == "provider statistics are not supported(provider: anthropic)", r.stderr)
        r = run(["bogus"], env)
        check("usage text", r.returncode == 2 and "usage:" in r.stderr)

    server.stop()
    return check.report()


if __name__ == "__main__":
    sys.exit(main())
