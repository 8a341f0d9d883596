"""`shopify theme list`: with "themes" in its answer, prints them as the CLI
does with --json: a warning line first, then the array spread over lines.
Ids are written as given (numbers, or texts to show a malformed list).

The interactive sign-in (`theme list --store S` in a terminal): with
"signIn": {"code": CODE} in its answer it first prints the verification code
and waits for a line of input (echoed as "input: <line>"), then prints the
sign-in link holding the code, then answers as above."""
import json
import sys


def sign_in(answer):
    code = answer.pop("signIn").get("code", "ABCD-EFGH")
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
            answer = sign_in(dict(answer))
        if answer is None or "themes" not in answer:
            return answer
        warning = answer.get("warning", "Warning: a newer version of the CLI is available.")
        answer = dict(answer)
        answer["stdout"] = warning + "\n" + json.dumps(answer["themes"], indent=2) + "\n"
        return answer

    families["theme list"] = theme_list
