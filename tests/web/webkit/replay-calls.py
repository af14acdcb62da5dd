#!/usr/bin/python3
"""Feeds every call the page tests made to the real command layer.

usage: replay-calls.py <vzcmd> <artefacts folder>

Reads <artefacts>/*/calls.json (the stub bridge's call logs: [{cmd, args}, ...]), leaves quit_app
out, runs them all through vzcmd on a throw-away data folder and fails when any answer is an
argument-decoding error ("invalid args ..."): the page sent arguments the backend can't read.
Other errors ("... is not available yet", refusals of the moment) are fine.
"""
import json
import pathlib
import subprocess
import sys
import tempfile


def main():
    vzcmd, artefacts = sys.argv[1], pathlib.Path(sys.argv[2])
    calls = []
    for log in sorted(artefacts.glob("*/calls.json")):
        for call in json.loads(log.read_text(encoding="utf-8") or "[]"):
            if isinstance(call, dict) and isinstance(call.get("cmd"), str) and call["cmd"] != "quit_app":
                calls.append((log.parent.name, call["cmd"], call.get("args", {})))
    if not calls:
        print("no recorded calls")
        return
    lines = "".join(json.dumps({"cmd": cmd, "args": args}) + "\n" for _, cmd, args in calls)
    with tempfile.TemporaryDirectory() as data:
        run = subprocess.run([vzcmd, "--data", data], input=lines, capture_output=True, text=True, timeout=300)
    answers = [json.loads(line) for line in run.stdout.splitlines() if line.startswith('{"cmd"')]
    bad = [a for a in answers if isinstance(a.get("err"), str) and a["err"].startswith("invalid args")]
    for answer in bad:
        sources = sorted({test for test, cmd, _ in calls if cmd == answer["cmd"]})
        print(f"{answer['cmd']} (from {', '.join(sources)}): {answer['err']}")
    print(f"{len(calls)} calls, {len(answers)} answers, {len(bad)} argument errors")
    if run.returncode != 0 or bad:
        sys.exit(1)


if __name__ == "__main__":
    main()
