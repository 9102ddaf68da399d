#!/usr/bin/env python3
"""Whole --sss runs under the conditions users meet: a quiet machine, busy
loops beside the run, OMP_WAIT_POLICY set, a pinned CPU set, a CPU quota.

Usage: threads_bench.py <writer> <work dir> <baseline kestrel> <new kestrel>
                        [--size 2000] [--pairs 5] [--scenarios a,b,...]

<writer> is kestrel_bench (its --write-region mode writes the generated
region). Runs come in pairs, in alternating order, so that both members of a
pair see the same load; each line gives the medians of both members and the
median of the pair-by-pair ratios. The scenarios:

  quiet        baseline against new, 1 and 8 threads, nothing else running
  busy4        new and baseline, 8 threads against 1, four busy loops throughout
  busy8        the same with eight busy loops (every core of an 8-core machine)
  active       new, 8 threads, OMP_WAIT_POLICY=active against nothing set
  pinned       new, taskset -c 0-3 --n-threads 4, four busy loops pinned to
               CPUs 4-7 against no loops
  quota        new, --n-threads 8 in a cgroup with a quota of 2 CPUs (cgroup v1
               cpu controller or v2 cpu.max; needs root): the largest number of
               threads the process had, sampled every 2 ms, and its time
               against --n-threads 2 without the quota

A busy loop is a process that only spins. The baseline build's wait setting
is whatever it chooses with OMP_WAIT_POLICY and GOMP_SPINCOUNT unset; the new
build reads neither.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

# The busy loop, the run's settings and stopping the loops are the whole-run
# benchmark's own (this script lies beside it).
from e2e_bench import ARGS, BUSY_LOOP, stop_busy


def start_busy(n, cpus=None):
    loops = []
    for i in range(n):
        cmd = BUSY_LOOP if cpus is None else ["taskset", "-c", str(cpus[i % len(cpus)])] + BUSY_LOOP
        loops.append(subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
    return loops


def threads_of(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(binary, master, threads, env=None, prefix=(), cgroup_procs=None):
    """Seconds of one whole run and the most threads seen in the process."""
    cmd = list(prefix) + [binary] + ARGS + ["--n-threads", str(threads), "--in-files", master]

    def enter_cgroup():
        if cgroup_procs is not None:
            with open(cgroup_procs, "w") as procs:
                procs.write(str(os.getpid()))

    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=env, preexec_fn=enter_cgroup)
    most = 0
    while proc.poll() is None:
        most = max(most, threads_of(proc.pid))
        time.sleep(0.002)
    seconds = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed (status {proc.returncode})")
    return seconds, most


def pairs(n, a, b):
    """Runs a() and b() n times in alternating order; medians and ratio a/b."""
    ta, tb, ratios = [], [], []
    for i in range(n):
        if i % 2 == 0:
            x = a()
            y = b()
        else:
            y = b()
            x = a()
        ta.append(x[0])
        tb.append(y[0])
        ratios.append(x[0] / y[0])
    return statistics.median(ta), statistics.median(tb), statistics.median(ratios), min(ratios), max(ratios)


def report(label, result, a_name, b_name):
    ma, mb, r, lo, hi = result
    print(f"{label}: {a_name} {ma:.2f} s, {b_name} {mb:.2f} s, "
          f"ratio {a_name}/{b_name} {r:.2f} (pairs {lo:.2f}-{hi:.2f})", flush=True)


def make_quota_cgroup(cpus):
    """A cgroup with a quota of `cpus` CPUs; returns its cgroup.procs path."""
    v1 = "/sys/fs/cgroup/cpu"
    if os.path.isfile(os.path.join(v1, "cpu.cfs_quota_us")):
        path = os.path.join(v1, "kestrel-bench")
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "cpu.cfs_period_us"), "w") as f:
            f.write("100000")
        with open(os.path.join(path, "cpu.cfs_quota_us"), "w") as f:
            f.write(str(int(cpus * 100000)))
        return os.path.join(path, "cgroup.procs")
    v2 = "/sys/fs/cgroup"
    if os.path.isfile(os.path.join(v2, "cgroup.controllers")):
        path = os.path.join(v2, "kestrel-bench")
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "cpu.max"), "w") as f:
            f.write(f"{int(cpus * 100000)} 100000")
        return os.path.join(path, "cgroup.procs")
    sys.exit("no writable cgroup cpu controller")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("writer")
    parser.add_argument("work")
    parser.add_argument("baseline")
    parser.add_argument("new")
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--scenarios", default="quiet,busy4,busy8,active,pinned,quota")
    a = parser.parse_args()
    master = subprocess.run([a.writer, "--write-region", a.work, str(a.size)], check=True,
                            capture_output=True, text=True).stdout.strip()
    env = {k: v for k, v in os.environ.items() if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    base, new, n = a.baseline, a.new, a.pairs
    print(f"# {a.size} SNPs, 830 steps, {n} pairs; {os.cpu_count()} CPUs; "
          f"load before: {open('/proc/loadavg').read().split()[0]}", flush=True)
    for scenario in a.scenarios.split(","):
        if scenario == "quiet":
            for t in (1, 8):
                report(f"quiet, {t} threads", pairs(n, lambda: run(new, master, t, env),
                                                    lambda: run(base, master, t, env)), "new", "base")
        elif scenario in ("busy4", "busy8"):
            loops = start_busy(int(scenario[4:]))
            try:
                for name, binary in (("new", new), ("base", base)):
                    report(f"{scenario[4:]} busy loops, {name}",
                           pairs(n, lambda: run(binary, master, 1, env), lambda: run(binary, master, 8, env)),
                           "1 thread", "8 threads")
            finally:
                stop_busy(loops)
        elif scenario == "active":
            active = dict(env, OMP_WAIT_POLICY="active")
            report("quiet, 8 threads, new", pairs(n, lambda: run(new, master, 8, active),
                                                  lambda: run(new, master, 8, env)),
                   "OMP_WAIT_POLICY=active", "unset")
        elif scenario == "pinned":
            pin = ("taskset", "-c", "0-3")
            first = lambda: run(new, master, 4, env, prefix=pin)
            loops = []

            def with_loops():
                loops.extend(start_busy(4, cpus=[4, 5, 6, 7]))
                time.sleep(0.2)
                try:
                    return run(new, master, 4, env, prefix=pin)
                finally:
                    stop_busy(loops)
                    loops.clear()

            report("taskset -c 0-3, 4 threads, new", pairs(n, with_loops, first), "loops on 4-7", "no loops")
        elif scenario == "quota":
            procs = make_quota_cgroup(2)
            most = []

            def quota():
                seconds, threads = run(new, master, 8, env, cgroup_procs=procs)
                most.append(threads)
                return seconds, threads

            report("CPU quota 2, new", pairs(n, quota, lambda: run(new, master, 2, env)),
                   "--n-threads 8 in the quota", "--n-threads 2 without")
            print(f"  threads of the process under the quota: at most {max(most)}", flush=True)
        else:
            sys.exit(f"unknown scenario {scenario}")


if __name__ == "__main__":
    main()
