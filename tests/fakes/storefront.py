#!/usr/bin/env python3
"""A fake storefront: serves a store's public JSON on 127.0.0.1 over plain HTTP,
and, with --pages, the store's pages as the theme development server does.

Usage: storefront.py [--root DIR] [--pages DIR] [--port N] [--status CODE]
                     [--mode MODE] [--delay SECONDS] [--log FILE]

GET /products.json, /collections.json and /meta.json answer with the bytes of
DIR/products.json, DIR/collections.json and DIR/meta.json (the query is
accepted and recorded, not interpreted), with the status --status (default
200); a missing file (or no --root) answers 404.

With --pages DIR every other path is a page: "/" is DIR/index.html, "/a/b" is
DIR/a/b.html (the query is ignored); a missing page answers 404 with
DIR/404.html; "%PORT%" in a page is replaced by the server's port. Paths
with ".." are never served. tests/fakes/storefront_pages/
holds the pages the preview tests use.

Modes (for every request):
  ok         answer from the files (default)
  redirect   302 to /password, as a store behind its password page does
  error      500 with a short HTML body
  slow       wait --delay seconds (default 30), then answer as ok
  malformed  200, Content-Type application/json, a body that is not JSON

The first line on standard output is the port, chosen by the system. With
--log, every request line ("GET /products.json?limit=250") is appended to FILE
as it arrives, before any delay.
"""
import argparse
import http.server
import os
import sys
import time
import urllib.parse

FILES = {"/products.json", "/collections.json", "/meta.json"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--pages")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--mode", default="ok", choices=["ok", "redirect", "error", "slow", "malformed"])
    parser.add_argument("--delay", type=float, default=30.0)
    parser.add_argument("--log")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            pass

        def answer(self, status, body, content_type="application/json", extra=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if args.log:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(f"GET {self.path}\n")
            if args.mode == "redirect":
                return self.answer(302, b"", "text/html", [("Location", "/password")])
            if args.mode == "error":
                return self.answer(500, b"<html>Internal error</html>", "text/html")
            if args.mode == "slow":
                time.sleep(args.delay)
            if args.mode == "malformed":
                return self.answer(200, b'{"products": [{"title": "Broken"')
            path = urllib.parse.urlsplit(self.path).path
            if path not in FILES:
                if args.pages:
                    return self.page(path)
                return self.answer(404, b'{"errors":"Not Found"}')
            try:
                if not args.root:
                    raise OSError("no root")
                with open(os.path.join(args.root, path.lstrip("/")), "rb") as f:
                    body = f.read()
            except OSError:
                return self.answer(404, b'{"errors":"Not Found"}')
            self.answer(args.status, body)

        def page(self, path):
            name = "index" if path in ("", "/") else path.strip("/")
            if ".." in name.split("/"):
                return self.answer(404, b"not found", "text/plain")
            for candidate, status in ((name, 200), ("404", 404)):
                try:
                    with open(os.path.join(args.pages, candidate + ".html"), "rb") as f:
                        body = f.read().replace(b"%PORT%", str(self.server.server_address[1]).encode())
                        return self.answer(status, body, "text/html; charset=utf-8")
                except OSError:
                    continue
            self.answer(404, b"not found", "text/plain")

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
