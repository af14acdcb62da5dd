#!/usr/bin/python3
"""Every log line carries its component's prefix once: log_line adds it, so a message given to
log_line must not begin with the prefix again ("Vesmor: Vesmor: ...")."""
import pathlib
import re
import sys

PREFIXES = {"kAppLog": "Vesmor: ", "kCollectLog": "vz-collect: ", "kEngineLog": "vz_engine: "}
# log_line(<prefix constant or literal>, <message>): the message's first literal, also inside
# fmt::format( or std::string(.
CALL = re.compile(
    r'log_line\(\s*(?:(?:vz::)?(?:core::)?(?P<name>kAppLog|kCollectLog|kEngineLog)|"(?P<literal>[^"]*)")\s*,\s*'
    r'(?:(?:fmt::format|std::string)\(\s*)?"(?P<message>[^"]*)"')


def main(root):
    found = []
    for path in sorted(pathlib.Path(root).rglob("*")):
        if path.suffix not in (".cpp", ".h", ".cc") or not path.is_file():
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for call in CALL.finditer(text):
            prefix = PREFIXES[call["name"]] if call["name"] else call["literal"]
            message = call["message"]
            if prefix and message.startswith(prefix.strip().rstrip(":") + ":"):
                line = text.count("\n", 0, call.start()) + 1
                found.append(f"{path}:{line}: the message repeats the prefix {prefix!r}: {message!r}")
    for item in found:
        print(item)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
