"""`shopify theme list`: with "themes" in its answer, prints them as the CLI
does with --json: a warning line first, then the array spread over lines.
Ids are written as given (numbers, or texts to show a malformed list)."""
import json


def register(families):
    def theme_list(call, answer):
        if answer is None or "themes" not in answer:
            return answer
        warning = answer.get("warning", "Warning: a newer version of the CLI is available.")
        answer = dict(answer)
        answer["stdout"] = warning + "\n" + json.dumps(answer["themes"], indent=2) + "\n"
        return answer

    families["theme list"] = theme_list
