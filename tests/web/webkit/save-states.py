#!/usr/bin/python3
"""Saves get_state of each seeded data folder for the page tests to patch.

usage: save-states.py <vzcmd> <seeds folder> <out folder>

Each folder under <seeds folder> is copied to a throw-away data folder, vzcmd answers get_state
there, and the snapshot goes to <out folder>/<seed>.json exactly as the serialiser wrote it (key
names and order are the backend's own).
"""
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile


def main():
    vzcmd, seeds, out = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    for seed in sorted(p for p in seeds.iterdir() if p.is_dir()):
        with tempfile.TemporaryDirectory() as data:
            shutil.copytree(seed, data, dirs_exist_ok=True)
            run = subprocess.run([vzcmd, "--data", data], input='{"cmd":"get_state","args":{}}\n',
                                 capture_output=True, text=True, timeout=60)
        answer = None
        for line in run.stdout.splitlines():
            message = json.loads(line)  # keeps the serialiser's key order
            if message.get("cmd") == "get_state":
                answer = message
        if run.returncode != 0 or answer is None or "ok" not in answer:
            sys.exit(f"{seed.name}: no state from vzcmd (status {run.returncode}): {run.stderr.strip()}")
        text = json.dumps(answer["ok"], ensure_ascii=False)
        (out / f"{seed.name}.json").write_text(text + "\n", encoding="utf-8")
        print(f"{seed.name}: {len(text)} bytes")


if __name__ == "__main__":
    main()
