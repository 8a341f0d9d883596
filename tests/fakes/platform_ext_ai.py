"""The fake platform's AI endpoints, loaded by platform_server.py:

  POST /ai/chat    answers a JSON Lines stream: the next scripted one, or a
                   short default reply (two deltas and a "done" line)
  POST /ai/decide  answers {"answers": {...}} with one answer per question
                   ("noul" questions {"noul": 1}, "choice" questions the first
                   option); scripts of /__fake/script for /ai/decide win

Both need a valid access token (401 "unauthorized" otherwise) and refuse with
400 a body outside the forms the platform accepts (for /ai/chat a model id or
retired id of libs/protocol/catalog.json and one of its efforts; for
/ai/decide the limits of the state, the questions and their criteria). Every
request is recorded like any other.

Control endpoints:
  POST /__fake/ai/chat    queues the reply of one /ai/chat request:
        {"status": 200, "headers": {...},
         "pieces": ["text" | {"json": value} | {"pauseMs": n} | {"stall": true}],
         "chunk": n, "end": "finish" | "close" | "stall"}
      A text piece is written as one network chunk, or cut into pieces of
      `chunk` bytes (each flushed on its own); {"json": v} is v's compact JSON
      and a line feed. {"stall": true} holds the stream until the client hangs
      up, /__fake/release is called, or 60 s pass. "end": "finish" (default)
      ends the body properly, "close" drops the connection without ending it,
      "stall" stalls after the last piece.
      Answers {"ok": true, "reply": n}: n counts the replies queued since the
      last reset, from 0, and names the stream that will serve this one.
  GET  /__fake/ai/streams one entry per /ai/chat stream, oldest first:
        {"reply": n or null (the default reply), "sent": bytes written,
         "stalled": bool, "finished": bool, "closedByClient": bool}
  POST /__fake/ai/wait    {"until": "stalled" | "closed" | "over", "reply": n,
                           "timeoutMs": n}
        waits until the stream that serves queued reply n (without "reply":
        the latest stream) is stalled, was closed by the client, or either
        closed or finished; a reply whose request has not come yet is waited
        for. Naming the reply matters where the program starts its next
        request as soon as one ends (a stop followed by a queued message):
        "the latest" may be that next stream by the time the wait arrives.
        Answers {"ok": bool, "streams": [...]}
"""
import json
import os
import re
import select
import socket
import sys
import threading
import time

MAX_STALL = 60.0
HERE = os.path.dirname(os.path.abspath(__file__))
Reply = None  # the server's reply class, set by register()
NAME = re.compile(r"^[a-z0-9_]{1,40}$")


class AiFake:
    def __init__(self, platform):
        self.platform = platform
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.reset()

    def reset(self):
        with self.lock:
            self.queue = []
            self.queued = 0
            self.streams = []
            self.changed.notify_all()

    # ---- control ----
    def control_chat(self, platform, request):
        script = request.json if isinstance(request.json, dict) else {}
        with self.lock:
            number = self.queued
            self.queued += 1
            self.queue.append((number, script))
        return self.reply(200, {"ok": True, "reply": number})

    def control_streams(self, platform, request):
        with self.lock:
            return self.reply(200, [dict(s) for s in self.streams])

    def control_wait(self, platform, request):
        body = request.json if isinstance(request.json, dict) else {}
        keys = {"stalled": ["stalled"], "closed": ["closedByClient"],
                "over": ["closedByClient", "finished"]}.get(body.get("until"), ["closedByClient"])
        deadline = time.monotonic() + body.get("timeoutMs", 10000) / 1000.0
        wanted = body.get("reply")

        def target():
            if wanted is None:
                return self.streams[-1] if self.streams else None
            return next((s for s in self.streams if s["reply"] == wanted), None)

        def reached():
            stream = target()
            return stream is not None and any(stream[k] for k in keys)
        with self.lock:
            while not reached():
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.changed.wait(left)
            ok = reached()
            return self.reply(200, {"ok": ok, "streams": [dict(s) for s in self.streams]})

    def reply(self, status, body):
        return Reply(status, json_body=body)

    # ---- routes (called with the platform's lock held) ----
    def chat(self, platform, request):
        if platform.user_of_access(request) is None:
            return unauthorized(platform)
        problem = chat_problem(request.json)
        if problem:
            return Reply(400, json_body={"error": "invalid_request", "message": problem})
        with self.lock:
            number, script = self.queue.pop(0) if self.queue else (None, default_script())
            entry = {"reply": number, "sent": 0, "stalled": False, "finished": False, "closedByClient": False}
            self.streams.append(entry)
        headers = {"Content-Type": "application/x-ndjson"}
        headers.update(script.get("headers") or {})
        return Reply(script.get("status", 200), headers=headers,
                                   lines=self.pieces(script, entry, request.connection))

    def decide(self, platform, request):
        if platform.user_of_access(request) is None:
            return unauthorized(platform)
        body = request.json
        problem = decide_problem(body)
        if problem:
            return Reply(400, json_body={"error": "invalid_request", "message": problem})
        answers = {}
        for name, q in body["questions"].items():
            if q.get("type") == "choice":
                answers[name] = {"choice": next(iter(q["criteria"]))}
            else:
                answers[name] = {"noul": 1}
        return Reply(200, json_body={"answers": answers})

    # ---- the stream ----
    def update(self, entry, **changes):
        with self.lock:
            entry.update(changes)
            self.changed.notify_all()

    def pieces(self, script, entry, connection):
        """Yields (bytes, delay) pairs for the server's chunked writer."""
        if connection is not None:
            try:
                connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass
        size = script.get("chunk") or 0
        done = on_purpose = False
        try:
            for piece in script.get("pieces", []):
                if isinstance(piece, dict) and piece.get("stall"):
                    if not self.stall(entry, connection):
                        return
                    continue
                if isinstance(piece, dict) and "pauseMs" in piece:
                    time.sleep(piece["pauseMs"] / 1000.0)
                    continue
                if isinstance(piece, dict) and "json" in piece:
                    data = (json.dumps(piece["json"], separators=(",", ":"), ensure_ascii=False) + "\n").encode()
                else:
                    data = piece.encode() if isinstance(piece, str) else bytes(piece)
                step = size if size > 0 else max(len(data), 1)
                for at in range(0, len(data), step):
                    part = data[at:at + step]
                    yield part, 0
                    self.update(entry, sent=entry["sent"] + len(part))
            end = script.get("end", "finish")
            if end == "stall":
                if not self.stall(entry, connection):
                    return
            elif end == "close":
                on_purpose = True
                if connection is not None:
                    try:
                        connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return
            done = True
        finally:
            if done:
                self.update(entry, finished=True)
            elif not on_purpose and not entry["closedByClient"]:
                # Dropped before its end: a write failed because the client hung up.
                self.update(entry, closedByClient=True)

    def stall(self, entry, connection):
        """Holds the stream. False when the client hung up meanwhile."""
        generation = self.platform.generation
        self.update(entry, stalled=True)
        deadline = time.monotonic() + MAX_STALL
        try:
            while time.monotonic() < deadline and self.platform.generation == generation:
                if connection is not None and client_gone(connection):
                    self.update(entry, closedByClient=True)
                    return False
                time.sleep(0.01)
            return True
        finally:
            self.update(entry, stalled=False)


def client_gone(connection):
    """True once the client has closed its side (it sends nothing else while
    it waits for the reply, so anything readable is the end)."""
    try:
        readable, _, _ = select.select([connection], [], [], 0)
        if not readable:
            return False
        return connection.recv(1) == b""
    except (OSError, ValueError):
        return True


def default_script():
    return {"pieces": [
        {"json": {"type": "delta", "text": "Hello"}},
        {"json": {"type": "delta", "text": " there"}},
        {"json": {"type": "done", "message": {"role": "assistant", "content": "Hello there"},
                  "finishReason": "stop", "usage": {"promptTokens": 10, "cachedTokens": 0}}},
    ]}


def unauthorized(platform):
    return Reply(401, {"error": "unauthorized", "message": "Your session has ended. Sign in again."})


def load_catalog():
    """The model catalog the application is built with (model ids, efforts,
    retired ids), read from the one document in the source tree."""
    path = os.path.join(HERE, "..", "..", "libs", "protocol", "catalog.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


CATALOG = load_catalog()
MODEL_IDS = {m["id"] for m in CATALOG["models"]}
EFFORTS = set(CATALOG["efforts"])
RETIRED = set(CATALOG["retiredModels"])
DATA_URL = re.compile(r"^data:image/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/]*={0,2}$")


def chat_problem(body):
    if not isinstance(body, dict):
        return "The request must be a JSON object."
    if body.get("stream") is not True:
        return "This endpoint only streams: set \"stream\" to true."
    model = body.get("model")
    if not isinstance(model, str) or model not in MODEL_IDS | RETIRED:
        return "Name a model of the catalog."
    if body.get("effort") is not None and body["effort"] not in EFFORTS:
        return "effort must be one of the catalog's efforts."
    messages = body.get("messages")
    if not isinstance(messages, list) or not 1 <= len(messages) <= 400:
        return "Send 1 to 400 messages."
    tools = body.get("tools")
    if tools is not None and (not isinstance(tools, list) or len(tools) > 32):
        return "Send at most 32 tools."
    max_tokens = body.get("maxTokens")
    if max_tokens is not None and (not isinstance(max_tokens, int) or isinstance(max_tokens, bool)
                                   or not 1 <= max_tokens <= 32000):
        return "maxTokens must be 1 to 32000."
    if body.get("toolChoice") not in (None, "auto", "none", "required"):
        return "toolChoice must be auto, none or required."
    for flag in ("webTools", "cache"):
        if body.get(flag) is not None and not isinstance(body[flag], bool):
            return "%s must be true or false." % flag
    if body.get("cacheTtl") not in (None, "5m", "1h"):
        return "cacheTtl must be 5m or 1h."
    return None


def text_between(value, low, high):
    return isinstance(value, str) and low <= len(value.strip()) <= high


def state_problem(state):
    if isinstance(state, dict):
        for name, value in state.items():
            if len(name) > 64 or not isinstance(value, str) or len(value) > 40000:
                return "The state must be texts (names up to 64 characters, values up to 40000)."
        return None
    if not isinstance(state, list):
        return "The state must be texts or a list of parts."
    if not 1 <= len(state) <= 12:
        return "Send 1 to 12 state parts."
    for part in state:
        if isinstance(part, str):
            if len(part) > 40000:
                return "A state part is longer than 40000 characters."
            continue
        image = part.get("image_url") if isinstance(part, dict) else None
        url = image.get("url") if isinstance(image, dict) else None
        if (part.get("type") if isinstance(part, dict) else None) != "image_url" or \
                not isinstance(url, str) or len(url) > 4000000 or not DATA_URL.match(url):
            return "A state part must be a text or a PNG, JPEG, GIF or WebP image as a data URL."
    return None


def decide_problem(body):
    if not isinstance(body, dict) or set(body) != {"questions", "state"}:
        return "Send exactly \"state\" and \"questions\"."
    problem = state_problem(body["state"])
    if problem:
        return problem
    questions = body["questions"]
    if not isinstance(questions, dict) or not 1 <= len(questions) <= 8:
        return "Ask 1 to 8 questions."
    for name, q in questions.items():
        if not NAME.match(name) or not isinstance(q, dict):
            return "Bad question \"%s\"." % name
        if q.get("type") not in ("noul", "choice"):
            return "Question \"%s\" has no known type." % name
        if not text_between(q.get("instructions"), 3, 2000):
            return "Question \"%s\" needs instructions." % name
        criteria = q.get("criteria")
        if not isinstance(criteria, dict):
            return "Question \"%s\" needs criteria." % name
        if q["type"] == "noul":
            if set(criteria) != {"true", "false"} or \
                    not all(text_between(v, 1, 1000) for v in criteria.values()):
                return "Question \"%s\" needs true and false criteria." % name
        elif not 2 <= len(criteria) <= 16 or \
                not all(NAME.match(k) and text_between(v, 1, 1000) for k, v in criteria.items()):
            return "Question \"%s\" needs 2 to 16 options." % name
    return None


def register(platform):
    global Reply
    Reply = sys.modules[type(platform).__module__].Reply
    ai = AiFake(platform)
    platform.route("POST", "/ai/chat")(ai.chat)
    platform.route("POST", "/ai/decide")(ai.decide)
    platform.controls["/__fake/ai/chat"] = ai.control_chat
    platform.controls["/__fake/ai/streams"] = ai.control_streams
    platform.controls["/__fake/ai/wait"] = ai.control_wait
    platform.reset_hooks.append(ai.reset)
