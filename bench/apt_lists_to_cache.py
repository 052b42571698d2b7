#!/usr/bin/env python3
"""Converts the machine's APT package indexes into package cache text.

Usage: apt_lists_to_cache.py OUTPUT [LISTS_DIR]

Reads every *_Packages index under LISTS_DIR (default /var/lib/apt/lists;
plain, .gz, .xz or .lz4; run "apt-get update" first when it holds none) and
writes one record per package for the repository benchmark:
  F: name_version_arch.deb, N:, V: (the whole Debian version), A:,
  s: (Size) and M: (MD5sum) when the index has them
  P: the package itself at its version (as rpm lists a package's own
     provide, so that requirements on package names resolve), then Provides
  R: Depends and Pre-Depends (of alternatives "a | b" the first)
  C: Conflicts and Breaks
  O: Replaces
Relations become the cache's: "(>= 1)" gives ">= 1", "<<" gives "<" and
">>" gives ">"; arch qualifiers (":any") are dropped.
"""
import glob
import gzip
import lzma
import os
import re
import subprocess
import sys

RELATION = re.compile(r"^\s*([^\s(]+)\s*(?:\(\s*(<<|<=|=|>=|>>|<|>)\s*([^)\s]+)\s*\))?")
OPS = {"<<": "<", ">>": ">", "<": "<=", ">": ">="}


def read_index(path):
    if path.endswith(".gz"):
        return gzip.open(path, "rt", encoding="utf-8", errors="replace").read()
    if path.endswith(".xz"):
        return lzma.open(path, "rt", encoding="utf-8", errors="replace").read()
    if path.endswith(".lz4"):
        return subprocess.run(["lz4cat", path], check=True, stdout=subprocess.PIPE).stdout.decode(
            "utf-8", "replace")
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def relations(text, first_alternative_only=True):
    out = []
    for item in text.split(","):
        item = item.strip()
        if not item:
            continue
        if first_alternative_only:
            item = item.split("|")[0]
        m = RELATION.match(item)
        if not m:
            continue
        name = m.group(1).split(":")[0]
        if m.group(2):
            out.append("%s %s %s" % (name, OPS.get(m.group(2), m.group(2)), m.group(3)))
        else:
            out.append(name)
    return out


def stanzas(text):
    fields = {}
    key = None
    for line in text.splitlines():
        if not line.strip():
            if fields:
                yield fields
            fields, key = {}, None
        elif line[0] in " \t":
            if key:
                fields[key] += " " + line.strip()
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    if fields:
        yield fields


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    lists = sys.argv[2] if len(sys.argv) > 2 else "/var/lib/apt/lists"
    indexes = sorted(p for p in glob.glob(os.path.join(lists, "*_Packages*"))
                     if re.search(r"_Packages(\.(gz|xz|lz4))?$", p))
    if not indexes:
        sys.exit("no *_Packages index in %s: run apt-get update first" % lists)
    packages = deps = 0
    with open(sys.argv[1], "w") as out:
        for index in indexes:
            for f in stanzas(read_index(index)):
                name, version, arch = f.get("Package"), f.get("Version"), f.get("Architecture", "all")
                if not name or not version:
                    continue
                out.write("F:%s_%s_%s.deb\nN:%s\nV:%s\nA:%s\n" % (name, version, arch, name, version, arch))
                if f.get("Size"):
                    out.write("s:%s\n" % f["Size"])
                if f.get("MD5sum"):
                    out.write("M:%s\n" % f["MD5sum"])
                lines = ["P:%s = %s" % (name, version)]
                lines += ["P:" + r for r in relations(f.get("Provides", ""), False)]
                for field in ("Pre-Depends", "Depends"):
                    lines += ["R:" + r for r in relations(f.get(field, ""))]
                for field in ("Conflicts", "Breaks"):
                    lines += ["C:" + r for r in relations(f.get(field, ""), False)]
                lines += ["O:" + r for r in relations(f.get("Replaces", ""), False)]
                out.write("\n".join(lines) + "\nX:\n\n")
                packages += 1
                deps += len(lines)
    print("%s: %d packages, %d dependencies from %d indexes" % (sys.argv[1], packages, deps, len(indexes)))


if __name__ == "__main__":
    main()
