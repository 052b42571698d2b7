#!/usr/bin/env python3
"""Turns Debian Packages indexes into an rpm-md repository and into the
package cache text of the installer, for the resolver benchmark.

Usage: debian_to_rpmmd.py OUTDIR [PACKAGES_FILE ...]
Without files, every *_Packages* list under /var/lib/apt/lists is read
(lz4, xz, gz or plain).

Debian's version order differs from the RPM segment rules: "~" sorts before
the end of a string, and the revision follows the last hyphen, not the first.
Every version is therefore respelled as a dotted run of numbers that the RPM
rules order exactly as dpkg orders the original: the epoch, then for upstream
and revision each the dpkg parts as numbers ("~" 1, end of a part 3, a letter
4 + its code, another character 260 + its code, a digit run as its value),
closed by a 2 that sorts between "~" and the end.

Alternatives ("a | b (>= 2)") become one capability "alt<N>" that every
package meeting one of the choices provides; both solvers see the same data.
"""

import glob
import gzip
import lzma
import os
import re
import subprocess
import sys
from xml.sax.saxutils import quoteattr

ARCHES = {"amd64": "x86_64", "all": "noarch", "i386": "i686"}


def read_lists(paths):
    for path in paths:
        if path.endswith(".lz4"):
            data = subprocess.run(["lz4cat", path], check=True, stdout=subprocess.PIPE).stdout
        elif path.endswith(".xz"):
            data = lzma.open(path).read()
        elif path.endswith(".gz"):
            data = gzip.open(path).read()
        else:
            data = open(path, "rb").read()
        yield data.decode("utf-8", "replace")


def stanzas(text):
    fields, key = {}, None
    for line in text.split("\n"):
        if not line.strip():
            if fields:
                yield fields
            fields, key = {}, None
        elif line[0] in " \t":
            if key:
                fields[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    if fields:
        yield fields


# dpkg's version order.
def _order(c):
    if c == "~":
        return -1
    if c.isdigit() or c == "":
        return 0
    if c.isalpha():
        return ord(c)
    return ord(c) + 256


def _verrevcmp(a, b):
    i = j = 0
    while i < len(a) or j < len(b):
        first_diff = 0
        while (i < len(a) and not a[i].isdigit()) or (j < len(b) and not b[j].isdigit()):
            ac = _order(a[i]) if i < len(a) else 0
            bc = _order(b[j]) if j < len(b) else 0
            if ac != bc:
                return ac - bc
            i += 1
            j += 1
        while i < len(a) and a[i] == "0":
            i += 1
        while j < len(b) and b[j] == "0":
            j += 1
        while i < len(a) and a[i].isdigit() and j < len(b) and b[j].isdigit():
            if not first_diff:
                first_diff = ord(a[i]) - ord(b[j])
            i += 1
            j += 1
        if i < len(a) and a[i].isdigit():
            return 1
        if j < len(b) and b[j].isdigit():
            return -1
        if first_diff:
            return first_diff
    return 0


def split_version(v):
    epoch, _, rest = v.rpartition(":") if ":" in v else ("0", "", v)
    upstream, sep, revision = rest.rpartition("-")
    if not sep:
        upstream, revision = rest, ""
    return int(epoch or 0), upstream, revision


def dpkg_compare(a, b):
    ea, ua, ra = split_version(a)
    eb, ub, rb = split_version(b)
    if ea != eb:
        return ea - eb
    return _verrevcmp(ua, ub) or _verrevcmp(ra or "0", rb or "0")


def _encode_part(text):
    out, i = [], 0
    while i < len(text):
        while i < len(text) and not text[i].isdigit():
            c = text[i]
            out.append(1 if c == "~" else (4 + ord(c) if c.isalpha() else 260 + ord(c)))
            i += 1
        out.append(3)
        start = i
        while i < len(text) and text[i].isdigit():
            i += 1
        out.append(int(text[start:i] or "0"))
    out.append(2)
    return out


_encoded = {}


def encode(v):
    """The RPM spelling of a Debian version."""
    if v not in _encoded:
        epoch, upstream, revision = split_version(v)
        parts = [epoch] + _encode_part(upstream) + _encode_part(revision or "0")
        _encoded[v] = ".".join(str(p) for p in parts)
    return _encoded[v]


REL = {"<<": "<", "<=": "<=", "=": "=", ">=": ">=", ">>": ">", "<": "<=", ">": ">="}
FLAGS = {"<": "LT", "<=": "LE", "=": "EQ", ">=": "GE", ">": "GT"}
DEP = re.compile(r"^\s*([^\s(:]+)(?::\S+)?\s*(?:\(\s*([<>=]+)\s*([^)\s]+)\s*\))?\s*$")


def parse_dep(text):
    m = DEP.match(text)
    if not m:
        return None
    name, rel, ver = m.groups()
    return (name, REL[rel] if rel else None, ver)


def parse_list(value):
    groups = []
    for item in value.split(","):
        if not item.strip():
            continue
        alts = [parse_dep(a) for a in item.split("|")]
        groups.append([a for a in alts if a])
    return groups


def satisfies(version, rel, wanted):
    c = dpkg_compare(version, wanted)
    return {"<": c < 0, "<=": c <= 0, "=": c == 0, ">=": c >= 0, ">": c > 0}[rel]


def main():
    outdir = sys.argv[1]
    paths = sys.argv[2:] or sorted(glob.glob("/var/lib/apt/lists/*_Packages*"))
    packages, seen = [], set()
    for text in read_lists(paths):
        for f in stanzas(text):
            if "Package" not in f or "Version" not in f:
                continue
            key = (f["Package"], f["Version"], f.get("Architecture", "all"))
            if key in seen:
                continue
            seen.add(key)
            packages.append({
                "name": f["Package"],
                "version": f["Version"],
                "arch": ARCHES.get(f.get("Architecture", "all"), f.get("Architecture", "all")),
                "size": f.get("Size", "0"),
                "requires": parse_list(f.get("Pre-Depends", "") + "," + f.get("Depends", "")),
                "provides": [p for g in parse_list(f.get("Provides", "")) for p in g],
                "conflicts": [p for g in parse_list(f.get("Conflicts", "") + "," + f.get("Breaks", ""))
                              for p in g],
            })

    by_name, by_provide = {}, {}
    for p in packages:
        by_name.setdefault(p["name"], []).append(p)
        for name, _, ver in p["provides"]:
            by_provide.setdefault(name, []).append((p, ver))

    def meeting(name, rel, ver):
        found = []
        for p in by_name.get(name, []):
            if rel is None or satisfies(p["version"], rel, ver):
                found.append(p)
        for p, pver in by_provide.get(name, []):
            if rel is None or (pver and satisfies(pver, rel, ver)):
                found.append(p)
        return found

    # An unversioned Debian provide never meets a versioned relation, an
    # unversioned RPM provide meets every one: such relations, like
    # alternatives, become capabilities of their own.
    unversioned = set(n for n, provs in by_provide.items() if any(v is None for _, v in provs))

    def plain(group):
        return len(group) == 1 and (group[0][1] is None or group[0][0] not in unversioned)

    alternatives = {}
    for p in packages:
        p["extra_provides"] = []

    def capability(group, prefix):
        key = (prefix, tuple(group))
        if key not in alternatives:
            cap = "%s%d" % (prefix, len(alternatives))
            alternatives[key] = cap
            providers = set()
            for name, rel, ver in group:
                for q in meeting(name, rel, ver):
                    if id(q) not in providers:
                        providers.add(id(q))
                        q["extra_provides"].append(cap)
        return (alternatives[key], None, None)

    for p in packages:
        p["requires"] = [g[0] if plain(g) else capability(g, "alt") for g in p["requires"]]
        p["conflicts"] = [c if plain([c]) else capability([c], "con") for c in p["conflicts"]]

    os.makedirs(os.path.join(outdir, "repodata"), exist_ok=True)

    def text(dep):
        name, rel, ver = dep
        return name if rel is None else "%s %s %s" % (name, rel, encode(ver))

    def filename(p):
        return "%s-%s.%s.rpm" % (p["name"], encode(p["version"]), p["arch"])

    with open(os.path.join(outdir, "packages.cache"), "w") as cache:
        for p in packages:
            ver = encode(p["version"])
            cache.write("F:%s\nN:%s\nV:%s\nA:%s\ns:%s\n" % (filename(p), p["name"], ver, p["arch"], p["size"]))
            for r in p["requires"]:
                cache.write("R:%s\n" % text(r))
            cache.write("P:%s = %s\n" % (p["name"], ver))
            for pr in p["provides"]:
                cache.write("P:%s\n" % (pr[0] if not pr[2] else "%s = %s" % (pr[0], encode(pr[2]))))
            for cap in p["extra_provides"]:
                cache.write("P:%s\n" % cap)
            for c in p["conflicts"]:
                cache.write("C:%s\n" % text(c))
            cache.write("X:\n\n")

    def entries(tag, deps):
        if not deps:
            return ""
        out = ["    <rpm:%s>\n" % tag]
        for name, rel, ver in deps:
            if rel is None:
                out.append("      <rpm:entry name=%s/>\n" % quoteattr(name))
            else:
                out.append("      <rpm:entry name=%s flags=\"%s\" epoch=\"0\" ver=\"%s\"/>\n"
                           % (quoteattr(name), FLAGS[rel], encode(ver)))
        out.append("    </rpm:%s>\n" % tag)
        return "".join(out)

    primary = os.path.join(outdir, "repodata", "primary.xml.gz")
    with gzip.open(primary, "wt", compresslevel=1) as xml:
        xml.write('<?xml version="1.0" encoding="UTF-8"?>\n<metadata xmlns="http://linux.duke.edu/metadata/'
                  'common" xmlns:rpm="http://linux.duke.edu/metadata/rpm" packages="%d">\n' % len(packages))
        for index, p in enumerate(packages):
            ver = encode(p["version"])
            provides = [(p["name"], "=", None)] + [(n, "=" if v else None, v) for n, _, v in p["provides"]]
            provides += [(cap, None, None) for cap in p["extra_provides"]]
            prov_xml = ["    <rpm:provides>\n"]
            for name, rel, v in provides:
                if rel is None:
                    prov_xml.append("      <rpm:entry name=%s/>\n" % quoteattr(name))
                else:
                    prov_xml.append("      <rpm:entry name=%s flags=\"EQ\" epoch=\"0\" ver=\"%s\"/>\n"
                                    % (quoteattr(name), ver if v is None else encode(v)))
            prov_xml.append("    </rpm:provides>\n")
            xml.write('<package type="rpm">\n  <name>%s</name>\n  <arch>%s</arch>\n'
                      '  <version epoch="0" ver="%s"/>\n'
                      '  <checksum type="sha256" pkgid="YES">%064x</checksum>\n'
                      '  <size package="%s" installed="0" archive="0"/>\n'
                      '  <time file="0" build="0"/>\n'
                      '  <location href="%s"/>\n  <format>\n'
                      % (p["name"], p["arch"], ver, index, p["size"], filename(p)))
            xml.write("".join(prov_xml))
            xml.write(entries("requires", p["requires"]))
            xml.write(entries("conflicts", p["conflicts"]))
            xml.write("  </format>\n</package>\n")
        xml.write("</metadata>\n")

    # Debian's indexes carry no file lists: each package lists its
    # documentation directory and copyright file.
    filelists = os.path.join(outdir, "repodata", "filelists.xml.gz")
    with gzip.open(filelists, "wt", compresslevel=1) as xml:
        xml.write('<?xml version="1.0" encoding="UTF-8"?>\n<filelists xmlns="http://linux.duke.edu/metadata/'
                  'filelists" packages="%d">\n' % len(packages))
        for index, p in enumerate(packages):
            xml.write('<package pkgid="%064x" name=%s arch="%s">\n  <version epoch="0" ver="%s"/>\n'
                      '  <file type="dir">/usr/share/doc/%s</file>\n  <file>/usr/share/doc/%s/copyright</file>\n'
                      '</package>\n' % (index, quoteattr(p["name"]), p["arch"], encode(p["version"]),
                                        p["name"], p["name"]))
        xml.write("</filelists>\n")

    with open(os.path.join(outdir, "repodata", "repomd.xml"), "w") as repomd:
        repomd.write('<?xml version="1.0" encoding="UTF-8"?>\n<repomd xmlns="http://linux.duke.edu/metadata/repo">\n'
                     '  <data type="primary">\n    <location href="repodata/primary.xml.gz"/>\n  </data>\n'
                     '  <data type="filelists">\n    <location href="repodata/filelists.xml.gz"/>\n'
                     '  </data>\n</repomd>\n')
    print("%d packages, %d alternatives and relations on unversioned provides"
          % (len(packages), len(alternatives)))


if __name__ == "__main__":
    main()
