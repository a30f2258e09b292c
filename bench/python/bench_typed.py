"""A typed read of one keyword through the Python package, kw.group(g)[name], beside the
same read of astropy's Header item access, header[name], side by side in one run: every
keyword of layout FRAME of the sample data for 400 group numbers, read as the headers
hold it. Prints the time per keyword of each and their ratio. Run by hand from a build
folder:

    PYTHONPATH=python /usr/bin/python3 ../bench/python/bench_typed.py

Both read the same values: the astropy Headers are kw.header's of the same groups, so
each read gives the same Python value. Times are the fastest of rounds that alternate
between the two.
"""

from __future__ import annotations

import argparse
import pathlib
import time

import kw
from bench_cards import FRAMES, load_store

HERE = pathlib.Path(__file__).resolve().parent


def best_time(read, rounds: int) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        read()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--examples", type=pathlib.Path, default=HERE.parent.parent / "examples")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    load_store(args.examples.resolve())
    names = [name for name in kw.layout("FRAME").keywords if name.strip()]
    groups = [kw.group(g) for g in range(FRAMES)]
    headers = [kw.header("FRAME", g, hdu="image") for g in range(FRAMES)]
    for g, header in zip(groups, headers):  # the same values, read both ways
        assert all(g[name] == header[name] for name in names if name in header)
    names = [name for name in names if all(name in header for header in headers)]
    reads = len(names) * FRAMES

    def by_kw():
        for g in groups:
            for name in names:
                g[name]

    def by_astropy():
        for header in headers:
            for name in names:
                header[name]

    kw_s = astropy_s = float("inf")
    for _ in range(args.rounds):
        kw_s = min(kw_s, best_time(by_kw, 3))
        astropy_s = min(astropy_s, best_time(by_astropy, 3))
    print(f"kw.group(g)[name], {reads} reads:      {kw_s / reads * 1e9:8.0f} ns per keyword")
    print(f"astropy Header[name], {reads} reads:   {astropy_s / reads * 1e9:8.0f} ns per keyword")
    print(f"ratio kw / astropy:                 {kw_s / astropy_s:8.2f}")


if __name__ == "__main__":
    main()
