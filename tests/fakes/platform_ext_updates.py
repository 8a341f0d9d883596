"""The fake platform's update service (loaded by platform_server.py, which
imports every platform_ext_*.py beside it). The answer format is the one in
docs/updates.md.

Routes (recorded like every other request):
  GET /updates/check/<target>/<arch>/<current_version>
        204 while no release is set; otherwise 200 with the release's JSON
        (version, notes, pub_date, url, signature; a key left out of the
        release is left out of the answer)
  GET /updates/files/<name>
        the release's package file: with Content-Length, or with `chunked`
        in chunked encoding (no size) in parts of `partSize` bytes

Control (not recorded):
  POST /__fake/updates  {"release": {...} | null}
        release: version, notes, pub_date, signature (texts as sent), file (a
        path on this machine holding the package), chunked (bool), partSize
        (bytes, default 100000), url (overrides the download address),
        downloadStatus (answer the download with this status instead),
        stallAfter (bytes: send the package's size and this many bytes of
        it, then hold the rest until /__fake/release),
        gzip ("accepted": compress the package in transit when the client
        accepts gzip; "always": whatever it accepts)
  /__fake/reset also forgets the release.
"""
import gzip
import os



def _load_base():
    # platform_server.py runs as __main__, so its classes live there.
    import sys
    main = sys.modules.get("__main__")
    return main.Reply, main.error


class _Routes(dict):
    """The server's route table, plus routes that match a path prefix."""

    def __init__(self, routes):
        super().__init__(routes)
        self.prefixes = []

    def get(self, key, default=None):
        hit = super().get(key)
        if hit is not None:
            return hit
        method, path = key
        for m, prefix, handler in self.prefixes:
            if m == method and path.startswith(prefix):
                return handler
        return default


def register(server):
    Reply, error = _load_base()
    state = {"release": None}

    routes = _Routes(server.routes)
    server.routes = routes

    def check(p, r):
        parts = r.path[len("/updates/check/"):].split("/")
        if len(parts) != 3 or not all(parts):
            return error(400, "bad_request", "Expected /updates/check/<target>/<arch>/<version>.")
        release = state["release"]
        if release is None:
            return Reply(204, body=b"")
        answer = {}
        for key in ("version", "notes", "pub_date", "url", "signature"):
            if key in release:
                answer[key] = release[key]
        if "url" not in answer and release.get("file"):
            name = os.path.basename(release["file"])
            answer["url"] = "https://%s/updates/files/%s" % (r.headers.get("host", "127.0.0.1"), name)
        return Reply(200, answer)

    def files(p, r):
        release = state["release"]
        name = r.path[len("/updates/files/"):]
        if release is None or not release.get("file") or name != os.path.basename(release["file"]):
            return error(404, "not_found", "No such file.")
        if release.get("downloadStatus"):
            return Reply(release["downloadStatus"], body="unavailable", headers={"Content-Type": "text/plain"})
        with open(release["file"], "rb") as f:
            data = f.read()
        headers = {"Content-Type": "application/octet-stream"}
        # Compressed in transit, as some file servers do: when the client
        # accepts gzip ("accepted"), or whatever it asked for ("always").
        encoding = release.get("gzip")
        accepts = [e.split(";")[0].strip() for e in r.headers.get("accept-encoding", "").split(",")]
        if encoding == "always" or (encoding == "accepted" and "gzip" in accepts):
            data = gzip.compress(data)
            headers["Content-Encoding"] = "gzip"
        if release.get("chunked"):
            size = int(release.get("partSize", 100000))
            parts = [(data[i:i + size], 0) for i in range(0, len(data), size)]
            return Reply(200, headers=headers, lines=parts)
        reply = Reply(200, body=data, headers=headers)
        if release.get("stallAfter") is not None:
            reply.stall_after = int(release["stallAfter"])
        return reply

    routes.prefixes.append(("GET", "/updates/check/", check))
    routes.prefixes.append(("GET", "/updates/files/", files))

    def set_release(p, request):
        body = request.json if isinstance(request.json, dict) else {}
        with server.lock:
            state["release"] = body.get("release")
        return Reply(200, {"ok": True})

    def forget():
        state["release"] = None

    if hasattr(server, "controls"):
        server.controls["/__fake/updates"] = set_release
        server.reset_hooks.append(forget)
    else:
        # A server without extension control endpoints: wrap its own.
        base_control, base_reset = server.control, server.reset

        def control(request):
            if request.path == "/__fake/updates":
                return set_release(server, request)
            return base_control(request)

        def reset():
            base_reset()
            forget()

        server.control = control
        server.reset = reset
