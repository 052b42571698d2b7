#!/usr/bin/env python3
"""Inputs on which the resolver's cost used to grow exponentially, resolved
by resolver_bench and by libsolv's testsolv in turns, each a fresh process:
providers alike at every level (nine fonts), a chain of ambiguous links
(each offers a lean and a heavier provider), and many versions of one name
that conflict with another requested package. Prints the median wall time
of each over the runs and the ratio, the median time of the solving alone
(resolver_bench's resolution, testsolv's solver_solve), and whether both
found a solution.

usage: blowup_bench.py RESOLVER_BENCH [RUNS [WORK_DIR]]
"""
import os
import re
import statistics
import subprocess
import sys
import time


class Repo:
    def __init__(self):
        self.packages = []

    def add(self, name, version, requires=(), provides=(), conflicts=()):
        self.packages.append((name, version, list(requires), list(provides), list(conflicts)))

    def write_cache(self, path):
        with open(path, "w") as out:
            for name, version, requires, provides, conflicts in self.packages:
                out.write("F:%s-%s.x86_64.rpm\nN:%s\nV:%s\nA:x86_64\ns:1\n" % (name, version, name, version))
                for r in requires:
                    out.write("R:%s\n" % r)
                out.write("P:%s = %s\n" % (name, version))
                for p in provides:
                    out.write("P:%s\n" % p)
                for c in conflicts:
                    out.write("C:%s\n" % c)
                out.write("X:\n\n")

    def write_testcase(self, path, request):
        with open(path, "w") as out:
            out.write("repo available 0 testtags <inline>\n")
            for name, version, requires, provides, conflicts in self.packages:
                out.write("#>=Pkg: %s %s 1 x86_64\n" % (name, version))
                for r in requires:
                    out.write("#>=Req: %s\n" % r)
                out.write("#>=Prv: %s = %s-1\n" % (name, version))
                for p in provides:
                    out.write("#>=Prv: %s\n" % p)
                for c in conflicts:
                    out.write("#>=Con: %s\n" % c)
            out.write("system x86_64 rpm\njob install name %s\nresult transaction,problems <inline>\n" % request)


def fonts():
    r = Repo()
    r.add("app", "1.0", requires=["font"])
    for i in range(9):
        r.add("font-%d" % i, "1.0", provides=["font"])
    return r


def chain(links):
    r = Repo()
    r.add("app", "1.0", requires=["x1"])
    r.add("extra", "1.0")
    for i in range(1, links + 1):
        after = ["x%d" % (i + 1)] if i < links else []
        r.add("a%d" % i, "1.0", requires=after, provides=["x%d" % i])
        r.add("b%d" % i, "1.0", requires=after + ["extra"], provides=["x%d" % i])
    return r


def versions(count):
    r = Repo()
    r.add("app", "1.0", requires=["a", "c"])
    r.add("a", "1.0", conflicts=["c >= 2"])
    for v in range(1, count + 1):
        r.add("c", str(v))
    return r


def timed(command, cwd):
    start = time.monotonic()
    run = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         universal_newlines=True)
    return time.monotonic() - start, run


def main():
    bench = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = sys.argv[3] if len(sys.argv) > 3 else "/tmp/tarvo-blowup-bench"
    os.makedirs(work, exist_ok=True)
    cases = [("nine fonts alike", fonts()), ("19 ambiguous links", chain(19)),
             ("40 ambiguous links", chain(40)), ("16 conflicting versions", versions(16)),
             ("2000 conflicting versions", versions(2000))]
    print("%-26s %10s %10s %7s %11s %11s  %s" % ("case", "tarvo", "testsolv", "ratio", "tarvo solve",
                                                 "libsolv", "solved (tarvo, testsolv)"))
    for label, repo in cases:
        stem = os.path.join(work, label.replace(" ", "-"))
        repo.write_cache(stem + ".cache")
        repo.write_testcase(stem + ".t", "app")
        ours, theirs, our_solve, their_solve = [], [], [], []
        for _ in range(runs):
            t, run = timed([bench, stem + ".cache", "app"], work)
            ours.append(t)
            our_ok = run.returncode == 0
            our_solve.append(float(re.search(r"^resolve: (\S+) s", run.stdout, re.M).group(1)))
            t, run = timed(["testsolv", "-v", stem + ".t"], work)
            theirs.append(t)
            their_ok = "+problem" not in run.stdout
            their_solve.append(float(re.search(r"solver_solve took (\d+) ms", run.stdout).group(1)) / 1000)
        a, b = statistics.median(ours), statistics.median(theirs)
        print("%-26s %9.3fs %9.3fs %6.2fx %10.4fs %10.4fs  %s, %s"
              % (label, a, b, a / b, statistics.median(our_solve), statistics.median(their_solve), our_ok,
                 their_ok))


if __name__ == "__main__":
    main()
