"""The fake store-platform CLI (`shopify`), for tests only.

Run as `python3 main.py SCENARIO ARGS...` by the wrapper that seed_runtime (or
a test's helper) writes as `shopify`, so the program a child starts is a real
file on the CLI search PATH and SCENARIO rides along without the environment.

Every call appends one JSON line to the scenario's log (default: SCENARIO
followed by ".log.jsonl"): argv (the arguments after `shopify`), cwd, token
(SHOPIFY_CLI_THEME_TOKEN or null), CI, NO_COLOR, PATH (null when unset),
storePassword (SHOPIFY_FLAG_STORE_PASSWORD), TERM, COLORTERM and stdin (read
to its end; empty when it is a terminal).

SCENARIO is a JSON object:
  {"log": path,
   "commands": {"<words>": ANSWER, ...}}
where <words> are the leading arguments that are no flags ("theme list",
"version"); the longest match wins. An ANSWER is an object:
  stdout, stderr    texts written in this order (stdout first)
  stdoutBase64      bytes written to stdout after `stdout` (any bytes)
  exit              exit code (default 0)
  signal            the fake kills itself with this signal number instead
  hang              true: sleep until killed (after writing the texts)
  echo              with hang: each line of input is written back as
                    "input: <line>" (a terminal's input) while it waits
  grandchild        true: start a child holding stdout that outlives the
                    fake (with hang, the test sees the whole group end)
  sequence          list of ANSWERs taken one per call; the last repeats
  waitFor           a path: before answering, wait until it exists
  waitForCall       words ("theme list"): before answering, wait until the
                    log holds a call whose arguments begin with them
                    (both waits give up after 60 s and answer anyway, so a
                    test that never releases them still ends)
Command families add their own keys in their modules, cmd_*.py beside this
file: each module's register(families) maps words to a handler(call, answer)
that runs before the texts are written and may change the answer.
"""
import base64
import glob
import importlib.util
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layout  # noqa: E402


class Call:
    def __init__(self, scenario_path, scenario, log, argv):
        self.scenario_path = scenario_path
        self.scenario = scenario
        self.log = log
        self.argv = argv

    def option(self, name):
        """The value of --name VALUE or --name=VALUE (the first), or None."""
        for i, a in enumerate(self.argv):
            if a == name and i + 1 < len(self.argv):
                return self.argv[i + 1]
            if a.startswith(name + "="):
                return a[len(name) + 1:]
        return None

    def options(self, name):
        out = []
        for i, a in enumerate(self.argv):
            if a == name and i + 1 < len(self.argv):
                out.append(self.argv[i + 1])
            elif a.startswith(name + "="):
                out.append(a[len(name) + 1:])
        return out

    def counter(self, key):
        """How many times this was called before, kept beside the log."""
        path = self.log + "." + key.replace(" ", "_") + ".count"
        try:
            with open(path) as f:
                n = int(f.read().strip() or 0)
        except (OSError, ValueError):
            n = 0
        with open(path, "w") as f:
            f.write(str(n + 1))
        return n




def called(log, words):
    want = words.split()
    try:
        with open(log) as f:
            for line in f:
                try:
                    argv = json.loads(line).get("argv", [])
                except ValueError:
                    continue
                if argv[:len(want)] == want:
                    return True
    except OSError:
        pass
    return False


def wait_until(ready, limit=60.0):
    deadline = time.monotonic() + limit
    while not ready() and time.monotonic() < deadline:
        time.sleep(0.02)


def load_families():
    families = {}
    for path in sorted(glob.glob(os.path.join(HERE, "cmd_*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        module.register(families)
    return families


def command_words(argv):
    words = []
    for a in argv:
        if a.startswith("-"):
            break
        words.append(a)
    return words


def longest_match(table, words):
    for n in range(len(words), 0, -1):
        key = " ".join(words[:n])
        if key in table:
            return key
    return None


def main():
    scenario_path = sys.argv[1]
    argv = sys.argv[2:]
    scenario, log = layout.load_scenario(scenario_path)
    # A terminal never ends its input: the command reads it as it goes.
    stdin = sys.stdin.read() if sys.stdin and not sys.stdin.isatty() else ""
    env = os.environ
    record = {
        "argv": argv,
        "cwd": os.getcwd(),
        "token": env.get("SHOPIFY_CLI_THEME_TOKEN"),
        "CI": env.get("CI"),
        "NO_COLOR": env.get("NO_COLOR"),
        "PATH": env.get("PATH"),
        "storePassword": env.get("SHOPIFY_FLAG_STORE_PASSWORD"),
        "TERM": env.get("TERM"),
        "COLORTERM": env.get("COLORTERM"),
        "stdin": stdin,
    }
    with open(log, "a") as f:
        f.write(json.dumps(record) + "\n")

    call = Call(scenario_path, scenario, log, argv)
    words = command_words(argv)
    commands = scenario.get("commands", {})
    key = longest_match(commands, words)
    answer = dict(commands[key]) if key else None
    if answer and "sequence" in answer:
        seq = answer["sequence"]
        n = call.counter(key + " sequence")
        answer = dict(seq[min(n, len(seq) - 1)]) if seq else {}

    families = load_families()
    family = longest_match(families, words)
    if family:
        answer = families[family](call, answer)
    if answer is None:
        sys.stderr.write("fake shopify: no answer for %r\n" % " ".join(words))
        return 2

    if "waitFor" in answer:
        wait_until(lambda: os.path.exists(answer["waitFor"]))
    if "waitForCall" in answer:
        wait_until(lambda: called(log, answer["waitForCall"]))

    if answer.get("grandchild"):
        # Its arguments name the scenario, so a test can look for it.
        subprocess.Popen(["/usr/bin/python3", "-c", "import time; time.sleep(1000)", scenario_path],
                         stdout=sys.stdout, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    sys.stdout.write(answer.get("stdout", ""))
    sys.stdout.flush()
    if "stdoutBase64" in answer:
        sys.stdout.buffer.write(base64.b64decode(answer["stdoutBase64"]))
        sys.stdout.buffer.flush()
    sys.stderr.write(answer.get("stderr", ""))
    sys.stderr.flush()
    if answer.get("hang"):
        if answer.get("echo"):
            for line in sys.stdin:
                sys.stdout.write("input: " + line.rstrip("\r\n") + "\n")
                sys.stdout.flush()
        while True:
            time.sleep(60)
    if answer.get("signal"):
        os.kill(os.getpid(), int(answer["signal"]))
        time.sleep(5)
    return int(answer.get("exit", 0))


if __name__ == "__main__":
    sys.exit(main())
