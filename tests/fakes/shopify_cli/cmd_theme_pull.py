"""`shopify theme pull`: writes the answer's "files" ({relative path: text})
into the folder given by --path, as the CLI downloads a theme, before the
answer's texts and exit code."""
import os


def register(families):
    def theme_pull(call, answer):
        if answer is None:
            return answer
        folder = call.option("--path")
        for path, text in (answer.get("files") or {}).items():
            target = os.path.join(folder, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w") as f:
                f.write(text)
        return answer

    families["theme pull"] = theme_pull
