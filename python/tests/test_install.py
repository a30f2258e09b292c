"""The package as a user installs it: the build installed into a prefix, then
`pip install --no-build-isolation` of the package's sources against that prefix,
found through find_package(kw) or pkg-config, then imported and used from there."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

USE = """
import importlib.metadata, sys, kw
assert kw.__file__.startswith(sys.argv[1]), kw.__file__
assert importlib.metadata.version("kw") == kw.__version__, (importlib.metadata.version("kw"), kw.__version__)
examples = sys.argv[2]
kw.load_text(examples + "/keywords.nam", examples + "/layouts.nam", ["CAM", "SPC"])
frames = kw.load_values(examples + "/values.txt")
print(frames, kw.layout("FRAME").keywords[0], kw.get_value("OBJECT", 2), kw.get_raw("EXPTIME", 0))
print(kw.cards("FRAME", 2, hdu="image")[5].split("/")[0].replace(" ", ""))
"""


@pytest.fixture(scope="module")
def prefix(tmp_path_factory) -> pathlib.Path:
    build = os.environ.get("KW_BUILD_DIR")
    if not build:
        pytest.skip("KW_BUILD_DIR names no build to install")
    cmake = os.environ.get("KW_CMAKE") or shutil.which("cmake")
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    return prefix


@pytest.mark.parametrize("found_by", ["find_package", "pkg-config"])
def test_pip_install_against_an_installed_kw(prefix, tmp_path, examples_dir, found_by):
    source = pathlib.Path(os.environ.get("KW_PYTHON_SOURCE", pathlib.Path(__file__).resolve().parent.parent))
    copy = tmp_path / "src"  # pip builds in the source folder: leave the checkout alone
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns("_skbuild", "*.egg-info", "__pycache__"))
    site = tmp_path / "site"
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "CMAKE_PREFIX_PATH", "PKG_CONFIG_PATH")}
    if found_by == "find_package":
        env["CMAKE_PREFIX_PATH"] = str(prefix)
    else:
        env["PKG_CONFIG_PATH"] = str(prefix / "lib" / "pkgconfig")
    built = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
         "--disable-pip-version-check", "--target", str(site), str(copy)],
        env=env, capture_output=True, text=True, timeout=600)
    assert built.returncode == 0, built.stdout + built.stderr
    assert list(site.glob("kw/_core*.so")) and (site / "kw" / "py.typed").exists()

    env.pop("CMAKE_PREFIX_PATH", None)
    env.pop("PKG_CONFIG_PATH", None)
    env["PYTHONPATH"] = str(site)
    env["KW_EXAMPLES"] = str(examples_dir)
    used = subprocess.run([sys.executable, "-c", USE, str(site), str(examples_dir)], env=env,
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert used.returncode == 0, used.stderr
    assert used.stdout.split() == ["3", "FRAMENUM", "Vega", "30000", "FRAMENUM=3"]
