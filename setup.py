"""Build step of `pip install .`: the extension veldan._core comes from the
project's CMake build (python/CMakeLists.txt), not from a second copy of its
build logic here.

The CMake tree is build-pip/cmake (kept, so that a second install rebuilds
only what changed); the package version is the CMake project's.  The
interpreter that runs pip is the one the extension is built for.
CMAKE_BUILD_PARALLEL_LEVEL sets the build's parallel jobs (default: one per
core).
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def cmake_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    m = re.search(r"project\(\s*veldan\s+VERSION\s+([0-9.]+)", text)
    if not m:
        raise RuntimeError("no project(veldan VERSION ...) in CMakeLists.txt")
    return m.group(1)


class CMakeExtension(Extension):
    """An extension whose sources CMake knows."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        tree = ROOT / "build-pip" / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(tree),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DVELDAN_PYTHON=ON", "-DVELDAN_TESTS=OFF", "-DVELDAN_BENCH=OFF",
        ]
        build = ["cmake", "--build", str(tree), "--target", "veldan_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["-j", str(os.cpu_count() or 1)]
        subprocess.run(configure, check=True)
        subprocess.run(build, check=True)
        name = ext.name.split(".")[-1]
        built = sorted((tree / "python" / "veldan").glob(name + ".*.so"))
        if len(built) != 1:
            raise RuntimeError(f"CMake built {len(built)} {name} extensions in {tree}: {built}")
        dest = pathlib.Path(self.get_ext_fullpath(ext.name))
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], dest)


setup(
    version=cmake_version(),
    ext_modules=[CMakeExtension("veldan._core")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}},
)
