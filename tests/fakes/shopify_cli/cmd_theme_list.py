"""`shopify theme list`: with "themes" in its answer, prints them as the CLI
does with --json: a warning line first, then the array spread over lines.
Ids are written as given (numbers, or texts to show a malformed list).

The interactive sign-in (`theme list --store S` in a terminal): with
"signIn": {"code": CODE} in its answer it first prints the verification code
and waits for a line of input (echoed as "input: <line>"), then prints the
sign-in link holding the code, then answers as above. With "accounts": [...]
in "signIn" it first asks which account to use (drawn as the CLI's prompt
is), records the line typed as {"terminalInput": <line>} in the log, and goes
on to the code only when "code" is given too. A sign-in that ends with exit 0
is remembered beside the log: until then, a call of the same answer outside a
terminal (a sign-in check) fails as the CLI does when it is not signed in;
after it, that call answers as above."""
import json
import os
import sys

NOT_SIGNED_IN = "To run this command, log in to Shopify.\n"


def ask_account(accounts, log):
    out = ["\x1b[?25l\x1b[1m?\x1b[22m Which account would you like to use?\n"]
    for i, name in enumerate(accounts):
        out.append(("\x1b[36m\u276f\x1b[39m " if i == 0 else "  ") + name + "\n")
    out.append("\x1b[2m   Press \u2191\u2193 to navigate, enter to select\x1b[22m\n")
    sys.stdout.write("".join(out))
    sys.stdout.flush()
    line = sys.stdin.readline()
    with open(log, "a") as f:
        f.write(json.dumps({"terminalInput": line}) + "\n")


def sign_in(call, answer):
    spec = answer.pop("signIn")
    if spec.get("accounts"):
        ask_account(spec["accounts"], call.log)
        if "code" not in spec:
            return answer
    code = spec.get("code", "ABCD-EFGH")
    sys.stdout.write("To run this command, log in to Shopify.\n"
                     "\x1b[1mUser verification code:\x1b[0m %s\n"
                     "\x1b[36m\u2022\x1b[0m Press any key to open the login page on your browser\n" % code)
    sys.stdout.flush()
    line = sys.stdin.readline()
    sys.stdout.write("input: " + line.rstrip("\r\n") + "\n"
                     "Opened link to start the auth process: "
                     "https://accounts.shopify.com/activate-with-code?device_code%%5Buser_code%%5D=%s\n" % code)
    sys.stdout.flush()
    return answer


def register(families):
    def theme_list(call, answer):
        if answer is not None and "signIn" in answer:
            marker = call.log + ".signed-in"
            if sys.stdin.isatty():
                answer = sign_in(call, dict(answer))
                if int(answer.get("exit", 0)) == 0 and not answer.get("hang"):
                    open(marker, "w").close()
            elif os.path.exists(marker):
                answer = {k: v for k, v in answer.items() if k != "signIn"}
            else:
                return {"exit": 1, "stderr": NOT_SIGNED_IN}
        if answer is None or "themes" not in answer:
            return answer
        warning = answer.get("warning", "Warning: a newer version of the CLI is available.")
        answer = dict(answer)
        answer["stdout"] = warning + "\n" + json.dumps(answer["themes"], indent=2) + "\n"
        return answer

    families["theme list"] = theme_list
