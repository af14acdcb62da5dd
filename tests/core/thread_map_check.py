#!/usr/bin/python3
"""The thread table of desktop/README.md against the code, both ways: every name in the table is
one the code gives a thread (as the kernel keeps it, 15 bytes) or an executable's name (a main
thread's), and every name the code gives a thread has a row. The names the code gives are the
literals, and the constants, handed to a thread-naming call or to a class that names the thread
it starts, and the engine's stage labels behind "vz-"."""
import pathlib
import re
import sys

MAX_NAME_BYTES = 15
SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".cc")
# Names only tests give: the stand-in main queue of tests and tools without an event loop.
TEST_ONLY = {"vz-main"}
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|")
# Comments, skipping over string and character literals (a "//" inside a URL stays).
COMMENT = re.compile(r""""(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|//[^\n]*|/\*.*?\*/""", re.S)
# Calls that name a thread with a literal (the whole argument): the core helpers, the system's
# own, and the setup step's spawn, which hands its name to start_detached_thread.
NAMING_CALLS = [
    re.compile(r'\b(?:start_named_thread|start_detached_thread|pw_thread_loop_new)\(\s*"([^"]*)"\s*[,)]'),
    re.compile(r'\bpthread_setname_np\(\s*[^,;]+,\s*"([^"]*)"\s*\)'),
    re.compile(r'\bspawn\(\s*env\s*,\s*"([^"]*)"\s*,'),
]
# A constant handed to a core helper (cut to what the kernel keeps), and the constants' values.
CONSTANT_CALL = re.compile(r"\b(?:start_named_thread|start_detached_thread)\(\s*(?:std::string\(\s*)?(k\w+)")
CONSTANT = re.compile(r'\b(k\w+)\s*=\s*"([^"]*)"')
# Classes whose constructor names the thread they start: members of these types, then the literal
# each member is built with (the engine stages' side helpers, the camera extension's queue).
OWNER_MEMBER = re.compile(r"\b(?:SideHelper|SerialQueue)\b(?:<[^;{}]*>)?\s+(\w+)\s*;")
# The engine's stage threads: "vz-" and the label the run gives the stage.
STAGE = re.compile(r'\bStageThread\s+\w+\(\s*"([^"]*)"')
STAGE_PREFIX = "vz-"
EXECUTABLE = re.compile(r"\badd_executable\(\s*([\w.-]+)")


def kept(name):
    return name.encode()[:MAX_NAME_BYTES].decode(errors="ignore")


def table_names(readme):
    """The first column of the table under the heading "## Threads"."""
    names = []
    in_section = False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_section = line.strip() == "## Threads"
            continue
        if in_section:
            row = ROW.match(line)
            if row:
                names.append(row[1])
    return names


def code_text(desktop):
    for path in sorted(desktop.rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            text = path.read_text(encoding="utf-8", errors="replace")
            yield path, COMMENT.sub(lambda m: m[0] if m[0][0] in "\"'" else "", text)


def main(desktop):
    desktop = pathlib.Path(desktop)
    listed = table_names(desktop / "README.md")
    if not listed:
        print(f"{desktop / 'README.md'}: no thread table under '## Threads'")
        return 1
    named = {}
    sources = list(code_text(desktop))
    constants = {k: v for _, text in sources for k, v in CONSTANT.findall(text)}

    def note(path, text, match, name):
        if name:
            line = text.count("\n", 0, match.start()) + 1
            named.setdefault(kept(name), f"{path}:{line}")

    members = {m for _, text in sources for m in OWNER_MEMBER.findall(text)}
    calls = NAMING_CALLS + [re.compile(rf'\b{m}\(\s*"([^"]*)"\s*[,)]') for m in sorted(members)]
    for path, text in sources:
        for call in calls:
            for match in call.finditer(text):
                note(path, text, match, match[1])
        for match in STAGE.finditer(text):
            note(path, text, match, STAGE_PREFIX + match[1])
        for match in CONSTANT_CALL.finditer(text):
            note(path, text, match, constants.get(match[1]))
    executables = set()
    for cmake in desktop.rglob("CMakeLists.txt"):
        executables.update(kept(e) for e in EXECUTABLE.findall(cmake.read_text(encoding="utf-8")))

    found = []
    for name in listed:
        if len(name.encode()) > MAX_NAME_BYTES:
            found.append(f"{name}: longer than the {MAX_NAME_BYTES} bytes the kernel keeps")
        elif name in TEST_ONLY:
            found.append(f"{name}: only tests start it")
        elif name not in named and name not in executables:
            found.append(f"{name}: the table lists it, but no code gives a thread that name")
    for name, where in sorted(named.items()):
        if name not in listed and name not in TEST_ONLY:
            found.append(f"{where}: the thread {name!r} has no row in the table of desktop/README.md")
    for item in found:
        print(item)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
