"""`shopify theme pull`: writes the answer's "files" ({relative path: text})
into the folder given by --path, as the CLI downloads a theme, before the
answer's texts and exit code; "filesBase64" ({relative path: base64}) writes
bytes that need not be text. "theme": "small" writes a small whole theme
first; "small-without-layout" the same without layout/theme.liquid; the name
of a fixture theme (a folder of tests/fixtures/themes, e.g. "classic") copies
that theme."""
import base64
import os
import shutil

FIXTURE_THEMES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "themes")

SMALL_THEME = {
    "layout/theme.liquid": "<!doctype html>\n<html>\n<body>\n{{ content_for_layout }}\n</body>\n</html>\n",
    "sections/hero.liquid": "<h1>{{ section.settings.heading }}</h1>\n{% schema %}\n"
                            "{\"name\": \"Hero\", \"settings\": [{\"type\": \"text\", \"id\": \"heading\", "
                            "\"label\": \"Heading\"}]}\n{% endschema %}\n",
    "templates/index.json": "{\n  \"sections\": {\"hero\": {\"type\": \"hero\"}},\n  \"order\": [\"hero\"]\n}\n",
    "config/settings_schema.json": "[{\"name\": \"theme_info\", \"theme_name\": \"Small\"}]\n",
}


def register(families):
    def theme_pull(call, answer):
        if answer is None:
            return answer
        folder = call.option("--path")
        files = {}
        if answer.get("theme") in ("small", "small-without-layout"):
            files.update(SMALL_THEME)
            if answer["theme"] == "small-without-layout":
                del files["layout/theme.liquid"]
        elif answer.get("theme"):
            name = answer["theme"]
            fixture = os.path.join(FIXTURE_THEMES, name)
            if "/" in name or name.startswith(".") or not os.path.isdir(fixture):
                return {"stderr": "Error: no fixture theme %r\n" % name, "exit": 1}
            shutil.copytree(fixture, folder, dirs_exist_ok=True)
        files.update(answer.get("files") or {})
        for path, text in files.items():
            target = os.path.join(folder, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w") as f:
                f.write(text)
        for path, data in (answer.get("filesBase64") or {}).items():
            target = os.path.join(folder, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(base64.b64decode(data))
        return answer

    families["theme pull"] = theme_pull
