#!/usr/bin/env python3
"""scripts/include-graph against small trees: each case adds one file to a tree that passes and says
whether the check must still pass, and what it must name when it fails."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "include-graph")

RULES = """\
# top first
layer: shell
layer: chat looks
layer: state
skip: vendor
allow: chat/src/cmd_chat.cpp -> looks/include/vz/app/looks/look.h
"""

# A tree that passes: each folder includes only downwards, and the one sideways arrow is allowed.
BASE = {
    "shell/src/main.cpp": '#include "vz/app/chat/chat.h"\n#include <vz/app/state/app.h>\n',
    "chat/include/vz/app/chat/chat.h": '#include "vz/app/state/app.h"\n',
    "chat/src/chat.cpp": '#include "vz/app/chat/chat.h"\n#include "chat_rules.h"\n',
    "chat/src/chat_rules.h": "",
    "chat/src/cmd_chat.cpp": '#include "vz/app/looks/look.h"\n',
    "looks/include/vz/app/looks/look.h": '#include "../../../../../state/include/vz/app/state/app.h"\n',
    "state/include/vz/app/state/app.h": "#include <vector>\n#include <sys/stat.h>\n",
    "vendor/src/anything.cpp": '#include "vz/app/shell/shell.h"\n',
    "shell/include/vz/app/shell/shell.h": "",
    "state/src/app_rules.h": "",
    "chat/src/app_rules.h": "",
}

# (name, file added to BASE, its text, passes, a line the output must hold)
CASES = [
    ("base tree", None, None, True, "looks/include/vz/app/looks/look.h -> state/include/vz/app/state/app.h"),
    ("quoted include up", "state/src/app.cpp", '#include "vz/app/chat/chat.h"\n', False,
     "state/src/app.cpp -> chat/include/vz/app/chat/chat.h"),
    ("angle include up", "state/src/app.cpp", "#include <vz/app/chat/chat.h>\n", False,
     "state/src/app.cpp -> chat/include/vz/app/chat/chat.h"),
    ("relative include up", "state/src/app.cpp", '#include "../../shell/include/vz/app/shell/shell.h"\n', False,
     "state/src/app.cpp -> shell/include/vz/app/shell/shell.h"),
    ("relative include up without spaces", "state/src/app.cpp", '#include"../../chat/src/chat_rules.h"\n', False,
     "state/src/app.cpp -> chat/src/chat_rules.h"),
    ("relative include down", "shell/src/window.cpp", '#include "../../state/include/vz/app/state/app.h"\n', True,
     "shell/src/window.cpp -> state/include/vz/app/state/app.h"),
    ("include beside the file", "state/src/app.cpp", '#include "app_rules.h"\n', True,
     "state/src/app.cpp -> state/src/app_rules.h"),
    ("folder the order doesn't name", "voices/src/voice.cpp", '#include "vz/app/state/app.h"\n', False,
     "folders not in the order: voices"),
    ("unnamed folder that includes nothing", "tools/vzcmd.cpp", "int main() {}\n", False,
     "folders not in the order: tools"),
    ("sideways arrow not allowed", "looks/src/look.cpp", '#include "vz/app/chat/chat.h"\n', False,
     "sideways arrows not allowed: 1"),
    ("skipped folder", "vendor/src/more.cpp", '#include "vz/app/shell/shell.h"\n', True, "arrows back up: 0"),
]


def run_check(files, rules=RULES):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        rules_file = os.path.join(root, "include_order.txt")
        with open(rules_file, "w") as out:
            out.write(rules)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root, "--rules", rules_file, "--arrows"],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class IncludeGraphTest(unittest.TestCase):
    def test_cases(self):
        for name, path, text, passes, line in CASES:
            with self.subTest(name):
                files = dict(BASE)
                if path:
                    files[path] = text
                code, output = run_check(files)
                self.assertEqual(code == 0, passes, output)
                self.assertIn(line, output)

    def test_a_bad_rules_line_is_an_error(self):
        code, output = run_check({}, rules="layer: shell\nlayers: state\n")
        self.assertNotEqual(code, 0)
        self.assertIn("include_order.txt:2:", output)


if __name__ == "__main__":
    unittest.main()
