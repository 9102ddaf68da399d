#!/usr/bin/env python3
"""Times whole `--sss` runs of two kestrel binaries side by side.

Usage: e2e_bench.py <writer> <work dir> <baseline kestrel> <new kestrel>
                    [--sizes 1000,2000,5000,10000] [--threads 1,8] [--repeats 3]

<writer> is kestrel_bench (its --write-region mode writes the generated
region of a given size). For every size, team size and repeat, the baseline
and the new binary run one after the other on the same region (pairs, in
alternating order), so that both see the same load. Each run is timed as a
whole process (wall time and peak resident memory from wait4, in MB of 10^6
bytes) and by phase, from the moment each progress label first appears on its
standard output.
Prints one line per run and a summary of medians and ratios new/baseline
and, when one thread is among the team sizes, each build's speed-up of its
larger teams over one thread.

--busy N keeps N busy loops (processes that only spin) running beside the
timed runs: a machine whose other work holds N processors. With
--busy-after S the loops start S seconds into each run instead and stop when
it ends: other work arriving while a run is under way.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

BUSY_LOOP = ["sh", "-c", "while :; do :; done"]


def start_busy(n):
    return [subprocess.Popen(BUSY_LOOP, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL) for _ in range(n)]


def stop_busy(loops):
    for loop in loops:
        loop.kill()
    for loop in loops:
        loop.wait()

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


def run(binary, master, threads, env, busy_after=None, busy=0):
    cmd = [binary] + ARGS + ["--n-threads", str(threads), "--in-files", master]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    loops = []
    timer = None
    if busy_after is not None and busy > 0:
        timer = threading.Timer(busy_after, lambda: loops.extend(start_busy(busy)))
        timer.start()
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
    if timer is not None:
        timer.cancel()
        timer.join()
        stop_busy(loops)
    if status != 0:
        sys.exit(f"{binary} failed (status {status})")
    marks = [("read", 0.0)] + [(n, seen[n]) for n, _ in PHASES[1:] if n in seen]
    phases = {}
    for i, (name, t) in enumerate(marks):
        end = marks[i + 1][1] if i + 1 < len(marks) else total
        phases[name] = end - t
    # ru_maxrss is in KiB (1,024 bytes) on Linux; the figures are in MB (10^6 bytes).
    return total, usage.ru_maxrss * 1024 / 1e6, phases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("writer")
    parser.add_argument("work")
    parser.add_argument("baseline")
    parser.add_argument("new")
    parser.add_argument("--sizes", default="1000,2000,5000,10000")
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--busy-after", type=float, default=None)
    a = parser.parse_args()
    env = dict(os.environ)
    policy = env.get("OMP_WAIT_POLICY", "unset")
    spin = env.get("GOMP_SPINCOUNT", "unset")
    when = "throughout" if a.busy_after is None else f"from {a.busy_after} s into each run"
    print(f"# OMP_WAIT_POLICY: {policy}; GOMP_SPINCOUNT: {spin} (read only by a baseline built with OpenMP); "
          f"repeats: {a.repeats}; busy loops: {a.busy} {when if a.busy else ''}")
    loops = start_busy(a.busy) if a.busy and a.busy_after is None else []
    try:
        results = measure(a, env)
    finally:
        stop_busy(loops)
    summarise(results)


def measure(a, env):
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
                    total, peak, phases = run(binary, master, threads, env, a.busy_after, a.busy)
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
    return results


def summarise(results):
    names = [n for n, _ in PHASES]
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
    speedups = []
    for (size, threads, build), runs in sorted(results.items()):
        one = results.get((size, 1, build))
        if threads == 1 or one is None:
            continue
        t1 = statistics.median(x[0] for x in one)
        tn = statistics.median(x[0] for x in runs)
        speedups.append(f"{size} snps {build}: 1 thread {t1:.3f} s, {threads} threads {tn:.3f} s, "
                        f"speed-up {t1 / tn:.2f}x")
    if speedups:
        print("\n# medians: speed-up of each team over one thread")
        print("\n".join(speedups))


if __name__ == "__main__":
    main()
