#!/usr/bin/env python3
"""A small HTTP/HTTPS test server on 127.0.0.1 (Python standard library only).

Usage: http_server.py [--tls DIR] [--port N]

With --tls, DIR receives a test certificate authority made with `openssl` on
first use (ca.pem), a server certificate for 127.0.0.1/localhost signed by it
(server.pem, server.key) and a second, unrelated authority (other-ca.pem) for
tests that must see a certificate refused. Once listening it prints one line,
"PORT <n>", on standard output, and serves until it is terminated or the
process that started it ends.

Routes (every response carries "X-Test-Server: 1"):
  /status/<code>             answers <code> with the body "status <code>"
                             (none for 1xx, 204 and 304)
  /echo                      any method: JSON of method, path, client_port,
                             headers (names lower-cased), body
  /chunks?n=N&delay=S&size=B N chunks of B bytes ("chunk <i>\\n" padded),
                             chunked encoding, S seconds apart
  /stall?type=T&key=K        one chunk "first\\n" with Content-Type T (default
                             text/plain), then nothing for 30 s; with K the
                             request counts under K once "first" is sent
                             (see /hits)
  /slow?delay=S              waits S seconds, then answers 200 "late"
  /huge-length?length=L      declares Content-Length L, sends 16 bytes, closes
  /unbounded?size=B          sends B bytes in chunked encoding (no length)
  /drop?key=K                counts the request under K, then closes the
                             connection without an answer
  /hits?key=K                how many requests came under K
  /redirect?to=PATH          302 to PATH
  /image?type=T&size=B&length=L&chunked=1
                             B bytes (default 1000) with Content-Type T
                             (image/jpeg; "none" sends no type), announced
                             as Content-Length L (default B) or chunked
"""
import argparse
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


def run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder, name, subject):
    run("openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "3", "-subj", subject,
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        cwd=folder)


def make_certificates(folder):
    os.makedirs(folder, exist_ok=True)
    if all(os.path.exists(os.path.join(folder, f)) for f in ("ca.pem", "server.pem", "server.key", "other-ca.pem")):
        return
    make_ca(folder, "ca", "/CN=Quillmark Test CA")
    make_ca(folder, "other-ca", "/CN=Unrelated Test CA")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:pixabay.com,DNS:*.pixabay.com\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    run("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=folder)
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem", cwd=folder)


HITS = {}
HITS_LOCK = threading.Lock()


def add_hit(key):
    with HITS_LOCK:
        HITS[key] = HITS.get(key, 0) + 1


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # small writes would otherwise wait for delayed ACKs

    def log_message(self, fmt, *args):
        pass

    def send_simple(self, code, body, content_type="text/plain", extra=()):
        data = body.encode() if isinstance(body, str) else body
        if code in (204, 304) or code < 200:
            data = b""  # these never carry a body
        self.send_response(code)
        self.send_header("X-Test-Server", "1")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def start_chunked(self, code=200, content_type="text/plain"):
        self.send_response(code)
        self.send_header("X-Test-Server", "1")
        self.send_header("Content-Type", content_type)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

    def chunk(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def handle_any(self):
        url = urlparse(self.path)
        q = {k: v[-1] for k, v in parse_qs(url.query).items()}
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = url.path.strip("/").split("/")

        if parts[0] == "status" and len(parts) == 2:
            code = int(parts[1])
            self.send_simple(code, "status %d" % code, extra=[("X-Multi", "one"), ("X-Multi", "two")])
        elif parts[0] == "echo":
            doc = {"method": self.command, "path": self.path, "client_port": self.client_address[1],
                   "headers": {k.lower(): v for k, v in self.headers.items()},
                   "body": body.decode("utf-8", "replace")}
            self.send_simple(200, json.dumps(doc), "application/json")
        elif parts[0] == "chunks":
            n, delay, size = int(q.get("n", 3)), float(q.get("delay", 0)), int(q.get("size", 0))
            self.start_chunked()
            for i in range(n):
                text = "chunk %d\n" % i
                self.chunk(text.ljust(size, ".") if size > len(text) else text)
                if delay:
                    time.sleep(delay)
            self.wfile.write(b"0\r\n\r\n")
        elif parts[0] == "stall":
            key = q.get("key")
            self.start_chunked(content_type=q.get("type", "text/plain"))
            self.chunk("first\n")
            if key is not None:
                add_hit(key)
            time.sleep(30)
            self.wfile.write(b"0\r\n\r\n")
        elif parts[0] == "slow":
            time.sleep(float(q.get("delay", 5)))
            self.send_simple(200, "late")
        elif parts[0] == "huge-length":
            self.send_response(200)
            self.send_header("X-Test-Server", "1")
            self.send_header("Content-Length", q.get("length", str(1 << 40)))
            self.end_headers()
            self.wfile.write(b"0123456789abcdef")
            self.wfile.flush()
            self.close_connection = True
        elif parts[0] == "unbounded":
            size = int(q.get("size", 1 << 20))
            self.start_chunked()
            sent = 0
            block = b"x" * 16384
            try:
                while sent < size:
                    part = block[: min(len(block), size - sent)]
                    self.chunk(part)
                    sent += len(part)
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True
        elif parts[0] == "drop":
            add_hit(q.get("key", ""))
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif parts[0] == "hits":
            with HITS_LOCK:
                count = HITS.get(q.get("key", ""), 0)
            self.send_simple(200, str(count))
        elif parts[0] == "image":
            size = int(q.get("size", 1000))
            self.send_response(200)
            self.send_header("X-Test-Server", "1")
            if q.get("type", "image/jpeg") != "none":
                self.send_header("Content-Type", q.get("type", "image/jpeg"))
            chunked = q.get("chunked") == "1"
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", q.get("length", str(size)))
            self.end_headers()
            try:
                sent = 0
                while sent < size:
                    part = b"\xff" * min(65536, size - sent)
                    if chunked:
                        self.chunk(part)
                    else:
                        self.wfile.write(part)
                    sent += len(part)
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True
        elif parts[0] == "redirect":
            self.send_simple(302, "moved", extra=[("Location", q.get("to", "/status/200"))])
        else:
            self.send_simple(404, "no route")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up (cancel tests) are expected here.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", metavar="DIR")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    if args.tls:
        make_certificates(args.tls)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(args.tls, "server.pem"), os.path.join(args.tls, "server.key"))
        # The handshake happens in the request's own thread, not in accept().
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with the process that started it, so a test that dies leaves no server behind.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
