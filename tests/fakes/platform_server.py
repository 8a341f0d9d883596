#!/usr/bin/env python3
"""A fake of the Quillmark platform for tests: HTTPS on 127.0.0.1 only, with a
certificate authority and server certificate made when it starts (nothing
secret is stored in the tree). It answers the auth and account endpoints,
records every request, and can be told to fail, stall, drop the connection or
answer a scripted body. Both the C++ tests and the browser tests start it.

    python3 platform_server.py --ca-file /tmp/x/ca.pem [--port 0]

The first line on standard output is the port. The CA certificate is written
to --ca-file. The process runs until it is terminated.

Control endpoints (not recorded), all JSON:
  GET  /__fake/requests[?path=/auth/token]  the recorded requests, oldest first
  POST /__fake/reset                        forget requests, scripts and sessions
  POST /__fake/script   {method, path, status, json | body, headers, delayMs,
                         stall, drop, times, lines}
        queues a scripted answer for the next `times` (default 1) requests to
        method+path; `lines` streams JSON Lines (each {"json":..} or
        {"text":..}, optional "delayMs") with chunked encoding
  POST /__fake/release                      lets every stalled request go on
  GET  /__fake/stalled                      {"count": requests held by a stall}
  GET  /__fake/state                        users, tokens, codes (for checks)
  POST /__fake/state    {accessTtl, refreshTtl, emailCode, exportBody}

Extension point: every sibling module named platform_ext_*.py is imported and
its register(server) called; register routes there with
server.route("POST", "/ai/chat")(handler), handler(server, request) -> Reply,
control endpoints with server.controls["/__fake/x"] = handler (called without
the lock), and functions to run on every reset with server.reset_hooks.append(f).
A handler reaches the client's socket as request.connection (to see it hang up).
"""
import argparse
import base64
import glob
import hashlib
import importlib.util
import json
import os
import secrets
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))


class Reply:
    """One answer: a status, headers and either a whole body or streamed lines."""

    def __init__(self, status=200, json_body=None, body=None, headers=None, lines=None):
        self.status = status
        self.stall_after = None  # bytes of the body sent before the rest is held (see platform.stall)
        self.headers = dict(headers or {})
        self.lines = lines  # list of (bytes, delay seconds) or None
        if json_body is not None:
            self.body = json.dumps(json_body).encode()
            self.headers.setdefault("Content-Type", "application/json")
        elif body is not None:
            self.body = body.encode() if isinstance(body, str) else body
        else:
            self.body = b""


def error(status, code, message):
    return Reply(status, {"error": code, "message": message})


def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def new_token():
    return b64url(secrets.token_bytes(32))


class Request:
    def __init__(self, method, path, query, headers, body):
        self.method = method
        self.path = path
        self.query = query  # list of (name, value)
        self.headers = headers  # lower-cased names
        self.body = body
        self.connection = None  # the client's socket, set by the server
        try:
            self.json = json.loads(body) if body else None
        except ValueError:
            self.json = None

    def bearer(self):
        auth = self.headers.get("authorization", "")
        return auth[len("Bearer "):] if auth.startswith("Bearer ") else None

    def record(self):
        return {
            "method": self.method,
            "path": self.path,
            "query": [[k, v] for k, v in self.query],
            "headers": self.headers,
            "body": self.body.decode("utf-8", "replace"),
            "json": self.json,
            "at": time.time(),
        }


class Platform:
    """The fake's state and routes."""

    def __init__(self):
        self.lock = threading.Lock()
        self.routes = {}
        self.release = threading.Condition(self.lock)
        self.generation = 0  # bumped by /__fake/release
        self.stalled = 0
        self.controls = {}  # extension control endpoints: path -> handler(platform, request)
        self.prefix_routes = []  # (method, path prefix, handler) tried after the exact routes
        self.reset_hooks = []  # extensions' own state, forgotten on every reset
        self.reset()
        self.install_default_routes()

    def reset(self):
        with self.lock:
            self.requests = []
            self.scripts = {}  # (method, path) -> list of script dicts
            self.users = {"usr_1": {"email": "merchant@example.com", "createdAt": "2026-01-05T10:00:00Z"}}
            self.challenges = {}  # challenge id -> email
            self.login_codes = {}  # code -> (challenge, user id)
            self.refresh_tokens = {}  # token -> user id
            self.access_tokens = {}  # token -> (user id, expiry)
            self.revoked = []
            self.config = {"accessTtl": 3600, "refreshTtl": 30 * 86400, "emailCode": "123456",
                           "exportBody": None}
        for hook in getattr(self, "reset_hooks", []):
            hook()

    def route(self, method, path):
        def add(handler):
            self.routes[(method, path)] = handler
            return handler
        return add

    # ---- sessions ----
    def issue(self, user_id):
        now = int(time.time())
        access, refresh = new_token(), new_token()
        self.access_tokens[access] = (user_id, now + self.config["accessTtl"])
        self.refresh_tokens[refresh] = user_id
        return {
            "userId": user_id,
            "accessToken": access,
            "accessTokenExpiresAt": now + self.config["accessTtl"],
            "refreshToken": refresh,
            "refreshTokenExpiresAt": now + self.config["refreshTtl"],
        }

    def user_of_access(self, request):
        token = request.bearer()
        entry = self.access_tokens.get(token) if token else None
        if not entry or entry[0] not in self.users:
            return None
        return entry[0]

    def user_by_email(self, email):
        for uid, user in self.users.items():
            if user["email"] == email:
                return uid
        uid = "usr_%d" % (len(self.users) + 1)
        self.users[uid] = {"email": email, "createdAt": "2026-02-01T09:30:00Z"}
        return uid

    # ---- default routes ----
    def install_default_routes(self):
        unauthorized = lambda: error(401, "unauthorized", "Your session has ended. Sign in again.")

        @self.route("POST", "/auth/code/start")
        def code_start(p, r):
            email = (r.json or {}).get("email") if isinstance(r.json, dict) else None
            if not isinstance(email, str) or "@" not in email:
                return error(400, "invalid_email", "Enter a valid email address.")
            challenge = "chl_" + secrets.token_hex(8)
            p.challenges[challenge] = email
            return Reply(200, {"challengeId": challenge})

        @self.route("POST", "/auth/code/verify")
        def code_verify(p, r):
            body = r.json if isinstance(r.json, dict) else {}
            email = p.challenges.get(body.get("challengeId"))
            if email is None:
                return error(400, "invalid_challenge", "That code has expired. Ask for a new one.")
            if body.get("code") != p.config["emailCode"]:
                return error(400, "invalid_code", "That code isn't right. Check your email and try again.")
            return Reply(200, p.issue(p.user_by_email(email)))

        @self.route("POST", "/auth/token")
        def token(p, r):
            body = r.json if isinstance(r.json, dict) else {}
            grant = body.get("grantType")
            if grant == "refresh_token":
                old = body.get("refreshToken")
                uid = p.refresh_tokens.pop(old, None) if isinstance(old, str) else None
                if uid is None or uid not in p.users:
                    return unauthorized()
                p.revoked.append(old)
                return Reply(200, p.issue(uid))
            if grant == "authorization_code":
                entry = p.login_codes.pop(body.get("code"), None)
                verifier = body.get("codeVerifier")
                if entry is None or not isinstance(verifier, str):
                    return error(400, "invalid_grant", "This sign-in link has expired. Start again from the app.")
                challenge, uid = entry
                if b64url(hashlib.sha256(verifier.encode()).digest()) != challenge:
                    return error(400, "invalid_grant", "This sign-in link doesn't match. Start again from the app.")
                return Reply(200, p.issue(uid))
            return error(400, "unsupported_grant_type", "Unsupported grant type.")

        @self.route("POST", "/auth/logout")
        def logout(p, r):
            old = (r.json or {}).get("refreshToken") if isinstance(r.json, dict) else None
            if isinstance(old, str) and p.refresh_tokens.pop(old, None) is not None:
                p.revoked.append(old)
            return Reply(200, {"ok": True})

        @self.route("GET", "/me/export")
        def export(p, r):
            uid = p.user_of_access(r)
            if uid is None:
                return unauthorized()
            if p.config["exportBody"] is not None:
                return Reply(200, body=p.config["exportBody"], headers={"Content-Type": "application/json"})
            user = p.users[uid]
            # Members deliberately in reverse alphabetical order.
            doc = {"userId": uid, "usage": {"requests": 42, "images": 3}, "email": user["email"],
                   "createdAt": user["createdAt"], "chats": [], "billing": {}}
            return Reply(200, doc)

        @self.route("POST", "/me/delete")
        def delete(p, r):
            uid = p.user_of_access(r)
            if uid is None:
                return unauthorized()
            confirm = (r.json or {}).get("confirm") if isinstance(r.json, dict) else None
            # The address as the merchant typed it: surrounding spaces and the
            # case of its letters do not count (the app's window enables its
            # button by the same rule and sends the text unchanged).
            if not isinstance(confirm, str) or confirm.strip().lower() != p.users[uid]["email"].strip().lower():
                return error(400, "confirm_mismatch", "Type your account's email address to confirm.")
            del p.users[uid]
            for t, owner in list(p.refresh_tokens.items()):
                if owner == uid:
                    del p.refresh_tokens[t]
            return Reply(200, {"deleted": True})

        @self.route("GET", "/login")
        def login(p, r):
            # Stands in for the sign-in page once the merchant has signed in:
            # sends the browser back to the app with a one-time code.
            challenge = dict(r.query).get("code_challenge")
            if not challenge:
                return Reply(400, body="missing code_challenge", headers={"Content-Type": "text/plain"})
            code = new_token()
            p.login_codes[code] = (challenge, dict(r.query).get("user", "usr_1"))
            return Reply(302, body=b"", headers={"Location": "quillmark://auth/callback?code=" + code})

        @self.route("GET", "/account")
        def account(p, r):
            return Reply(200, body="<!doctype html><title>Account</title>", headers={"Content-Type": "text/html"})

    # ---- control ----
    def control(self, request):
        path = request.path
        if path == "/__fake/requests":
            only = dict(request.query).get("path")
            with self.lock:
                items = [q for q in self.requests if only is None or q["path"] == only]
            return Reply(200, items)
        if path == "/__fake/reset":
            self.release_all()
            self.reset()
            return Reply(200, {"ok": True})
        if path == "/__fake/script":
            s = request.json if isinstance(request.json, dict) else {}
            key = (s.get("method", "POST"), s.get("path", "/"))
            with self.lock:
                self.scripts.setdefault(key, []).append(dict(s, times=s.get("times", 1)))
            return Reply(200, {"ok": True})
        if path == "/__fake/release":
            self.release_all()
            return Reply(200, {"ok": True})
        if path == "/__fake/stalled":
            with self.lock:
                return Reply(200, {"count": self.stalled})
        if path == "/__fake/state":
            with self.lock:
                if request.method == "POST" and isinstance(request.json, dict):
                    self.config.update(request.json)
                return Reply(200, {
                    "users": self.users,
                    "refreshTokens": self.refresh_tokens,
                    "revoked": self.revoked,
                    "config": self.config,
                })
        if path in self.controls:
            return self.controls[path](self, request)
        return Reply(404, {"error": "not_found", "message": "no such control endpoint"})

    def release_all(self):
        with self.lock:
            self.generation += 1
            self.release.notify_all()

    def take_script(self, request):
        with self.lock:
            queue = self.scripts.get((request.method, request.path))
            if not queue:
                return None
            script = queue[0]
            script["times"] -= 1
            if script["times"] <= 0:
                queue.pop(0)
            return script

    def stall(self):
        with self.lock:
            generation = self.generation
            self.stalled += 1
            while self.generation == generation:
                self.release.wait()
            self.stalled -= 1

    def handle(self, request):
        """Returns a Reply, or None to drop the connection without an answer."""
        if request.path.startswith("/__fake/"):
            return self.control(request)
        with self.lock:
            self.requests.append(request.record())
        script = self.take_script(request)
        if script is not None:
            if script.get("stall"):
                self.stall()
            if script.get("delayMs"):
                time.sleep(script["delayMs"] / 1000.0)
            if script.get("drop"):
                return None
            if "status" in script or "json" in script or "body" in script or "lines" in script:
                lines = None
                if "lines" in script:
                    lines = []
                    for line in script["lines"]:
                        text = line["text"] if "text" in line else json.dumps(line.get("json"), separators=(",", ":"))
                        lines.append(((text + "\n").encode(), line.get("delayMs", 0) / 1000.0))
                return Reply(script.get("status", 200),
                             json_body=script.get("json"), body=script.get("body"),
                             headers=script.get("headers"), lines=lines)
        handler = self.routes.get((request.method, request.path))
        if handler is None:
            handler = next((h for m, prefix, h in self.prefix_routes
                            if m == request.method and request.path.startswith(prefix)), None)
        if handler is None:
            return error(404, "not_found", "Not found.")
        with self.lock:
            return handler(self, request)


def make_handler(platform):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def _serve(self):
            parts = urlsplit(self.path)
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            headers = {k.lower(): v for k, v in self.headers.items()}
            request = Request(self.command, parts.path, parse_qsl(parts.query, keep_blank_values=True),
                              headers, body)
            request.connection = self.connection
            reply = platform.handle(request)
            if reply is None:
                self.close_connection = True
                try:
                    self.connection.shutdown(2)
                except OSError:
                    pass
                return
            self.send_response(reply.status)
            for name, value in reply.headers.items():
                self.send_header(name, value)
            if reply.lines is not None:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for data, delay in reply.lines:
                    if delay:
                        time.sleep(delay)
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    self.wfile.flush()
                self.wfile.write(b"0\r\n\r\n")
            else:
                # A reply may declare its own length (a body cut short, a false size).
                if not any(name.lower() == "content-length" for name in reply.headers):
                    self.send_header("Content-Length", str(len(reply.body)))
                self.end_headers()
                # A reply held part-way (a stalled download): the first bytes,
                # then the rest once the test lets stalled requests go on.
                held = reply.stall_after
                if held is not None:
                    self.wfile.write(reply.body[:held])
                    self.wfile.flush()
                    platform.stall()
                    self.wfile.write(reply.body[held:])
                else:
                    self.wfile.write(reply.body)
            self.wfile.flush()
            if getattr(reply, "close", False):
                self.close_connection = True

        do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = _serve

    return Handler


def run_openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    """A throw-away CA and a server certificate for 127.0.0.1 and localhost."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run_openssl(["req", "-x509"] + ec + ["-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                 "-subj", "/CN=Quillmark Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
    run_openssl(["req"] + ec + ["-keyout", "server.key", "-out", "server.csr",
                 "-subj", "/CN=127.0.0.1"], folder)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    run_openssl(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"], folder)


def load_extensions(platform):
    for path in sorted(glob.glob(os.path.join(HERE, "platform_ext_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        module.register(platform)


def main():
    parser = argparse.ArgumentParser(description="fake Quillmark platform (tests only)")
    parser.add_argument("--ca-file", required=True, help="where to write the CA certificate")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    # SIGTERM ends the fake at once, whatever its threads are doing, and still
    # removes the temporary certificate folder. (Ending it by an exception from
    # the handler could be lost, leaving the test that stops it waiting.)
    made = {"folder": None}

    def end(*_):
        if made["folder"]:
            shutil.rmtree(made["folder"], ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    platform = Platform()
    load_extensions(platform)
    with tempfile.TemporaryDirectory(prefix="qm-fake-platform-") as folder:
        made["folder"] = folder
        make_certificates(folder)
        shutil.copyfile(os.path.join(folder, "ca.pem"), args.ca_file)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
        server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(platform))
        server.daemon_threads = True
        # A client that gives up (a time limit under test) is no error of the fake.
        server.handle_error = lambda request, address: None
        server.socket = context.wrap_socket(server.socket, server_side=True)
        # The key files are no longer needed once loaded.
        for name in ("ca.key", "server.key"):
            os.unlink(os.path.join(folder, name))
        print(server.server_address[1], flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
