"""Builds the extension module trawl._trawl against an engine build.

The engine is found where TRAWL_ENGINE_DIR says (the directory holding
libtrawl.so and the archive plug-ins), by default the project's optimised
build, build/native-release/bin. The module is linked to that libtrawl.so
with its directory as the run path, so it loads the engine (and the engine
its plug-ins, from its own directory) it was built with. TRAWL_INCLUDE_DIR
names the directory of trawl_search.h and trawl_walk.h (default: the
project's include/).
"""
import glob
import os
import sys

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)


def engine_directory():
    directory = os.path.abspath(os.environ.get("TRAWL_ENGINE_DIR",
                                               os.path.join(PROJECT, "build", "native-release", "bin")))
    if not os.path.exists(os.path.join(directory, "libtrawl.so")):
        sys.exit(f"trawl: no libtrawl.so in {directory}: build the engine first "
                 "(cmake --preset native-release && cmake --build --preset native-release) "
                 "or name its directory in TRAWL_ENGINE_DIR")
    return directory


def include_directory():
    directory = os.path.abspath(os.environ.get("TRAWL_INCLUDE_DIR", os.path.join(PROJECT, "include")))
    if not os.path.exists(os.path.join(directory, "trawl_search.h")):
        sys.exit(f"trawl: no trawl_search.h in {directory}: name its directory in TRAWL_INCLUDE_DIR")
    return directory


ENGINE = engine_directory()
INCLUDE = include_directory()

extension = Pybind11Extension(
    "trawl._trawl",
    sorted(glob.glob("src/trawl/_ext/*.cpp")),
    include_dirs=[INCLUDE],
    # Rebuilt when the header or the engine changes, not only the source.
    depends=sorted(glob.glob("src/trawl/_ext/*.h")) +
    [os.path.join(INCLUDE, name) for name in ("trawl_search.h", "trawl_walk.h")] + [os.path.join(ENGINE, "libtrawl.so")],
    library_dirs=[ENGINE],
    libraries=["trawl"],
    runtime_library_dirs=[ENGINE],
    define_macros=[("TRAWL_ENGINE_DIRECTORY", '"' + ENGINE.replace("\\", "\\\\").replace('"', '\\"') + '"')],
    cxx_std=17,
)

setup(ext_modules=[extension])
