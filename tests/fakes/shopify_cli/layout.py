"""Where the fake CLI's programs go and how they are written (seed_runtime
and the fake node use it)."""
import json
import os
import re
import shlex
import sys

HERE = os.path.dirname(os.path.realpath(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"


def load_scenario(path):
    """The scenario object and its log's path; an unreadable file is empty."""
    try:
        with open(path) as f:
            scenario = json.load(f)
    except (OSError, ValueError):
        scenario = {}
    return scenario, scenario.get("log") or path + ".log.jsonl"


def versions():
    header = os.path.join(HERE, "..", "..", "..", "libs", "shopify", "runtime_ready.hpp")
    with open(header) as f:
        text = f.read()
    node = re.search(r'NODE_VERSION = "([^"]+)"', text).group(1)
    cli = re.search(r'CLI_VERSION = "([^"]+)"', text).group(1)
    return node, cli


def write_wrapper(path, script, scenario_path):
    """A /bin/sh program that runs SCRIPT with the scenario: absolute paths
    only, since a child may have nothing but one folder on its PATH."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec %s %s %s \"$@\"\n" % (
            PYTHON, shlex.quote(os.path.join(HERE, script)), shlex.quote(os.path.abspath(scenario_path))))
    os.chmod(path, 0o755)


def write_cli(path, scenario_path):
    write_wrapper(path, "main.py", scenario_path)


def write_node(path, scenario_path):
    write_wrapper(path, "node.py", scenario_path)


def seed(data_folder, scenario_text=None):
    node_version, cli_version = versions()
    root = os.path.join(data_folder, "runtime")
    scenario_path = os.path.join(os.path.abspath(data_folder), "fake-shopify-cli.json")
    scenario = json.loads(scenario_text) if scenario_text else {}
    scenario.setdefault("log", os.path.join(os.path.abspath(data_folder), "fake-shopify-cli.log.jsonl"))
    os.makedirs(data_folder, exist_ok=True)
    with open(scenario_path, "w") as f:
        json.dump(scenario, f)
    write_node(os.path.join(root, "node-" + node_version, "bin", "node"), scenario_path)
    cli = os.path.join(root, "shopify-cli-" + cli_version)
    write_cli(os.path.join(cli, "node_modules", ".bin", "shopify"), scenario_path)
    with open(os.path.join(cli, ".ready"), "w") as f:
        f.write(cli_version)
    return scenario_path

