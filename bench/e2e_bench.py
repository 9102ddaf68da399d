#!/usr/bin/env python3
"""Times whole `--sss` runs of two kestrel binaries side by side.

Usage: e2e_bench.py <writer> <work dir> <baseline kestrel> <new kestrel>
                    [--sizes 1000,2000,5000,10000] [--threads 1,8] [--repeats 3]

<writer> is kestrel_bench (its --write-region mode writes the generated
region of a given size). For every size, team size and repeat, the baseline
and the new binary run one after the other on the same region (pairs, in
alternating order), so that both see the same load. Each run is timed as a
whole process (wall time and peak resident memory from wait4) and by phase,
from the moment each progress label first appears on its standard output.
Prints one line per run and a summary of medians and ratios new/baseline.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

# Progress labels in the order the phases start; a phase lasts until the
# next label (or the end of the run).
PHASES = [
    ("read", None),
    ("search", b"configurations evaluated"),
    ("stats", b"Computing causal SNP statistics"),
    ("credsets", b"Computing credible sets"),
    ("write_config", b"Writing causal configurations"),
    ("write_snp", b"Writing causal SNP statistics"),
]

# The settings of the timed runs: exactly 830 steps (the convergence rule
# would need 100,000 quiet steps, so both binaries do the same amount of
# search), otherwise the defaults: a store of 50,000 configurations, K = 5.
ARGS = ["--sss", "--n-iter", "830", "--n-conv-sss", "100000"]


def run(binary, master, threads, env):
    cmd = [binary] + ARGS + ["--n-threads", str(threads), "--in-files", master]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    seen = {}
    tail = b""
    fd = proc.stdout.fileno()
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        now = time.monotonic() - start
        text = tail + chunk
        for name, label in PHASES[1:]:
            if name not in seen and label in text:
                seen[name] = now
        tail = text[-64:]
    _, status, usage = os.wait4(proc.pid, 0)
    total = time.monotonic() - start
    if status != 0:
        sys.exit(f"{binary} failed (status {status})")
    marks = [("read", 0.0)] + [(n, seen[n]) for n, _ in PHASES[1:] if n in seen]
    phases = {}
    for i, (name, t) in enumerate(marks):
        end = marks[i + 1][1] if i + 1 < len(marks) else total
        phases[name] = end - t
    return total, usage.ru_maxrss / 1024.0, phases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("writer")
    parser.add_argument("work")
    parser.add_argument("baseline")
    parser.add_argument("new")
    parser.add_argument("--sizes", default="1000,2000,5000,10000")
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--repeats", type=int, default=3)
    a = parser.parse_args()
    env = dict(os.environ)
    policy = env.get("OMP_WAIT_POLICY", "unset (each binary's own choice)")
    print(f"# OMP_WAIT_POLICY: {policy}; repeats: {a.repeats}")
    names = [n for n, _ in PHASES]
    print("snps threads build run seconds peak_MB " + " ".join(names))
    results = {}
    for size in [int(s) for s in a.sizes.split(",")]:
        master = subprocess.run([a.writer, "--write-region", a.work, str(size)], check=True,
                                capture_output=True, text=True).stdout.strip()
        for threads in [int(t) for t in a.threads.split(",")]:
            for r in range(a.repeats):
                order = [("base", a.baseline), ("new", a.new)]
                if r % 2:
                    order.reverse()
                for build, binary in order:
                    total, peak, phases = run(binary, master, threads, env)
                    results.setdefault((size, threads, build), []).append((total, peak, phases))
                    cells = " ".join(f"{phases.get(n, 0.0):.3f}" for n in names)
                    print(f"{size} {threads} {build} {r} {total:.3f} {peak:.0f} {cells}", flush=True)
        for suffix in (".z", ".ld", ".snp", ".config", ".cred", ".log", ".master"):
            path = os.path.join(a.work, f"region{size}{suffix}")
            if os.path.exists(path):
                os.remove(path)
        for leftover in os.listdir(a.work):
            if leftover.startswith(f"region{size}."):
                os.remove(os.path.join(a.work, leftover))
    print("\n# medians: seconds (base, new, new/base), peak MB (base, new), "
          "per phase new/base seconds")
    for (size, threads, build), runs in sorted(results.items()):
        if build != "new":
            continue
        base = results[(size, threads, "base")]
        tb = statistics.median(x[0] for x in base)
        tn = statistics.median(x[0] for x in runs)
        mb = max(x[1] for x in base)
        mn = max(x[1] for x in runs)
        cells = []
        for n in names:
            pb = statistics.median(x[2].get(n, 0.0) for x in base)
            pn = statistics.median(x[2].get(n, 0.0) for x in runs)
            cells.append(f"{n} {pb:.3f}->{pn:.3f}")
        print(f"{size} snps {threads} threads: {tb:.3f} s -> {tn:.3f} s ({tn / tb:.2f}x); "
              f"peak {mb:.0f} -> {mn:.0f} MB; " + ", ".join(cells))


if __name__ == "__main__":
    main()
