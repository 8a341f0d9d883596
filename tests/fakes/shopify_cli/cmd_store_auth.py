"""`shopify store auth` (the store sign-in with read scopes) and `shopify store
auth list` (the CLI's stored sign-ins), both with --json.

store auth: its answer may hold
  links    lines written at once to standard error, each flushed, before
           anything else (the prompts and links the CLI shows while it waits
           for the merchant's browser)
  lines    values written to standard output as JSON lines (objects and
           texts dumped compactly; a text that is no JSON can be given as
           {"raw": "..."})
  user     an e-mail: after `lines`, the grant's object {"store", "scopes"
           (from --scopes), "associatedUser": {"email"}} as the last line
The main keys apply after: waitFor (the CLI waiting for the browser's
callback), stdout, stderr, exit, hang, grandchild.

store auth list: with "sessions" in its answer, prints {"sessions": [...]} on
standard output."""
import json
import sys


def line_of(value):
    if isinstance(value, dict) and list(value.keys()) == ["raw"]:
        return value["raw"]
    return json.dumps(value, separators=(",", ":"))


def register(families):
    def store_auth(call, answer):
        if answer is None:
            return answer
        answer = dict(answer)
        for line in answer.pop("links", []):
            sys.stderr.write(line + "\n")
            sys.stderr.flush()
        lines = [line_of(v) for v in answer.pop("lines", [])]
        if "user" in answer:
            scopes = (call.option("--scopes") or "").split(",")
            lines.append(line_of({"store": call.option("--store"), "scopes": scopes,
                                  "associatedUser": {"email": answer.pop("user")}}))
        if lines:
            answer["stdout"] = "\n".join(lines) + "\n" + answer.get("stdout", "")
        return answer

    def store_auth_list(call, answer):
        if answer is None or "sessions" not in answer:
            return answer
        answer = dict(answer)
        answer["stdout"] = json.dumps({"sessions": answer.pop("sessions")}, indent=2) + "\n"
        return answer

    families["store auth"] = store_auth
    families["store auth list"] = store_auth_list
