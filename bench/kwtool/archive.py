#!/usr/bin/env python3
"""kwtool verify over an archive, side by side in one run:

1. one product of 1,202 headers (tests/tools/kwtool/large_set.py, 400 frames of three
   image extensions and a table): kwtool verify beside fitsverify of the same file, in
   wall time (the median of --runs runs), without and with checksums; and fitsverify's
   warnings on the product whose extensions share names (SCI, ERR, DQ per frame) written
   with and without EXTVER;
2. --products small products (the shipped examples' product, copied): products a second
   with -j 1, 2, 4, 8 and all cores, the speed-up over -j 1 (as run, net of the run's
   start, and over the list taken ten times), and the peak memory of 1,000 products
   beside that of all of them;
3. a product with a broken checksum, a truncated file, a non-FITS file and a directory
   among them: each reported with its code, the rest verified.

usage: bench/kwtool/archive.py [--kwtool build/tools/kwtool/kwtool] [--runs 5] [--products 10000]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GENERATOR = os.path.join(ROOT, "tests", "tools", "kwtool", "large_set.py")
EXAMPLES = os.path.join(ROOT, "examples")
LARGE_SOURCE = ["-i", "GAA", "-i", "GAB", "-i", "GAC", "-i", "GAD"]


def timed(cmd, runs, expect=(0,), env=None):
    """Median wall seconds of `runs` runs and the largest peak memory."""
    walls, peaks = [], []
    for _ in range(runs):
        wall, peak, _ = run_measured(cmd, expect, env)
        walls.append(wall)
        peaks.append(peak)
    return statistics.median(walls), max(peaks)


# GNU time reports the peak memory of the program itself: a child of this interpreter
# would count the interpreter's pages it starts with (Linux keeps the high-water mark of
# the image a process had before its exec).
GNU_TIME = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None


def run_measured(cmd, expect=(0,), env=None):
    """Wall seconds, peak memory (KiB; 0 without GNU time) and output of one run."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(mode="r") as peak:
        wrapped = [GNU_TIME, "-q", "-f", "%M", "-o", peak.name] + cmd if GNU_TIME else cmd
        start = time.perf_counter()
        code = subprocess.run(wrapped, stdout=out, stderr=err, env=env).returncode
        wall = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        text, errors = out.read().decode(errors="replace"), err.read().decode(errors="replace")
        kib = int(peak.read().strip().splitlines()[-1]) if GNU_TIME else 0
    if code not in expect:
        sys.exit(f"{' '.join(cmd)} exited with {code}:\n{text[-2000:]}{errors[-2000:]}")
    return wall, kib, text


def cores():
    return len(os.sched_getaffinity(0))


def warnings_of(fitsverify_output):
    for line in fitsverify_output.splitlines():
        if "Verification found" in line:
            return int(line.split("found")[1].split("warning")[0])
    return -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kwtool", default=os.path.join(ROOT, "build", "tools", "kwtool", "kwtool"))
    parser.add_argument("--fitsverify", default=shutil.which("fitsverify") or "fitsverify")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--products", type=int, default=10000)
    args = parser.parse_args()
    kwtool = os.path.abspath(args.kwtool)
    work = tempfile.mkdtemp(prefix="kwbench-archive-")
    env = dict(os.environ, KW_EXAMPLES=EXAMPLES)
    try:
        # ---- 1. One product of 1,202 headers beside fitsverify ----
        big = os.path.join(work, "big")
        subprocess.run([sys.executable, GENERATOR, big, "--frames", "400", "--extnames"], check=True,
                       stdout=subprocess.DEVNULL)
        source = ["--defs", os.path.join(big, "defs.nam"), "--layouts", os.path.join(big, "layouts.nam")] + LARGE_SOURCE
        values = ["--values", os.path.join(big, "values.txt")]
        bench_placement = ["--primary", "PRIMARY", "--extension", "FRAME", "--extension", "SCI", "--extension",
                           "FRAME", "--table", "TABLE"]
        named_placement = ["--primary", "PRIMARY", "--extension", "SCI", "--extension", "ERR", "--extension", "DQ",
                           "--table", "TABLE"]
        files = {}
        for name, placement, extra in [("bench", bench_placement, []), ("bench-sums", bench_placement, ["--checksum"]),
                                       ("named", named_placement, []),
                                       ("named-old", named_placement, ["--no-extver"])]:
            files[name] = os.path.join(work, name + ".fits")
            run_measured([kwtool, "write", *source, *values, *placement, *extra, "-o", files[name]])
        print("One product of 1,202 headers (median of %d runs, wall time)" % args.runs)
        print(f"  {'product':<34}{'kwtool verify':>14}{'fitsverify':>12}{'ratio':>8}")
        for name, placement in [("bench", bench_placement), ("bench-sums", bench_placement)]:
            verify = timed([kwtool, "verify", files[name], *source, *placement], args.runs)[0]
            fitsverify = timed([args.fitsverify, "-q", files[name]], args.runs, expect=range(256))[0]
            label = "FRAME, SCI, FRAME per frame" + (", sums" if name.endswith("sums") else "")
            print(f"  {label:<34}{verify * 1e3:>11.1f} ms{fitsverify * 1e3:>9.1f} ms{verify / fitsverify:>7.2f}x")
        old = warnings_of(run_measured([args.fitsverify, files["named-old"]], expect=range(256))[2])
        new = warnings_of(run_measured([args.fitsverify, files["named"]], expect=range(256))[2])
        print(f"  fitsverify warnings, SCI, ERR, DQ per frame: {old} with --no-extver, {new} with EXTVER")

        # ---- 2. Many small products ----
        product = os.path.join(work, "product.fits")
        ex_source = ["--defs", os.path.join(EXAMPLES, "keywords.nam"), "--layouts",
                     os.path.join(EXAMPLES, "layouts.nam"), "-i", "CAM", "-i", "SPC"]
        ex_placement = ["--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG"]
        run_measured([kwtool, "write", *ex_source, "--values", os.path.join(EXAMPLES, "values.txt"), *ex_placement,
                      "-o", product], env=env)
        folder = os.path.join(work, "night")
        os.makedirs(folder)
        paths = []
        for i in range(args.products):
            path = os.path.join(folder, f"p{i:05d}.fits")
            os.link(product, path)
            paths.append(path)
        small = os.path.join(work, "first1000.txt")
        with open(small, "w") as f:
            f.write("\n".join(paths[:1000]) + "\n")
        whole = os.path.join(work, "all.txt")
        with open(whole, "w") as f:
            f.write("\n".join(paths) + "\n")
        one = os.path.join(work, "one.txt")
        with open(one, "w") as f:
            f.write(paths[0] + "\n")
        tenfold = os.path.join(work, "tenfold.txt")
        with open(tenfold, "w") as f:
            f.write(("\n".join(paths) + "\n") * 10)
        n = cores()
        jobs = [j for j in (1, 2, 4, 8) if j <= max(n, 4)] + ([n] if n not in (1, 2, 4, 8) else [])
        # A run's start (the dictionary loaded, the threads started) is timed on a list of
        # one product and given apart: the rate net of it is that of the products alone.
        # The same products taken ten times over show the rate where the start is small.
        print(f"\n{args.products} products of 5 headers (the examples' product), @LIST; {n} cores")
        print(f"  {'-j':>4}{'seconds':>10}{'products/s':>12}{'speed-up':>10}{'start ms':>10}{'net/s':>10}"
              f"{'net up':>8}{'10x list':>10}{'10x up':>8}{'0.7 x N':>9}{'peak MiB':>10}")
        base = net_base = ten_base = None
        for j in jobs:
            runs = max(3, args.runs)
            wall, peak = timed([kwtool, "verify", "@" + whole, *ex_source, *ex_placement, "-j", str(j)], runs, env=env)
            start = timed([kwtool, "verify", "@" + one, *ex_source, *ex_placement, "-j", str(j)], runs, env=env)[0]
            ten = timed([kwtool, "verify", "@" + tenfold, *ex_source, *ex_placement, "-j", str(j)],
                        max(1, args.runs // 2), env=env)[0]
            rate = args.products / wall
            net = (args.products - 1) / max(wall - start, 1e-6)
            ten_rate = 10 * args.products / ten
            base, net_base, ten_base = base or rate, net_base or net, ten_base or ten_rate
            print(f"  {j:>4}{wall:>10.3f}{rate:>12.0f}{rate / base:>9.2f}x{start * 1e3:>10.1f}{net:>10.0f}"
                  f"{net / net_base:>7.2f}x{ten_rate:>10.0f}{ten_rate / ten_base:>7.2f}x{0.7 * j:>9.1f}{peak / 1024:>10.1f}")
        for label, listed, count in [("1,000", small, 1000), (f"{args.products:,}", whole, args.products)]:
            wall, peak = timed([kwtool, "verify", "@" + listed, *ex_source, *ex_placement, "-j", str(n)], 1, env=env)
            print(f"  peak memory of {label:>6} products at -j {n}: {peak / 1024:.1f} MiB")
        wall, peak = timed([kwtool, "verify", folder, *ex_source, *ex_placement, "-j", str(n)], 1, env=env)
        print(f"  the folder itself at -j {n}: {args.products / wall:.0f} products/s, peak {peak / 1024:.1f} MiB")

        # ---- 3. Broken products among them ----
        bytes_ = open(product, "rb").read()
        broken_sums = os.path.join(work, "sums.fits")
        run_measured([kwtool, "write", *ex_source, "--values", os.path.join(EXAMPLES, "values.txt"), *ex_placement,
                      "--checksum", "-o", broken_sums], env=env)
        spoilt = bytearray(open(broken_sums, "rb").read())
        spoilt[-2880 + 10] ^= 0x20
        with open(os.path.join(folder, "p02500-broken-checksum.fits"), "wb") as f:
            f.write(spoilt)
        with open(os.path.join(folder, "p05000-truncated.fits"), "wb") as f:
            f.write(bytes_[:-1000])
        with open(os.path.join(folder, "p07500-not-fits.fits"), "w") as f:
            f.write("not a FITS file\n")
        os.makedirs(os.path.join(work, "a-directory.fits"))
        mixed = os.path.join(work, "mixed.txt")
        with open(mixed, "w") as f:
            names = sorted(os.listdir(folder))
            lines = [os.path.join(folder, name) for name in names]
            lines.insert(len(lines) // 3, os.path.join(work, "a-directory.fits"))
            f.write("\n".join(lines) + "\n")
        wall, _, out = run_measured([kwtool, "verify", "@" + mixed, *ex_source, *ex_placement, "-j", str(n)],
                                    expect=(3,), env=env)
        print(f"\n{len(lines)} products, four of them broken, at -j {n}: exit status 3, {wall:.2f} s")
        for line in out.splitlines():
            shown = line if len(line) < 150 else line[:100] + " ... " + line[line.rfind(" ["):]
            print("  " + shown.replace(work, "WORK"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
