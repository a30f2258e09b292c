"""Runs the C, CMake and shell snippets of README.md in their order, as a newcomer
would run them from the top of a checkout, so that the README cannot drift from the
code.

usage: run_snippets.py README BUILD_DIR SOURCE_DIR [CFLAGS]

Every snippet is a fenced block with a language: "c" (the one task program, saved as
task.c), "cmake" (saved as CMakeLists.txt beside it) and "sh" (run, all of them in one
bash script, stopping at the first failing command) are run; "python" and "text" are
not. A block that is not meant to run follows a line "<!-- not run: why -->". An
indented code block is refused, since a command in one would never be run.

The snippets run in a scratch folder in which `examples` is the checkout's sample data,
`build` its build folder and `python` a copy of the Python package's sources (pip
builds in the folder it installs from); the install prefix they name, /opt/kw, is a
folder of the scratch folder, and the environment is a fresh login's (PATH, HOME) with
none of the variables that steer kw. CFLAGS, when given, is handed on (a sanitizer
build's libkw needs its runtime linked into the programs); such a build's Python module
loads only into an interpreter that the sanitizer runtimes were preloaded into, which
no snippet's plain command does, so there the shell snippets that run Python are left
out (the plain build's run of this test runs them).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

RUN = {"c", "cmake", "sh"}
# A shell snippet that runs the Python package.
RUNS_PYTHON = re.compile(r"(^|[\s/])(python3?|pip)\s")
NOT_RUN = {"python", "text"}
PREFIX = "/opt/kw"


def snippets(text):
    """The fenced blocks of `text`: (language, body, reason not run or None, line)."""
    lines = text.split("\n")
    skip = None
    i = 0
    previous = ""
    while i < len(lines):
        line = lines[i]
        marker = re.fullmatch(r"<!-- not run: (.+) -->", line)
        if marker:
            skip = marker.group(1)
            if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
                raise SystemExit(f"README line {i + 1}: a not-run marker must come right before a fence")
            i += 1
            continue
        if line.startswith("```"):
            language = line[3:].strip()
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            if end == len(lines):
                raise SystemExit(f"README line {i + 1}: the fence is never closed")
            if language not in RUN | NOT_RUN:
                raise SystemExit(f"README line {i + 1}: fence language {language!r} is none of {sorted(RUN | NOT_RUN)}")
            yield language, "\n".join(lines[i + 1:end]) + "\n", skip, i + 1
            skip = None
            previous = lines[end]
            i = end + 1
            continue
        if line.startswith("    ") and previous.strip() == "":
            raise SystemExit(f"README line {i + 1}: an indented code block; write it as a fenced block")
        previous = line
        i += 1


def main():
    readme, build, source = sys.argv[1:4]
    cflags = sys.argv[4] if len(sys.argv) > 4 else ""
    with open(readme, encoding="utf-8") as f:
        blocks = list(snippets(f.read()))

    work = tempfile.mkdtemp(prefix="kw-readme-")
    try:
        prefix = os.path.join(work, "opt-kw")
        top = os.path.join(work, "checkout")
        os.makedirs(top)
        os.makedirs(os.path.join(work, "home"))
        os.symlink(os.path.join(source, "examples"), os.path.join(top, "examples"))
        os.symlink(build, os.path.join(top, "build"))
        shutil.copytree(os.path.join(source, "python"), os.path.join(top, "python"),
                        ignore=shutil.ignore_patterns("_skbuild", "*.egg-info", "__pycache__"))

        script = ["set -eo pipefail"]
        ran = {"c": 0, "cmake": 0, "sh": 0}
        for language, body, skip, line in blocks:
            if skip is not None or language in NOT_RUN:
                continue
            if cflags and language == "sh" and RUNS_PYTHON.search(body):
                print(f"README line {line}: runs Python; left out in a sanitized build")
                continue
            ran[language] += 1
            body = body.replace(PREFIX, prefix)
            if language == "c":
                target = "task.c"
            elif language == "cmake":
                target = "CMakeLists.txt"
            else:
                script.append(f"echo '+ README line {line}'")
                script.append(body)
                continue
            if ran[language] > 1:
                raise SystemExit(f"README line {line}: a second {language} block; the test knows where only one goes")
            with open(os.path.join(top, target), "w", encoding="utf-8") as f:
                f.write(body)
        if ran["c"] != 1 or ran["sh"] == 0:
            raise SystemExit(f"README: expected one C program and shell snippets, found {ran}")

        env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": os.path.join(work, "home"), "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        if cflags:
            env["CFLAGS"] = cflags
        result = subprocess.run(["bash", "-c", "\n".join(script)], cwd=top, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        print(result.stdout)
        if result.returncode != 0:
            raise SystemExit(f"the README's snippets failed with status {result.returncode}")

        # The files the snippets say they write, and what a FITS checker makes of them.
        for name in ("task.fits", "task-cmake.fits", "cam.fits"):
            path = os.path.join(top, name)
            if not os.path.isfile(path):
                raise SystemExit(f"the snippets wrote no {name}")
            verify = subprocess.run(["fitsverify", "-q", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True)
            if verify.returncode != 0 or not verify.stdout.startswith("verification OK"):
                raise SystemExit(f"fitsverify rejects {name}: {verify.stdout}")
        print(f"README: {ran['c']} C program, {ran['cmake']} CMake file, {ran['sh']} shell snippets run")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
