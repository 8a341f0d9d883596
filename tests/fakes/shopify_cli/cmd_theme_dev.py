"""`shopify theme dev`: the theme development server in a terminal.

Its ANSWER keys (all optional):
  address         true (default): print the local address
                  http://127.0.0.1:PORT (PORT from --port, else 9292) wrapped
                  in colour codes, as the real CLI does
  passwordPrompt  a text printed (in colour codes) instead of the address,
                  e.g. "Enter your store password"
  serve           true: start the fake development server
                  (tests/fakes/storefront.py --pages) on PORT before the
                  address is printed; it dies with the fake's group.
                  "project": the same, its home page drawn from the theme
                  folder given by --path (read on every request, reloading
                  itself when the folder changes; see storefront.py --theme)
  pages           the folder of pages it serves (default: the preview tests'
                  pages, tests/fakes/storefront_pages)
  exit            end with this code after printing instead of running on
Otherwise, as the real server does, it runs until killed ("hang" and "echo":
each line typed into its terminal comes back as "input: <line>"); the common
keys ("grandchild", "stdout", ...) apply as to any command.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.dirname(HERE)


def wait_for_port(port, server):
    """True once the server says it listens on `port` (its first line), so
    that another server already on the port is never taken for ours."""
    line = server.stdout.readline().strip()
    server.stdout.close()
    return line == str(port)


def register(families):
    def theme_dev(call, answer):
        answer = dict(answer or {})
        port = call.option("--port") or "9292"
        if answer.get("serve"):
            pages = answer.get("pages") or os.path.join(FAKES, "storefront_pages")
            argv = ["/usr/bin/python3", os.path.join(FAKES, "storefront.py"), "--pages", pages, "--port", port]
            if answer["serve"] == "project" and call.option("--path"):
                argv += ["--theme", call.option("--path")]
            server = subprocess.Popen(
                argv,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            if not wait_for_port(port, server):
                return {"stdout": "\x1b[31mError:\x1b[0m port %s is not available\n" % port, "exit": 1}
        if answer.get("passwordPrompt"):
            text = "\x1b[1m?\x1b[0m \x1b[36m%s\x1b[0m: " % answer["passwordPrompt"]
        elif answer.get("address", True):
            text = "\x1b[32m\u2022\x1b[0m Preview your theme locally: \x1b[1mhttp://127.0.0.1:%s\x1b[0m\n" % port
        else:
            text = ""
        answer["stdout"] = text + answer.get("stdout", "")
        if "exit" not in answer:
            answer.setdefault("hang", True)
            answer.setdefault("echo", True)
        return answer

    families["theme dev"] = theme_dev
