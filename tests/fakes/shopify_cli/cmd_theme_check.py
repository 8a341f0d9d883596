"""`shopify theme check`: with "report" in its answer (Theme Check's JSON
report, a list of {path, offenses}), prints it as `-o json` does, with the
offense paths relative to --path made absolute as the real CLI writes them;
every call is counted beside the log ("theme_check.count"), so a test sees
whether a cached result skipped the CLI. A stderr-only failure and a hang are
plain answer keys (stderr, exit, hang)."""
import json
import os


def register(families):
    def theme_check(call, answer):
        call.counter("theme check")
        if answer is None or "report" not in answer:
            return answer
        root = call.option("--path") or os.getcwd()
        report = []
        for entry in answer["report"]:
            entry = dict(entry)
            if answer.get("absolute", True) and not os.path.isabs(entry["path"]) and ".." not in entry["path"]:
                entry["path"] = os.path.join(root, entry["path"])
            report.append(entry)
        answer = dict(answer)
        answer["stdout"] = json.dumps(report)
        return answer

    families["theme check"] = theme_check
