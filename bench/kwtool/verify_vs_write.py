#!/usr/bin/env python3
"""kwtool verify beside kwtool write on one large generated set: 400 frames of four
instruments (a primary header, three image extensions per frame, a table of 400 rows;
1,202 headers, about 124 000 cards). Times both (wall and CPU time, the median of
--runs runs) and, when valgrind is installed, counts their instructions with
callgrind; prints the ratios verify / write.

usage: bench/kwtool/verify_vs_write.py [--kwtool build/tools/kwtool/kwtool] [--runs 15]
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GENERATOR = os.path.join(ROOT, "tests", "tools", "kwtool", "large_set.py")

INSTRUMENTS = ["-i", "GAA", "-i", "GAB", "-i", "GAC", "-i", "GAD"]
PLACEMENT = ["--primary", "PRIMARY", "--extension", "FRAME", "--extension", "SCI", "--extension", "FRAME",
             "--table", "TABLE"]


def run(cmd):
    """Wall and CPU seconds of one run; the run must succeed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, done.stdout


def instructions(cmd, folder, name):
    """Instructions callgrind counts for one run (the program and its libraries)."""
    out = os.path.join(folder, f"callgrind.{name}")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + cmd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        for line in f:
            m = re.match(r"(summary|totals): (\d+)", line)
            if m:
                return int(m.group(2))
    sys.exit(f"no instruction count in {out}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kwtool", default=os.path.join(ROOT, "build", "tools", "kwtool", "kwtool"))
    parser.add_argument("--runs", type=int, default=15)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kwbench-") as folder:
        subprocess.run([sys.executable, GENERATOR, folder, "--frames", "400"], check=True)
        source = ["--defs", os.path.join(folder, "defs.nam"), "--layouts", os.path.join(folder, "layouts.nam")]
        fits = os.path.join(folder, "large.fits")
        write = [args.kwtool, "write", "--force", "--values", os.path.join(folder, "values.txt"),
                 "-o", fits] + source + INSTRUMENTS + PLACEMENT
        verify = [args.kwtool, "verify", fits] + source + INSTRUMENTS + PLACEMENT
        print(run(write)[2].strip())
        print(run(verify)[2].strip())

        results = {}
        for name, cmd in (("write", write), ("verify", verify)):
            runs = [run(cmd) for _ in range(args.runs)]
            results[name] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
        for name, (wall, cpu) in results.items():
            print(f"{name:7s} wall {wall * 1000:8.1f} ms   cpu {cpu * 1000:8.1f} ms   (median of {args.runs})")
        print(f"verify / write: wall {results['verify'][0] / results['write'][0]:.2f}, "
              f"cpu {results['verify'][1] / results['write'][1]:.2f}")

        if shutil.which("valgrind") is None:
            print("valgrind not installed: no instruction counts")
            return
        counts = {name: instructions(cmd, folder, name) for name, cmd in (("write", write), ("verify", verify))}
        for name, n in counts.items():
            print(f"{name:7s} {n:14,d} instructions (callgrind)")
        print(f"verify / write: instructions {counts['verify'] / counts['write']:.2f}")


if __name__ == "__main__":
    main()
