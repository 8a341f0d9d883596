"""`shopify theme publish`: with "error" in its answer, prints the CLI's JSON
error object ({"error": {"message": ..., "nextSteps": [...]}}) on standard
error and exits 1 (unless the answer gives "exit"); otherwise, when the answer
has no stdout of its own, prints the success line naming --theme."""
import json


def register(families):
    def theme_publish(call, answer):
        if answer is None:
            return answer
        answer = dict(answer)
        if "error" in answer:
            error = {"message": answer["error"]}
            if "nextSteps" in answer:
                error["nextSteps"] = answer["nextSteps"]
            answer["stderr"] = json.dumps({"error": error}) + "\n"
            answer.setdefault("exit", 1)
        elif "stdout" not in answer:
            answer["stdout"] = "The theme #%s is now live on %s\n" % (call.option("--theme"), call.option("--store"))
        return answer

    families["theme publish"] = theme_publish
