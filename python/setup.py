"""Builds and installs the tessivar Python module with Debian's own tools,
offline, from the top of the checkout:

    python3 -m pip install --no-build-isolation ./python

The engine's sources are compiled into the extension, with the same
floating-point rules as the CMake build, so the module gives the same
samples and needs nothing of ours at run time.
"""
import re
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

HERE = Path(__file__).resolve().parent
TOP = HERE.parent
VERSION = re.search(r"project\(Tessivar VERSION ([0-9.]+)", (TOP / "CMakeLists.txt").read_text()).group(1)

# One compiler per core; TESSIVAR_BUILD_JOBS=N sets another count.
ParallelCompile("TESSIVAR_BUILD_JOBS").install()

sources = [HERE / "src" / "module.cpp"] + sorted((TOP / "engine").glob("*.cpp"))
extension = Pybind11Extension(
    "tessivar._tessivar",
    [str(p) for p in sources],
    include_dirs=[str(TOP / "include"), str(TOP)],
    define_macros=[("TESSIVAR_STATIC", None), ("TESSIVAR_VERSION_STRING", f'"{VERSION}"')],
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math"],
    cxx_std=17,
)

setup(
    name="tessivar",
    version=VERSION,
    description="Change the pitch of a voice, keeping its timing and formants",
    packages=["tessivar"],
    package_data={"tessivar": ["__init__.pyi", "py.typed"]},
    ext_modules=[extension],
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
