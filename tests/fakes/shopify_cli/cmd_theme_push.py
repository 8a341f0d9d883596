"""`shopify theme push`: with "theme" in its answer, prints progress lines and
then {"theme": ...} pretty-printed over several lines, as --json does; with
"errorFirst", an error object line without a theme comes before it."""
import json


def register(families):
    def theme_push(call, answer):
        if answer is None or "theme" not in answer:
            return answer
        answer = dict(answer)
        lines = ["Uploading files... 10%", "Uploading files... 100%"]
        if answer.get("errorFirst"):
            lines.append(json.dumps({"error": {"message": "Some files failed to upload"}}))
        lines.append(json.dumps({"theme": answer["theme"]}, indent=2))
        answer["stdout"] = "\n".join(lines) + "\n"
        return answer

    families["theme push"] = theme_push
