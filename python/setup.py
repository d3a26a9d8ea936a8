"""Builds and installs the tessivar Python module with Debian's own tools,
offline, from the top of the checkout:

    python3 -m pip install --no-build-isolation ./python

The engine's sources are compiled into the extension as the CMake build
compiles them (the same floating-point rules, optimisation and AVX2 forms),
so the module gives the same samples at the same speed and needs nothing of
ours at run time.
"""
import platform
import re
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
TOP = HERE.parent
VERSION = re.search(r"project\(Tessivar VERSION ([0-9.]+)", (TOP / "CMakeLists.txt").read_text()).group(1)

# One compiler per core; TESSIVAR_BUILD_JOBS=N sets another count.
ParallelCompile("TESSIVAR_BUILD_JOBS").install()

# x86-64 carries AVX2 forms of the costliest loops, chosen at run time; only
# their one file is compiled for AVX2, so the module runs on any x86-64.
AVX2_SOURCE = str(TOP / "engine" / "kernels" / "kernels_avx2.cpp")
AVX2 = platform.machine().lower() in ("x86_64", "amd64")


class BuildExt(build_ext):
    """Compiles the AVX2 file with -mavx2, the rest without."""

    def build_extension(self, ext):
        if AVX2 and AVX2_SOURCE in ext.sources:
            ext.sources = [s for s in ext.sources if s != AVX2_SOURCE]
            ext.extra_objects = list(ext.extra_objects or []) + self.compiler.compile(
                [AVX2_SOURCE], output_dir=self.build_temp, macros=ext.define_macros,
                include_dirs=ext.include_dirs, extra_postargs=ext.extra_compile_args + ["-mavx2"])
        super().build_extension(ext)


sources = [HERE / "src" / "module.cpp"] + sorted((TOP / "engine").glob("*/*.cpp"))
extension = Pybind11Extension(
    "tessivar._tessivar",
    [str(p) for p in sources],
    include_dirs=[str(TOP / "include"), str(TOP)],
    define_macros=[("TESSIVAR_STATIC", None), ("TESSIVAR_VERSION_STRING", f'"{VERSION}"')]
    + ([("TESSIVAR_AVX2_FORMS", "1")] if AVX2 else []),
    extra_compile_args=["-O3", "-ffp-contract=off", "-fno-fast-math"],
    cxx_std=17,
)

setup(
    name="tessivar",
    version=VERSION,
    description="Change the pitch of a voice, keeping its timing and formants",
    packages=["tessivar"],
    package_data={"tessivar": ["__init__.pyi", "py.typed"]},
    ext_modules=[extension],
    cmdclass={"build_ext": BuildExt},
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
