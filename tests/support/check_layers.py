#!/usr/bin/python3
"""Fails when a source or test file includes a header of a subsystem above
its own.

usage: check_layers.py ROOT [--tests-see SUB:OTHER]... LAYER...
       (lowest first; "a|b" for siblings)

A file under ROOT/<sub>/ or ROOT/tests/<sub>/ may include "<other>/..." only
where <other> is <sub> or lies below it; siblings may not include each
other. Includes of folders that are no subsystem (support/, the test
fixtures' own names) are not judged. --tests-see lets the tests of SUB
include OTHER as well: a program of them links it.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"', re.M)


def ranks(layers):
    rank = {}
    for i, entry in enumerate(layers):
        for name in entry.split("|"):
            rank[name] = i
    return rank


def sources(top):
    for folder, _, files in os.walk(top):
        for name in files:
            if name.endswith((".h", ".hpp", ".cpp", ".inc")):
                yield os.path.join(folder, name)


def upward(root, layers, tests_see=()):
    rank = ranks(layers)
    found = []
    for sub in rank:
        for top, seen in ((os.path.join(root, sub), ()),
                          (os.path.join(root, "tests", sub), [o for s, o in tests_see if s == sub])):
            for path in sources(top):
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    other = m.group(1)
                    if other == sub or other not in rank or other in seen:
                        continue
                    if rank[other] >= rank[sub]:
                        line = text.count("\n", 0, m.start()) + 1
                        found.append("%s:%d: %s includes %s, which is not below it"
                                     % (os.path.relpath(path, root), line, sub, m.group(0).strip()))
    return sorted(found)


def main(argv):
    args = argv[2:]
    tests_see = []
    while len(args) >= 2 and args[0] == "--tests-see":
        tests_see.append(tuple(args[1].split(":", 1)))
        args = args[2:]
    if len(argv) < 2 or not args:
        sys.stderr.write(__doc__)
        return 2
    found = upward(argv[1], args, tests_see)
    for line in found:
        print(line)
    if found:
        print("%d include(s) point up the layers: %s" % (len(found), " < ".join(args)))
        return 1
    print("layers hold: %s" % " < ".join(args))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
