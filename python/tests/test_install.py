"""The package as a user installs it: the build installed into a prefix, then the
README's own lines (a virtual environment that sees the system's packages, `pip
install --no-build-isolation` of the package's sources against that prefix, found
through find_package(kw)), or pip with pkg-config; then imported and used from there."""

from __future__ import annotations

import os
import pathlib
import re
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


SOURCE = pathlib.Path(os.environ.get("KW_PYTHON_SOURCE", pathlib.Path(__file__).resolve().parent.parent))


def readme_install_lines() -> str:
    """The README's shell block that installs the package with pip, as it stands."""
    blocks = re.findall(r"^```sh\n(.*?)^```", (SOURCE.parent / "README.md").read_text(), re.MULTILINE | re.DOTALL)
    found = [b for b in blocks if "pip install --no-build-isolation" in b]
    assert len(found) == 1, found
    return found[0]


def clean_environment():
    """The environment of a fresh login: no variable that points at a build."""
    return {k: v for k, v in os.environ.items()
            if k not in ("PYTHONPATH", "CMAKE_PREFIX_PATH", "PKG_CONFIG_PATH", "VIRTUAL_ENV")}


def test_the_readmes_install_lines_as_written(prefix, tmp_path, examples_dir):
    lines = readme_install_lines()
    assert lines.splitlines() == [
        "python3 -m venv --system-site-packages kw-venv",
        "CMAKE_PREFIX_PATH=/opt/kw kw-venv/bin/pip install --no-build-isolation ./python",
        "kw-venv/bin/python -c 'import kw; print(\"kw\", kw.__version__)'",
    ]
    shutil.copytree(SOURCE, tmp_path / "python", ignore=shutil.ignore_patterns("_skbuild", "*.egg-info", "__pycache__"))
    env = clean_environment()
    # python3 is the system's, the interpreter that runs the tests (Debian's, with astropy).
    env["PATH"] = os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", lines.replace("/opt/kw", str(prefix))], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stdout + done.stderr
    python = tmp_path / "kw-venv" / "bin" / "python"
    import kw  # the build's, whose version the installed one has
    assert done.stdout.splitlines()[-1] == f"kw {kw.__version__}"  # after what pip says
    env["KW_EXAMPLES"] = str(examples_dir)
    site = subprocess.run([str(python), "-c", "import kw, os; print(os.path.dirname(os.path.dirname(kw.__file__)))"],
                          env=env, capture_output=True, text=True, cwd="/").stdout.strip()
    assert site.startswith(str(tmp_path / "kw-venv")), site
    used = subprocess.run([str(python), "-c", USE, site, str(examples_dir)], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert used.returncode == 0, used.stderr
    assert used.stdout.split() == ["3", "FRAMENUM", "Vega", "30000", "FRAMENUM=3"]


@pytest.mark.parametrize("found_by", ["find_package", "pkg-config"])
def test_pip_install_against_an_installed_kw(prefix, tmp_path, examples_dir, found_by):
    source = SOURCE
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
