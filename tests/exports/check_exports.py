#!/usr/bin/env python3
"""Checks what the built plug-in library exports and imports.

Windows: the DLL exports exactly the C entry points of the .def file under
their undecorated names, plus members of the exported C++ classes, and imports
only system DLLs. Linux: the .so exports exactly the C entry points of the
version script, plus members of the exported C++ classes. Both: the listing
names exactly the C functions the public header declares for export.
A program (check_exports.py program PROGRAM LISTING): it exports none of
those, nor anything of the engine.
"""
import re
import subprocess
import sys

# C++ classes the library exports on purpose (by demangled prefix).
EXPORTED_CLASSES = ("vect<float>::", "coTree::", "enXml::", "XmlAttribute::", "TextToDouble(",
                    "typeinfo for ", "vtable for ", "typeinfo name for ")
EXPORTED_CLASS_NAMES = ("vect<float>", "coTree", "enXml", "XmlAttribute")
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
               "comctl32.dll", "msvcrt.dll", "ole32.dll"}


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def demangle(names, cxxfilt):
    if not names:
        return []
    # -n: the export table lists names without the i686 leading underscore,
    # which the MinGW c++filt would otherwise strip first.
    out = subprocess.run([cxxfilt, "-n"], input="\n".join(names), check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def is_class_member(demangled):
    if demangled.startswith(("typeinfo for ", "vtable for ", "typeinfo name for ")):
        return demangled.split(" for ", 1)[1] in EXPORTED_CLASS_NAMES
    return demangled.startswith(EXPORTED_CLASSES)


def def_entry_points(path):
    names, in_exports = [], False
    for line in open(path, encoding="utf-8"):
        line = line.split(";")[0].strip()
        if line.upper() == "EXPORTS":
            in_exports = True
        elif in_exports and line:
            names.append(line.split()[0])
    return names


def map_entry_points(path):
    text = open(path, encoding="utf-8").read()
    block = re.search(r'extern\s+"C"\s*\{(.*?)\}', text, re.S)
    return [n.strip() for n in block.group(1).split(";") if n.strip()] if block else []


def declared_entry_points(header):
    """The C functions the public header marks for export."""
    text = open(header, encoding="utf-8").read()
    return re.findall(r"^TESSIVAR_API\s[^;(]*?\bTESSIVAR_CALL\s+(\w+)\s*\(", text, re.M)


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def check_program(program):
    """A program that links the engine and also loads the library exports
    nothing of ours, so that the library's own code answers its calls."""
    dump = run("nm", "-D", "--defined-only", program)
    ours = [line.split()[-1] for line in dump.splitlines() if line.split()[1:2] != ["A"]]
    names = demangle(ours, "c++filt")
    entry = set(map_entry_points(sys.argv[3]))
    found = [n for n in names if n in entry or is_class_member(n) or n.startswith("tv::")]
    for name in found:
        print("FAIL: the program exports", name)
    return 1 if found else 0


def main():
    if sys.argv[1] == "program":
        return check_program(sys.argv[2])
    target, library, listing, tools_prefix, header = sys.argv[1:6]
    failures = []
    if target == "win32":
        dump = run(tools_prefix + "objdump", "-p", library)
        imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
        check(imports <= SYSTEM_DLLS, f"imports non-system DLLs: {sorted(imports - SYSTEM_DLLS)}", failures)
        table = dump.split("[Ordinal/Name Pointer] Table", 1)[-1]
        exports = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table, re.M)
        expected = def_entry_points(listing)
        cxxfilt = tools_prefix + "c++filt"
    else:
        dump = run("nm", "-D", "--defined-only", library)
        exports = [line.split()[-1] for line in dump.splitlines() if line.split()[1:2] != ["A"]]
        expected = map_entry_points(listing)
        cxxfilt = "c++filt"
    declared = declared_entry_points(header)
    check(sorted(declared) == sorted(expected),
          f"{header} declares {sorted(declared)}, the entry points listed are {sorted(expected)}", failures)
    plain = [e for e in exports if not e.startswith("_Z")]
    mangled = [e for e in exports if e.startswith("_Z")]
    check(sorted(plain) == sorted(expected),
          f"C exports {sorted(plain)} differ from the entry points listed {sorted(expected)}", failures)
    for raw, name in zip(mangled, demangle(mangled, cxxfilt)):
        check(is_class_member(name), f"unexpected export {name} ({raw})", failures)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(plain)} entry points and {len(mangled)} class members exported")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
