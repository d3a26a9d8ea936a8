#!/usr/bin/env python3
"""The include check on small trees: what it must let pass and what it must
report, each fault named by file, line and the rule broken."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# The real layering in miniature.
RULES = """headers include/tessivar
platform platform
engine engine headers
module module headers platform
plugin plugin headers engine module platform
"""

# A tree that keeps every rule; each case below changes or adds files.
CLEAN = {
    "include/tessivar/tessivar.h": '#include "tessivar/export.h"\n',
    "include/tessivar/export.h": "",
    "platform/text.h": "#include <string>\n",
    "platform/posix/text.cpp": '#include "platform/text.h"\n',
    "engine/nsp.h": '#include "tessivar/tessivar.h"\n',
    "engine/nsp.cpp": '#include "engine/nsp.h"\n#include <vector>\n',
    "module/state.cpp": '#include "platform/text.h"\n#include "tessivar/tessivar.h"\n',
    "module/win32/dialog.rc": '#include "resource.h"\n',
    "module/win32/resource.h": "",
    "plugin/stream.cpp": '#include "engine/nsp.h"\n#include "module/win32/resource.h"\n',
    "tests/helper.h": "",
    "host/tool.h": "",
}

CASES = [
    # (what, files changed or added, lines expected in the report; none: passes)
    ("the clean tree", {}, []),
    ("a header from outside the tree is not looked at",
     {"engine/fft.cpp": "#include <fftw3.h>\n#include \"missing/x.h\"\n"}, []),
    ("the engine reaching into the platform",
     {"engine/nsp.cpp": '#include "engine/nsp.h"\n#include "platform/text.h"\n'},
     ["engine/nsp.cpp:2: includes platform/text.h (layer platform); engine may include only engine, headers"]),
    ("the engine reaching into a layer above it",
     {"engine/fft.cpp": '#include "module/win32/resource.h"\n'},
     ["engine/fft.cpp:1: includes module/win32/resource.h (layer module); engine may include only engine, headers"]),
    ("the platform taking in the public header",
     {"platform/posix/text.cpp": '#include "platform/text.h"\n  #  include <tessivar/tessivar.h>\n'},
     ["platform/posix/text.cpp:2: includes include/tessivar/tessivar.h (layer headers); "
      "platform may include only platform"]),
    ("a layer using a folder that is no layer",
     {"engine/probe.cpp": '#include "tests/helper.h"\n#include "host/tool.h"\n'},
     ["engine/probe.cpp:1: includes tests/helper.h (outside every layer); engine may include only engine, headers",
      "engine/probe.cpp:2: includes host/tool.h (outside every layer); engine may include only engine, headers"]),
    ("a use two layers down must be declared, not inherited",
     {"plugin/names.cpp": '#include "tessivar/tessivar.h"\n', "module/state.cpp": '#include "engine/nsp.h"\n'},
     ["module/state.cpp:1: includes engine/nsp.h (layer engine); module may include only module, headers, platform"]),
    ("two headers including each other",
     {"engine/a.h": '#include "engine/b.h"\n', "engine/b.h": '#include "a.h"\n'},
     ["include circle: engine/a.h -> engine/b.h -> engine/a.h"]),
    ("a header and a source file including each other",
     {"platform/text.h": '#include "platform/posix/text.cpp"\n',
      "platform/posix/text.cpp": '#include "platform/text.h"\n'},
     ["include circle: platform/posix/text.cpp -> platform/text.h -> platform/posix/text.cpp"]),
]


def run_check(files, rules=RULES):
    with tempfile.TemporaryDirectory() as top:
        for relative, text in files.items():
            path = os.path.join(top, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        rules_file = os.path.join(top, "rules.txt")
        with open(rules_file, "w", encoding="utf-8") as out:
            out.write(rules)
        done = subprocess.run([sys.executable, "-B", CHECK, top, rules_file], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines(), done.stderr


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        for what, changes, expected in CASES:
            with self.subTest(what):
                code, report, errors = run_check({**CLEAN, **changes})
                self.assertEqual(report, expected)
                self.assertEqual(code, 1 if expected else 0, errors)

    def test_rules_naming_an_unknown_layer_are_refused(self):
        code, _, errors = run_check(CLEAN, RULES + "ui ui module widgets\n")
        self.assertNotEqual(code, 0)
        self.assertIn("layer ui uses widgets, which has no rule", errors)


if __name__ == "__main__":
    unittest.main()
