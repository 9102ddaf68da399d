#!/usr/bin/env python3
"""Times two shell commands side by side, in pairs of alternating order.

Usage: pairs_bench.py <name> <pairs> <new command> <baseline command>

Runs the pair `pairs` times: new then baseline in even pairs, baseline then
new in odd ones, so that both orders are taken equally and both commands see
the same load. Each run is timed as a whole process (wall time); a command
that fails stops the benchmark. Prints one line: the case, both medians, the
ratio of the medians new/baseline and the median and range of the
pair-by-pair ratios.
"""

import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    name, pairs, new, base = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    news, bases, ratios = [], [], []
    for pair in range(pairs):
        if pair % 2 == 0:
            n = timed(new)
            b = timed(base)
        else:
            b = timed(base)
            n = timed(new)
        news.append(n)
        bases.append(b)
        ratios.append(n / b)
    print(f"{name}: new {statistics.median(news):.3f} s, base {statistics.median(bases):.3f} s, "
          f"new/base {statistics.median(news) / statistics.median(bases):.3f} "
          f"(pairs median {statistics.median(ratios):.3f}, {min(ratios):.3f}-{max(ratios):.3f})")


if __name__ == "__main__":
    main()
