#!/usr/bin/python3
"""The thread table of desktop/README.md against the code, both ways:
- every name in the table is one the code gives a thread: a string literal of the sources as the
  kernel keeps it (its first 15 bytes), a stage label behind the "vz-" the engine puts before it,
  or an executable's name (a main thread's);
- every literal name handed to a thread-naming call has a row."""
import pathlib
import re
import sys

MAX_NAME_BYTES = 15
SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".cc")
# Names only tests give: the stand-in main queue of tests and tools without an event loop.
TEST_ONLY = {"vz-main"}
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
# Comments, skipping over string and character literals (a "//" inside a URL stays).
COMMENT = re.compile(r""""(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|//[^\n]*|/\*.*?\*/""", re.S)
# A name built from a literal prefix and a label ("vz-" + label_).
PREFIX = re.compile(r'"([\w.-]+)"\s*\+\s*\w+')
# Calls that name a thread with a literal (the whole argument): the core helpers, the system's
# own, and the setup step's spawn, which hands its name to start_detached_thread.
NAMING_CALLS = [
    re.compile(r'\b(?:start_named_thread|start_detached_thread|pw_thread_loop_new)\(\s*"([^"]*)"\s*[,)]'),
    re.compile(r'\bpthread_setname_np\(\s*[^,;]+,\s*"([^"]*)"\s*\)'),
    re.compile(r'\bspawn\(\s*env\s*,\s*"([^"]*)"\s*,'),
]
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
    literals, prefixes, named = set(), set(), {}
    for path, text in code_text(desktop):
        literals.update(kept(l) for l in LITERAL.findall(text))
        prefixes.update(PREFIX.findall(text))
        for call in NAMING_CALLS:
            for match in call.finditer(text):
                if match[1]:
                    line = text.count("\n", 0, match.start()) + 1
                    named.setdefault(kept(match[1]), f"{path}:{line}")
    executables = set()
    for cmake in desktop.rglob("CMakeLists.txt"):
        executables.update(kept(e) for e in EXECUTABLE.findall(cmake.read_text(encoding="utf-8")))

    found = []
    for name in listed:
        if len(name.encode()) > MAX_NAME_BYTES:
            found.append(f"{name}: longer than the {MAX_NAME_BYTES} bytes the kernel keeps")
        elif name in TEST_ONLY:
            found.append(f"{name}: only tests start it")
        elif not (name in literals or name in executables
                  or any(name.startswith(p) and name[len(p):] in literals for p in prefixes)):
            found.append(f"{name}: the table lists it, but no code gives a thread that name")
    for name, where in sorted(named.items()):
        if name not in listed and name not in TEST_ONLY:
            found.append(f"{where}: the thread {name!r} has no row in the table of desktop/README.md")
    for item in found:
        print(item)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
