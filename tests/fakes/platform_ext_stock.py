"""The fake platform's stock photo and documentation searches, loaded by
platform_server.py:

  POST /ai/images/search  {"query": text, "orientation": "landscape" |
                          "portrait" | "squarish" (optional)} answers
                          {"photos": [...]}: two photos made from the query
                          (one Unsplash, one Pixabay on cdn.pixabay.com)
  POST /ai/images/use     {"id": text} answers {"ok": true}
  POST /ai/docs           {"query": text} answers {"results": [...]}: one
                          result made from the query

All three need a valid access token (401 "unauthorized" otherwise) and refuse
with 400 a body outside those forms (a query of 2 to 200 characters once
trimmed, no other members). Every request is recorded like any other, and a
script of /__fake/script for one of these paths wins over the made answer, as
for every route (a status, a body that is not the record, a stall).
"""
import re
import sys

Reply = None  # the server's reply class, set by register()
ORIENTATIONS = ("landscape", "portrait", "squarish")
SLUG = re.compile(r"[^a-z0-9]+")


def unauthorized():
    return Reply(401, {"error": "unauthorized", "message": "Your session has ended. Sign in again."})


def invalid(message):
    return Reply(400, {"error": "invalid_request", "message": message})


def query_problem(body, allowed):
    if not isinstance(body, dict) or not set(body) <= allowed or "query" not in body:
        return "Send a query%s and nothing else." % (" and an optional orientation" if "orientation" in allowed else "")
    query = body["query"]
    if not isinstance(query, str) or not 2 <= len(query.strip()) <= 200:
        return "The query must be 2 to 200 characters."
    return None


def slug(text):
    return SLUG.sub("-", text.strip().lower()).strip("-") or "photo"


def search(platform, request):
    if platform.user_of_access(request) is None:
        return unauthorized()
    body = request.json
    problem = query_problem(body, {"query", "orientation"})
    if problem is None and "orientation" in body and body["orientation"] not in ORIENTATIONS:
        problem = "orientation must be landscape, portrait or squarish."
    if problem:
        return invalid(problem)
    name = slug(body["query"])
    wide = body.get("orientation") != "portrait"
    width, height = (1600, 1067) if wide else (1067, 1600)
    photos = [
        {"id": "u-" + name, "url": "https://images.unsplash.com/photo-" + name + "?ixid=1",
         "alt": body["query"].strip(), "width": width, "height": height,
         "photographer": "Ada Lens", "profileUrl": "https://unsplash.com/@adalens", "source": "unsplash"},
        {"id": "p-" + name, "url": "https://cdn.pixabay.com/photo/" + name + ".jpg",
         "alt": "", "width": width, "height": height,
         "photographer": "Bo Pix", "profileUrl": "https://pixabay.com/users/bopix/", "source": "pixabay"},
    ]
    return Reply(200, {"photos": photos})


def use(platform, request):
    if platform.user_of_access(request) is None:
        return unauthorized()
    body = request.json
    if not isinstance(body, dict) or set(body) != {"id"} or not isinstance(body["id"], str) or not body["id"]:
        return invalid("Send the photo's id and nothing else.")
    return Reply(200, {"ok": True})


def docs(platform, request):
    if platform.user_of_access(request) is None:
        return unauthorized()
    problem = query_problem(request.json, {"query"})
    if problem:
        return invalid(problem)
    query = request.json["query"].strip()
    return Reply(200, {"results": [{"title": "About " + query,
                                    "url": "https://shopify.dev/docs/search?q=" + slug(query),
                                    "content": "What the docs say about " + query + "."}]})


def register(platform):
    global Reply
    Reply = sys.modules[type(platform).__module__].Reply
    platform.route("POST", "/ai/images/search")(search)
    platform.route("POST", "/ai/images/use")(use)
    platform.route("POST", "/ai/docs")(docs)
