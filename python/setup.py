"""Builds the kw package with scikit-build: CMake compiles the core from
CMakeLists.txt against an installed kw (find_package(kw) through CMAKE_PREFIX_PATH,
or pkg-config through PKG_CONFIG_PATH)."""
from skbuild import setup

setup(
    name="kw",
    version="1.0.0",
    description="The header keywords of a pipeline's output files",
    packages=["kw"],
    package_dir={"": "src"},
    package_data={"kw": ["py.typed"]},
    cmake_install_dir="src",
    python_requires=">=3.8",
    zip_safe=False,
)
