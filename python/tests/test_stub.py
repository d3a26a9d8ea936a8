"""The type stub shipped with the package names what the package has, with
the same parameters, so that type checkers see the real interface."""

import ast
import inspect
from pathlib import Path

import tessivar

STUB = ast.parse(Path(tessivar.__file__).with_name("__init__.pyi").read_text())
TYPES = {"int": int, "float": float, "str": str}


def parameters(node):
    """(name, kind) of a stub function's parameters."""
    a = node.args
    return ([(p.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD) for p in a.args]
            + [(p.arg, inspect.Parameter.KEYWORD_ONLY) for p in a.kwonlyargs])


def check_function(node, real, where):
    got = [(name, p.kind) for name, p in inspect.signature(real).parameters.items()]
    expected = parameters(node)
    assert got == expected, f"{where}: the stub says {expected}, the code {got}"


def test_stub_matches_the_package():
    names = set()
    for node in STUB.body:
        if isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
            value = getattr(tessivar, node.target.id)
            assert isinstance(value, TYPES[node.annotation.id]), f"{node.target.id} is {value!r}"
        elif isinstance(node, ast.FunctionDef):
            names.add(node.name)
            check_function(node, getattr(tessivar, node.name), node.name)
        elif isinstance(node, ast.ClassDef):
            names.add(node.name)
            cls = getattr(tessivar, node.name)
            members = {m.name for m in node.body}
            public = {n for n in vars(cls) if not n.startswith("_")} | {"__init__"}
            assert members == public, f"{node.name}: the stub has {sorted(members)}, the class {sorted(public)}"
            for m in node.body:
                real = vars(cls)[m.name]
                decorators = [ast.unparse(d) for d in m.decorator_list]
                if "property" in decorators:
                    assert isinstance(real, property), f"{node.name}.{m.name} is not a property"
                elif any(d.endswith(".setter") for d in decorators):
                    assert real.fset is not None, f"{node.name}.{m.name} cannot be set"
                else:
                    check_function(m, real, f"{node.name}.{m.name}")
    assert names == set(tessivar.__all__) | {"__version__"}
