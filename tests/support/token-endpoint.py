#!/usr/bin/env python3
"""An OAuth 2.0 token endpoint for the tests, over HTTPS on a free loopback port.

It issues access tokens as JSON Web Tokens signed with HS256 (the key a test's Dovecot checks
them with), rotates refresh tokens (a refresh token, once used, is refused ever after), serves
the device authorization grant (RFC 8628), takes a service account's signed assertion (the JWT
bearer grant, RFC 7523, as Google's endpoint does: the RS256 signature checked with the
account's public key by the openssl command, then the claims) and can answer each error a
provider gives. Token requests go to any path ending in /token, device authorization requests
to any path ending in /devicecode, as on Microsoft's endpoints.

    token-endpoint.py FOLDER CERTIFICATE KEY

prints "PORT=<n>" once it listens and serves until it is terminated. What it does is read from
FOLDER/config.json at each request, so a test changes it between requests:

    key             the signing key, base64
    user            the mailbox user the tokens are for ("sub" and "email")
    client_id       the one application the endpoint knows (others: AADSTS700016)
    client_secret   its secret (a wrong one: invalid_client); null: a public client
    lifetime        seconds an access token lasts (expires_in)
    rotate          a refresh grant answers with a new refresh token (else with none)
    refresh_tokens  refresh tokens valid besides those the endpoint issued itself
    revoke_all      every refresh token is refused (invalid_grant)
    signing_key     base64; signs the access tokens instead of key (a token nobody trusts)
    fail            {"status": n, "body": {...}}: the answer to every token request
    answer          fields put into every answer that gives tokens, after the tokens are
                    issued (a refresh token is rotated all the same); a null removes the field:
                    {"token_type": "mac"}, {"access_token": null}, {"expires_in": 3599.5}
    device          {"pending": n, "slow_down": n, "outcome": "granted" | "access_denied" |
                    "expired_token", "expires_in": s, "interval": s}
    padding         characters added to each answer (an answer too long to take)
    delay           seconds to wait before answering
    redirect        an address: every request is answered 307 with it as Location
    service_account {"client_email": ..., "public_key": PEM file, "kid": ...}: the account
                    whose assertions are taken (for the user "user" only)
    delegated       the scopes the account's domain-wide delegation grants (else
                    unauthorized_client); default ["https://mail.google.com/"]
    clock_offset    seconds added to the endpoint's clock when it checks iat and exp

Each request is appended to FOLDER/requests.log as one JSON object per line, with the tokens
issued, if any, so a test can follow the rotation and look for the tokens where they must not be.
"""

import base64
import hashlib
import hmac
import http.server
import json
import os
import secrets
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"
# Google's words for each refusal of an assertion.
SHORT_LIVED = ("Invalid JWT: Token must be a short-lived token (60 minutes) and in a reasonable "
               "timeframe. Check your iat and exp values in the JWT claim.")
NOT_DELEGATED = ("Client is unauthorized to retrieve access tokens using this method, or client "
                 "not authorized for any of the scopes requested.")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def signed_token(key, claims):
    header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    body = b64url(json.dumps(claims).encode())
    signature = hmac.new(key, f"{header}.{body}".encode(), hashlib.sha256).digest()
    return f"{header}.{body}.{b64url(signature)}"


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def rs256_valid(public_key, signed, signature, folder):
    """The openssl command's verdict on an RS256 signature (SHA-256, PKCS #1 v1.5)."""
    with tempfile.TemporaryDirectory(dir=folder) as work:
        data, sig = os.path.join(work, "data"), os.path.join(work, "sig")
        with open(data, "wb") as file:
            file.write(signed)
        with open(sig, "wb") as file:
            file.write(signature)
        result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public_key,
                                 "-signature", sig, data], capture_output=True, check=False)
        return result.returncode == 0


def error(status, code, description, number=None):
    body = {"error": code, "error_description": description}
    if number is not None:
        body["error_description"] = f"AADSTS{number}: {description}\r\nTrace ID: test"
        body["error_codes"] = [number]
    return status, body


class Endpoint:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.used = set()  # refresh tokens already exchanged
        self.issued = set()
        self.devices = {}  # device code -> answers given so far

    def config(self):
        with open(os.path.join(self.folder, "config.json"), encoding="utf-8") as file:
            return json.load(file)

    def log(self, entry):
        with open(os.path.join(self.folder, "requests.log"), "a", encoding="utf-8") as file:
            file.write(json.dumps(entry) + "\n")

    def answer(self, path, form, port):
        config = self.config()
        time.sleep(config.get("delay", 0))
        with self.lock:
            entry = {"path": path, "grant_type": form.get("grant_type"),
                     "client_id": form.get("client_id"), "scope": form.get("scope"),
                     "secret_given": "client_secret" in form,
                     "refresh_token": form.get("refresh_token")}
            if config.get("redirect"):
                status, body = 307, {"error": "moved"}
            elif form.get("grant_type") == JWT_BEARER and path.endswith("/token"):
                status, body = self.jwt_bearer(path, form, config, entry, port)
            else:
                status, body = self.dispatch(path, form, config, entry, port)
            entry["status"] = status
            entry["error"] = body.get("error") if isinstance(body, dict) else None
            self.log(entry)
        if config.get("padding") and isinstance(body, dict):
            body["padding"] = "x" * config["padding"]
        return status, body

    def dispatch(self, path, form, config, entry, port):
        if form.get("client_id") != config["client_id"]:
            return error(400, "unauthorized_client", "Application with identifier "
                         f"'{form.get('client_id')}' was not found in the directory", 700016)
        expected = config.get("client_secret")
        if expected is not None and form.get("client_secret") != expected:
            return error(401, "invalid_client", "Invalid client secret provided.", 7000215)
        if path.endswith("/devicecode"):
            return self.start_device(config, port)
        if not path.endswith("/token"):
            return 404, {"error": "not_found"}
        if config.get("fail"):
            return config["fail"]["status"], config["fail"]["body"]
        grant = form.get("grant_type")
        if grant == "client_credentials":
            return 200, self.tokens(config, form, entry, refresh=False)
        if grant == "refresh_token":
            return self.refresh(config, form, entry)
        if grant == "urn:ietf:params:oauth:grant-type:device_code":
            return self.poll_device(config, form, entry)
        return error(400, "unsupported_grant_type", f"grant {grant}")

    def jwt_bearer(self, path, form, config, entry, port):
        """Google's server-to-server grant: the assertion alone names client, user and scope."""
        entry["form_fields"] = sorted(form)
        assertion = form.get("assertion", "")
        entry["assertion"] = assertion
        if config.get("fail"):
            return config["fail"]["status"], config["fail"]["body"]
        account = config.get("service_account")
        parts = assertion.split(".")
        if account is None or len(parts) != 3:
            return error(400, "invalid_grant", "Invalid JWT")
        try:
            header = json.loads(b64url_decode(parts[0]))
            claims = json.loads(b64url_decode(parts[1]))
            signature = b64url_decode(parts[2])
        except ValueError:
            return error(400, "invalid_grant", "Invalid JWT")
        entry["assertion_header"], entry["assertion_claims"] = header, claims
        if header.get("alg") != "RS256" or header.get("kid") != account.get("kid"):
            return error(400, "invalid_grant", "Invalid JWT Signature.")
        signed = f"{parts[0]}.{parts[1]}".encode("ascii")
        valid = rs256_valid(account["public_key"], signed, signature, self.folder)
        entry["signature_valid"] = valid
        if not valid:
            return error(400, "invalid_grant", "Invalid JWT Signature.")
        if claims.get("iss") != account["client_email"]:
            return error(401, "invalid_client", "The OAuth client was not found.")
        if claims.get("aud") != f"https://127.0.0.1:{port}{path}":
            return error(400, "invalid_grant", "Invalid JWT: Failed audience check.")
        now = int(time.time()) + config.get("clock_offset", 0)
        iat, exp = claims.get("iat"), claims.get("exp")
        if (not isinstance(iat, int) or not isinstance(exp, int) or exp <= iat
                or exp - iat > 3600 or iat > now + 60 or exp < now):
            return error(400, "invalid_grant", SHORT_LIVED)
        if claims.get("scope") not in config.get("delegated", ["https://mail.google.com/"]):
            return error(401, "unauthorized_client", NOT_DELEGATED)
        if claims.get("sub") != config["user"]:
            return error(400, "invalid_grant", "Invalid email or User ID")
        return 200, self.tokens(config, {"scope": claims["scope"]}, entry, refresh=False)

    def tokens(self, config, form, entry, refresh):
        now = int(time.time())
        key = base64.b64decode(config.get("signing_key") or config["key"])
        claims = {"sub": config["user"], "email": config["user"], "iat": now,
                  "exp": now + config.get("lifetime", 3600), "scope": form.get("scope", ""),
                  "jti": secrets.token_hex(8)}
        body = {"token_type": "Bearer", "expires_in": config.get("lifetime", 3600),
                "access_token": signed_token(key, claims)}
        if refresh:
            token = "rt-" + secrets.token_urlsafe(24)
            self.issued.add(token)
            body["refresh_token"] = token
            entry["issued_refresh"] = token
        for field, value in config.get("answer", {}).items():
            if value is None:
                body.pop(field, None)
            else:
                body[field] = value
        entry["issued_access"] = body.get("access_token")
        return body

    def refresh(self, config, form, entry):
        token = form.get("refresh_token", "")
        known = token in self.issued or token in config.get("refresh_tokens", [])
        if config.get("revoke_all") or not known or token in self.used:
            return error(400, "invalid_grant", "The refresh token has expired or been "
                         "revoked.", 70008)
        rotate = config.get("rotate", True)
        if rotate:
            self.used.add(token)
        return 200, self.tokens(config, form, entry, refresh=rotate)

    def start_device(self, config, port):
        device = config.get("device", {})
        code = "dc-" + secrets.token_urlsafe(24)
        self.devices[code] = {"answers": 0, "expires": time.time() + device.get("expires_in", 60)}
        return 200, {"device_code": code, "user_code": "VLRN-" + secrets.token_hex(2).upper(),
                     "verification_uri": f"https://127.0.0.1:{port}/device",
                     "expires_in": device.get("expires_in", 60),
                     "interval": device.get("interval", 1),
                     "message": "Sign in with the code"}

    def poll_device(self, config, form, entry):
        device = config.get("device", {})
        state = self.devices.get(form.get("device_code"))
        if state is None:
            return error(400, "invalid_grant", "unknown device code")
        state["answers"] += 1
        slow, pending = device.get("slow_down", 0), device.get("pending", 0)
        if time.time() > state["expires"]:
            return error(400, "expired_token", "the code has expired")
        if state["answers"] <= slow:
            return error(400, "slow_down", "polling too often")
        if state["answers"] <= slow + pending:
            return error(400, "authorization_pending", "waiting for the sign-in")
        outcome = device.get("outcome", "granted")
        if outcome != "granted":
            return error(400, outcome, "the sign-in ended without a grant")
        del self.devices[form.get("device_code")]
        return 200, self.tokens(config, form, entry, refresh=True)


class Handler(http.server.BaseHTTPRequestHandler):
    endpoint = None

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8")
        form = {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}
        path = urllib.parse.urlsplit(self.path).path
        status, answer = self.endpoint.answer(path, form, self.server.server_address[1])
        data = json.dumps(answer).encode()
        self.send_response(status)
        if status == 307:
            self.send_header("Location", self.endpoint.config()["redirect"])
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, format, *args):  # pylint: disable=redefined-builtin
        pass


def main():
    folder, certificate, key = sys.argv[1:4]
    Handler.endpoint = Endpoint(folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT={server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
