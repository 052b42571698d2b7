#!/usr/bin/env python3
"""Writes a large package cache text for the cache-reading benchmark.

Usage: gen_cache.py OUTPUT [PACKAGES]

The records look like those of an installed RPM system: named requires and
provides with versions, files with their mode and digest, some conflicts and
obsoletes; about 8.3 dependencies a package (60,000 packages give about
500,000 dependencies). The output is the same for the same arguments.
"""
import hashlib
import random
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 60000
    rng = random.Random(20261216)
    names = ["pkg%05d-%s" % (i, rng.choice(["libs", "tools", "devel", "common", "data"]))
             for i in range(count)]
    deps = 0
    with open(out_path, "w") as out:
        for i, name in enumerate(names):
            version = "%d.%d.%d" % (rng.randint(0, 9), rng.randint(0, 30), rng.randint(0, 200))
            release = "%d.el%d" % (rng.randint(1, 40), rng.choice([7, 8, 9]))
            epoch = str(rng.randint(1, 3)) if rng.random() < 0.1 else "(none)"
            arch = rng.choice(["x86_64", "x86_64", "noarch", "i686"])
            full = version + "-" + release if epoch == "(none)" else epoch + ":" + version + "-" + release
            out.write("F:%s-%s-%s.%s.rpm\nN:%s\nE:%s\nV:%s\nL:%s\nA:%s\n"
                      % (name, version, release, arch, name, epoch, version, release, arch))
            out.write("f:%d\ns:%d\nB:%d\nM:%s\n" % (
                1700000000 + i, rng.randint(1000, 5000000), 1600000000 + i,
                hashlib.md5(name.encode()).hexdigest()))
            for _ in range(3):
                target = names[rng.randrange(count)]
                if rng.random() < 0.5:
                    out.write("R:%s >= %d.%d\n" % (target, rng.randint(0, 9), rng.randint(0, 30)))
                else:
                    out.write("R:lib%s.so.%d()(64bit)\n" % (target, rng.randint(0, 3)))
                deps += 1
            out.write("R:rpmlib(CompressedFileNames) <= 3.0.4-1\n")
            out.write("P:%s = %s\nP:%s(x86-64) = %s\n" % (name, full, name, full))
            deps += 2
            for k in range(3):
                path = "/usr/lib64/%s/%s/file%d.so" % (name[:8], name, k)
                out.write("P:%s\nm:33261\n5:%s\n" % (path, hashlib.sha256(path.encode()).hexdigest()))
                deps += 1
            if rng.random() < 0.3:
                out.write("C:%s < %s\n" % (names[rng.randrange(count)], version))
                deps += 1
            if rng.random() < 0.2:
                out.write("O:%s-old <= %s\n" % (name, version))
                deps += 1
            out.write("X:\n\n")
    print("%s: %d packages, %d dependencies" % (out_path, count, deps))


if __name__ == "__main__":
    main()
