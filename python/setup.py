"""Builds the kw package with scikit-build: CMake compiles the core from
CMakeLists.txt against an installed kw (find_package(kw) through CMAKE_PREFIX_PATH,
or pkg-config through PKG_CONFIG_PATH).

The package's version is the library's. In a checkout it is read from the project's
CMakeLists.txt above this folder; a copy of the package alone takes it from the kw it
is built against, as CMake finds it (kwConfigVersion.cmake under CMAKE_PREFIX_PATH,
then pkg-config)."""
import os
import pathlib
import re
import subprocess

from skbuild import setup


def kw_version() -> str:
    project = pathlib.Path(__file__).resolve().parent.parent / "CMakeLists.txt"
    if project.is_file():
        found = re.search(r"^project\(kw VERSION ([0-9.]+)", project.read_text(), re.MULTILINE)
        if found:
            return found.group(1)
    for prefix in filter(None, os.environ.get("CMAKE_PREFIX_PATH", "").split(os.pathsep)):
        config = pathlib.Path(prefix) / "lib" / "cmake" / "kw" / "kwConfigVersion.cmake"
        if config.is_file():
            found = re.search(r'set\(PACKAGE_VERSION "([0-9.]+)"\)', config.read_text())
            if found:
                return found.group(1)
    try:
        return subprocess.run(["pkg-config", "--modversion", "kw"], check=True, capture_output=True,
                              text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        raise SystemExit("kw: no installed kw found to build against (set CMAKE_PREFIX_PATH or PKG_CONFIG_PATH)")


setup(
    name="kw",
    version=kw_version(),
    description="The header keywords of a pipeline's output files",
    packages=["kw"],
    package_dir={"": "src"},
    package_data={"kw": ["py.typed"]},
    cmake_install_dir="src",
    python_requires=">=3.8",
    zip_safe=False,
)
