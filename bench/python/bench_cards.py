"""The cards of header layout FRAME of the sample data for 400 group numbers through
the Python package (kw.cards with hdu="image", one call per group number), beside the
same through the C interface (bench_cards); prints both and their ratio. Run by hand
from a build folder:

    PYTHONPATH=python /usr/bin/python3 ../bench/python/bench_cards.py --c-bench bench/python/bench_cards
    # the same in instructions, with valgrind's callgrind (repeatable on a busy machine)
    PYTHONPATH=python /usr/bin/python3 ../bench/python/bench_cards.py --c-bench bench/python/bench_cards --callgrind

Both build the same store: the sample data through the text route, its three frames
copied over all 400 group numbers, messages shown from warnings on (the logger's
default level). Times are the fastest of rounds that alternate between the two, so
that both meet the same load of the machine.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

import kw

FRAMES = kw.MAX_GROUPS
HERE = pathlib.Path(__file__).resolve().parent


def load_store(examples: pathlib.Path) -> None:
    os.environ.setdefault("KW_EXAMPLES", str(examples))
    kw.load_text(examples / "keywords.nam", examples / "layouts.nam", ["CAM", "SPC"])
    if kw.load_values(examples / "values.txt") != 3:
        raise SystemExit("the sample values have changed: three frames expected")
    for group in range(3, FRAMES):
        kw.copy_group(group % 3, group)


def cards_of_400_frames() -> int:
    count = 0
    for group in range(FRAMES):
        count += len(kw.cards("FRAME", group, hdu="image"))
    return count


def python_time(repeats: int) -> float:
    """Microseconds per 400 frames: the fastest of `repeats` timed runs."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        cards_of_400_frames()
        best = min(best, time.perf_counter() - start)
    return best * 1e6


def c_time(program: str, repeats: int) -> float:
    """Microseconds per 400 frames: the fastest of `repeats` runs of bench_cards."""
    done = subprocess.run([program, "--benchmark_format=json", f"--benchmark_repetitions={repeats}"],
                          check=True, capture_output=True, text=True)
    runs = [r for r in json.loads(done.stdout)["benchmarks"] if r.get("run_type") == "iteration"]
    assert runs and all(r["time_unit"] == "us" for r in runs)
    return min(float(r["real_time"]) for r in runs)


def instructions(command: list) -> int:
    """The instructions callgrind counts for the whole of `command`."""
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                       check=True, capture_output=True)
        summary = re.search(r"^summary: (\d+)", out.read_text(), re.MULTILINE)
        assert summary, "no callgrind summary"
        return int(summary.group(1))


def per_run(command: list) -> int:
    """Instructions of one run of 400 frames: a count of three runs less that of one,
    halved, so that starting the program and building the store drop out."""
    return (instructions(command + ["3"]) - instructions(command + ["1"])) // 2


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--examples", type=pathlib.Path, default=HERE.parent.parent / "examples")
    parser.add_argument("--c-bench", help="the bench_cards program, for the ratio")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--callgrind", action="store_true", help="count instructions instead of timing")
    parser.add_argument("--runs", type=int, help=argparse.SUPPRESS)  # one count of --callgrind
    args = parser.parse_args()

    load_store(args.examples.resolve())
    cards = cards_of_400_frames()  # and a warm-up
    if args.runs is not None:
        for _ in range(args.runs):
            cards_of_400_frames()
        return
    if args.callgrind:
        python = per_run([sys.executable, __file__, "--examples", str(args.examples.resolve()), "--runs"])
        print(f"kw.cards, 400 frames ({cards} cards): {python:12,d} instructions")
        if args.c_bench:
            c = per_run([args.c_bench, "--runs"])
            print(f"C interface, 400 frames:          {c:12,d} instructions")
            print(f"ratio Python / C:                 {python / c:12.3f}")
        return
    python_us = c_us = float("inf")
    for _ in range(args.rounds):
        python_us = min(python_us, python_time(10))
        if args.c_bench:
            c_us = min(c_us, c_time(args.c_bench, 3))
    print(f"kw.cards, 400 frames ({cards} cards): {python_us:9.0f} us")
    if args.c_bench:
        print(f"C interface, 400 frames:          {c_us:9.0f} us")
        print(f"ratio Python / C:                 {python_us / c_us:9.2f}")


if __name__ == "__main__":
    main()
