"""`shopify version`: prints the CLI version of the scenario's answer, or the
version the runtime installs (read from libs/shopify/runtime_ready.hpp)."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def cli_version():
    header = os.path.join(HERE, "..", "..", "..", "libs", "shopify", "runtime_ready.hpp")
    with open(header) as f:
        return re.search(r'CLI_VERSION = "([^"]+)"', f.read()).group(1)


def register(families):
    def version(call, answer):
        if answer is None:
            answer = {"stdout": cli_version() + "\n"}
        return answer

    families["version"] = version
