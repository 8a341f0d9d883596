"""The fake `node` of a seeded or test-made runtime, for tests only.

Run as `python3 node.py SCENARIO ARGS...` by its wrapper `bin/node`. With
--version it prints the scenario's "node" version (default v22.23.3). Run with
npm's script (…/npm-cli.js) it is npm: it appends {"program": "npm", "argv",
"cwd", "PATH", "npm_config_cache", "npm_config_update_notifier"} to the log and
answers per the scenario's "npm" object (stdout, stderr, exit, hang, and
waitFor: a path that must exist before it answers, given up after 60 s); a
successful `ci` lays the fake `shopify` into node_modules/.bin of its folder
and reads package.json and package-lock.json, as npm would.
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layout  # noqa: E402


def main():
    scenario_path = sys.argv[1]
    argv = sys.argv[2:]
    scenario, log = layout.load_scenario(scenario_path)
    if argv[:1] == ["--version"]:
        sys.stdout.write(scenario.get("node", {}).get("version", "v22.23.3") + "\n")
        return 0
    if argv and argv[0].endswith("npm-cli.js"):
        env = os.environ
        with open(log, "a") as f:
            f.write(json.dumps({
                "program": "npm",
                "argv": argv[1:],
                "cwd": os.getcwd(),
                "PATH": env.get("PATH"),
                "npm_config_cache": env.get("npm_config_cache"),
                "npm_config_update_notifier": env.get("npm_config_update_notifier"),
            }) + "\n")
        answer = scenario.get("npm", {})
        if "waitFor" in answer:
            deadline = time.monotonic() + 60
            while not os.path.exists(answer["waitFor"]) and time.monotonic() < deadline:
                time.sleep(0.02)
        sys.stdout.write(answer.get("stdout", ""))
        sys.stderr.write(answer.get("stderr", ""))
        sys.stdout.flush()
        sys.stderr.flush()
        if answer.get("hang"):
            while True:
                time.sleep(60)
        code = int(answer.get("exit", 0))
        if code == 0 and argv[1:2] == ["ci"]:
            for name in ("package.json", "package-lock.json"):
                with open(name) as f:
                    json.load(f)
            layout.write_cli(os.path.join(os.getcwd(), "node_modules", ".bin", "shopify"), scenario_path)
        return code
    sys.stderr.write("fake node: nothing to run for %r\n" % argv)
    return 9


if __name__ == "__main__":
    sys.exit(main())
