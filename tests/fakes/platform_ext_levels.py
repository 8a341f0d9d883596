"""The fake platform's AI levels and answer feedback (loaded by
platform_server.py, which imports every platform_ext_*.py beside it).

Routes (recorded like every other request; both need a valid access token,
401 "unauthorized" otherwise):
  GET  /ai/tiers     {"tiers": [three levels]}: "everyday", "detailed",
                     "expert", each with id, label, hint, spec and an extra
                     member "badge" that clients do not keep. Empty,
                     incomplete and failing answers are scripted with
                     /__fake/script.
  POST /ai/feedback  {"ok": true}; refuses with 400 a body whose "reason" is
                     not one of the five the platform knows or whose note,
                     request, reply, model, theme or appVersion is no text.
"""
import sys

REASONS = {"not_what_i_asked", "looks_wrong", "broke_something", "changed_my_mind", "other"}
TEXTS = ("note", "request", "reply", "model", "theme", "appVersion")

LEVELS = [
    {"id": "everyday", "label": "Everyday", "hint": "Small changes", "spec": "sonnet@medium", "badge": "new"},
    {"id": "detailed", "label": "Detailed", "hint": "Careful work", "spec": "sonnet@high>opus@medium",
     "badge": None},
    {"id": "expert", "label": "Expert", "hint": "The hardest problems", "spec": "opus@high", "badge": "pro"},
]


def register(platform):
    main = sys.modules[type(platform).__module__]
    Reply, error = main.Reply, main.error

    def unauthorized():
        return error(401, "unauthorized", "Your session has ended. Sign in again.")

    def tiers(p, request):
        if p.user_of_access(request) is None:
            return unauthorized()
        return Reply(200, {"tiers": LEVELS})

    def feedback(p, request):
        if p.user_of_access(request) is None:
            return unauthorized()
        body = request.json
        if not isinstance(body, dict) or body.get("reason") not in REASONS:
            return error(400, "invalid_request", "Unknown feedback reason.")
        if any(not isinstance(body.get(k), str) for k in TEXTS):
            return error(400, "invalid_request", "Feedback needs every text.")
        return Reply(200, {"ok": True})

    platform.route("GET", "/ai/tiers")(tiers)
    platform.route("POST", "/ai/feedback")(feedback)
