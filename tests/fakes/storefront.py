#!/usr/bin/env python3
"""A fake storefront: serves a store's public JSON on 127.0.0.1 over plain HTTP,
and, with --pages, the store's pages as the theme development server does.

Usage: storefront.py [--root DIR] [--pages DIR] [--theme DIR] [--port N]
                     [--status CODE] [--mode MODE] [--delay SECONDS] [--log FILE]

GET /products.json, /collections.json and /meta.json answer with the bytes of
DIR/products.json, DIR/collections.json and DIR/meta.json (the query is
accepted and recorded, not interpreted), with the status --status (default
200); a missing file (or no --root) answers 404.

With --pages DIR every other path is a page: "/" is DIR/index.html, "/a/b" is
DIR/a/b.html (the query is ignored); a missing page answers 404 with
DIR/404.html; "%PORT%" in a page is replaced by the server's port. Paths
with ".." are never served. tests/fakes/storefront_pages/
holds the pages the preview tests use. "/attachment" and "/attachment/NAME"
answer as a file to save does (Content-Disposition: attachment, with the
file name NAME, else "qm-attachment.bin"), whatever DIR holds.

With --theme DIR (a theme folder) the home page "/" is drawn from the theme
itself, as the development server renders it: every section of
DIR/templates/index.json in its order (disabled ones left out) with the first
heading it holds (a "heading" setting of the section or of one of its blocks),
the file read again on every request. The page reloads itself when the folder
changes, as the CLI's hot reload does: it asks GET /__hot (the folder's newest
change time) every 200 ms. Other paths are served as --pages says.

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
import errno
import html
import http.server
import json
import os
import sys
import time
import urllib.parse

FILES = {"/products.json", "/collections.json", "/meta.json"}

HOT_RELOAD = """<script>
(function () {
  var seen = "%s";
  setInterval(function () {
    fetch("/__hot", {cache: "no-store"}).then(function (r) { return r.text(); }).then(function (t) {
      if (t !== seen) location.reload();
    }, function () {});
  }, 200);
})();
</script>"""


def theme_stamp(folder):
    """The newest change time under the theme folder (its .git left out)."""
    newest = 0
    for top, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            try:
                newest = max(newest, os.stat(os.path.join(top, name)).st_mtime_ns)
            except OSError:
                pass
    return str(newest)


def without_comments(text):
    """A template's JSON with its // and /* */ comments taken out (strings kept)."""
    out, i, quoted = [], 0, False
    while i < len(text):
        c = text[i]
        if quoted:
            out.append(c)
            if c == "\\" and i + 1 < len(text):
                out.append(text[i + 1])
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
            out.append(c)
        elif text.startswith("//", i):
            while i < len(text) and text[i] != "\n":
                i += 1
            continue
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = len(text) if end < 0 else end + 2
            continue
        else:
            out.append(c)
        i += 1
    return "".join(out)


def first_heading(section):
    heading = (section.get("settings") or {}).get("heading")
    if isinstance(heading, str):
        return heading
    blocks = section.get("blocks") or {}
    for key in section.get("block_order") or list(blocks):
        value = ((blocks.get(key) or {}).get("settings") or {}).get("heading")
        if isinstance(value, str):
            return value
    return None


def theme_home(folder):
    """The home page of the theme in `folder`, drawn from templates/index.json."""
    with open(os.path.join(folder, "templates", "index.json"), encoding="utf-8") as f:
        template = json.loads(without_comments(f.read()))
    sections = template.get("sections") or {}
    parts = []
    for key in template.get("order") or list(sections):
        section = sections.get(key) or {}
        if section.get("disabled"):
            continue
        heading = first_heading(section)
        inner = "<h1>%s</h1>" % html.escape(heading) if heading is not None else ""
        parts.append('<div class="shopify-section" id="shopify-section-template--1__%s" data-type="%s">%s</div>'
                     % (html.escape(key), html.escape(str(section.get("type", ""))), inner))
    return ("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Home</title>\n"
            "<style>body { margin: 0; font: 16px sans-serif; } .shopify-section { padding: 20px; }</style></head>\n"
            "<body>\n%s\n%s\n</body></html>\n" % ("\n".join(parts), HOT_RELOAD % theme_stamp(folder)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root")
    parser.add_argument("--pages")
    parser.add_argument("--theme")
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
            if args.theme and path == "/__hot":
                return self.answer(200, theme_stamp(args.theme).encode(), "text/plain",
                                   [("Cache-Control", "no-store")])
            if args.theme and path in ("", "/"):
                try:
                    body = theme_home(args.theme).encode()
                except (OSError, ValueError) as e:
                    return self.answer(500, html.escape(str(e)).encode(), "text/plain")
                return self.answer(200, body, "text/html; charset=utf-8", [("Cache-Control", "no-store")])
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
            if name == "attachment" or name.startswith("attachment/"):
                file = name.partition("/")[2] or "qm-attachment.bin"
                return self.answer(200, b"saved without asking\n", "application/octet-stream",
                                   [("Content-Disposition", 'attachment; filename="%s"' % file.replace('"', ""))])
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

    # A server of an earlier test that is still ending may hold a fixed port
    # for a moment: wait for it a little, then fail plainly.
    for attempt in range(100):
        try:
            server = Server(("127.0.0.1", args.port), Handler)
            break
        except OSError as e:
            if e.errno != errno.EADDRINUSE or args.port == 0 or attempt == 99:
                raise
            time.sleep(0.1)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
