"""The fake platform's file downloads (loaded by platform_server.py): stands in
for the Node.js download site and the reference theme's archive site, at any
path under /downloads/ (so a test gives the code the origin
<base>/downloads and the code adds its own path).

Routes (recorded like every other request):
  GET /downloads/<path>
        the file set for <path>: 404 when none; otherwise the file's bytes
        with its status (default 200), cut after `cut` bytes and the
        connection closed, or with a false Content-Length `length`

Control (not recorded):
  POST /__fake/downloads  {"path": "<path>", "file": local file | null,
                            "status": n, "cut": bytes, "length": n}
        sets (or with "file": null and no status, forgets) one path
  /__fake/reset forgets every path.
"""


def register(server):
    import sys
    main = sys.modules.get("__main__")  # platform_server.py runs as __main__
    Reply, error = main.Reply, main.error
    files = {}

    prefix = "/downloads/"

    def serve(p, r):
        entry = files.get(r.path[len(prefix):])
        if entry is None:
            return error(404, "not_found", "No such file.")
        data = b""
        if entry.get("file"):
            with open(entry["file"], "rb") as f:
                data = f.read()
        status = int(entry.get("status", 200))
        headers = {"Content-Type": "application/octet-stream"}
        reply = Reply(status, body=data, headers=headers)
        if "cut" in entry:
            reply.headers["Content-Length"] = str(len(data))
            reply.body = data[:int(entry["cut"])]
            reply.close = True
        if "length" in entry:
            reply.headers["Content-Length"] = str(int(entry["length"]))
            reply.close = True
        return reply

    server.prefix_routes.append(("GET", prefix, serve))

    def control(p, request):
        body = request.json if isinstance(request.json, dict) else {}
        path = str(body.get("path", "")).lstrip("/")
        with server.lock:
            if body.get("file") is None and "status" not in body:
                files.pop(path, None)
            else:
                files[path] = body
        return Reply(200, {"ok": True})

    server.controls["/__fake/downloads"] = control
    server.reset_hooks.append(files.clear)
