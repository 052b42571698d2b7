#!/usr/bin/env python3
"""Turns the Debian Packages indexes under /var/lib/apt/lists into a yum
repodata repository in createrepo_c's layout: repodata/repomd.xml,
repodata/<sha256>-primary.xml.gz and repodata/<sha256>-filelists.xml.gz.

Dependencies keep their names and relations; the first alternative of an
"a | b" stands for the whole group. Debian indexes carry no file lists, so
each package lists its documentation directory and copyright file.

usage: apt2rpmmd.py OUTPUT_DIR [LISTS_DIR]
"""
import glob
import gzip
import hashlib
import os
import re
import subprocess
import sys
from xml.sax.saxutils import escape, quoteattr

RELATIONS = {">=": "GE", "<=": "LE", ">>": "GT", "<<": "LT", "=": "EQ", ">": "GE", "<": "LE"}
DEP = re.compile(r"^\s*([^\s(:]+)(?::\S+)?\s*(?:\(\s*([<>=]+)\s*([^)\s]+)\s*\))?")


def read_index(path):
    if path.endswith(".lz4"):
        data = subprocess.run(["lz4cat", path], check=True, stdout=subprocess.PIPE).stdout
    elif path.endswith(".gz"):
        data = gzip.open(path).read()
    elif path.endswith(".xz"):
        data = subprocess.run(["xzcat", path], check=True, stdout=subprocess.PIPE).stdout
    else:
        data = open(path, "rb").read()
    return data.decode("utf-8", "replace")


def stanzas(text):
    for block in text.split("\n\n"):
        fields = {}
        key = None
        for line in block.split("\n"):
            if not line:
                continue
            if line[0] in " \t" and key:
                fields[key] += "\n" + line.strip()
                continue
            key, _, value = line.partition(":")
            fields[key] = value.strip()
        if "Package" in fields and "Version" in fields:
            yield fields


def evr(version):
    epoch, _, rest = version.rpartition(":") if ":" in version else ("0", "", version)
    ver, dash, rel = rest.rpartition("-")
    if not dash:
        ver, rel = rest, "0"
    return epoch or "0", ver, rel


def entries(text):
    out = []
    for group in filter(None, (g.strip() for g in text.split(","))):
        m = DEP.match(group.split("|")[0])
        if not m:
            continue
        name, rel, version = m.groups()
        if rel:
            e, v, r = evr(version)
            out.append('<rpm:entry name=%s flags="%s" epoch="%s" ver=%s rel=%s/>'
                       % (quoteattr(name), RELATIONS[rel], e, quoteattr(v), quoteattr(r)))
        else:
            out.append("<rpm:entry name=%s/>" % quoteattr(name))
    return out


def section(tag, items):
    if not items:
        return ""
    return "      <rpm:%s>\n        %s\n      </rpm:%s>\n" % (tag, "\n        ".join(items), tag)


def main():
    out = sys.argv[1]
    lists = sys.argv[2] if len(sys.argv) > 2 else "/var/lib/apt/lists"
    indexes = sorted(glob.glob(os.path.join(lists, "*_Packages*")))
    if not indexes:
        sys.exit("no Packages index under %s: run apt-get update first" % lists)
    packages = {}
    for path in indexes:
        for f in stanzas(read_index(path)):
            packages.setdefault(f.get("SHA256") or hashlib.sha256(repr(f).encode()).hexdigest(), f)
    os.makedirs(os.path.join(out, "repodata"), exist_ok=True)
    primary = ['<?xml version="1.0" encoding="UTF-8"?>\n<metadata xmlns="http://linux.duke.edu/metadata/common"'
               ' xmlns:rpm="http://linux.duke.edu/metadata/rpm" packages="%d">\n' % len(packages)]
    filelists = ['<?xml version="1.0" encoding="UTF-8"?>\n<filelists xmlns="http://linux.duke.edu/metadata/filelists"'
                 ' packages="%d">\n' % len(packages)]
    for pkgid, f in packages.items():
        name = f["Package"]
        e, v, r = evr(f["Version"])
        arch = {"all": "noarch", "amd64": "x86_64"}.get(f.get("Architecture", ""), f.get("Architecture", ""))
        summary = f.get("Description", "").split("\n")[0]
        provides = ['<rpm:entry name=%s flags="EQ" epoch="%s" ver=%s rel=%s/>'
                    % (quoteattr(name), e, quoteattr(v), quoteattr(r))] + entries(f.get("Provides", ""))
        requires = entries(f.get("Pre-Depends", "")) + entries(f.get("Depends", ""))
        conflicts = entries(f.get("Conflicts", "")) + entries(f.get("Breaks", ""))
        obsoletes = entries(f.get("Replaces", ""))
        size = f.get("Size", "0")
        installed = str(int(f.get("Installed-Size", "0") or 0) * 1024)
        primary.append(
            '<package type="rpm">\n'
            "  <name>%s</name>\n  <arch>%s</arch>\n"
            '  <version epoch="%s" ver=%s rel=%s/>\n'
            '  <checksum type="sha256" pkgid="YES">%s</checksum>\n'
            "  <summary>%s</summary>\n  <description>%s</description>\n"
            "  <packager>%s</packager>\n  <url>%s</url>\n"
            '  <time file="1700000000" build="1690000000"/>\n'
            '  <size package="%s" installed="%s" archive="%s"/>\n'
            "  <location href=%s/>\n"
            "  <format>\n"
            "      <rpm:license>see copyright</rpm:license>\n      <rpm:vendor>Debian</rpm:vendor>\n"
            "      <rpm:group>%s</rpm:group>\n      <rpm:buildhost>buildd.debian.org</rpm:buildhost>\n"
            "      <rpm:sourcerpm>%s</rpm:sourcerpm>\n"
            '      <rpm:header-range start="4504" end="%d"/>\n'
            "%s%s%s%s"
            "  </format>\n</package>\n"
            % (escape(name), arch, e, quoteattr(v), quoteattr(r), pkgid, escape(summary), escape(summary),
               escape(f.get("Maintainer", "")), escape(f.get("Homepage", "")), size, installed, installed,
               quoteattr(f.get("Filename", name + ".rpm")), escape(f.get("Section", "")),
               escape(f.get("Source", name).split(" ")[0] + "-" + v + "-" + r + ".src.rpm"),
               4504 + len(name) * 64,
               section("provides", provides), section("conflicts", conflicts),
               section("obsoletes", obsoletes), section("requires", requires)))
        filelists.append(
            '<package pkgid="%s" name=%s arch="%s">\n  <version epoch="%s" ver=%s rel=%s/>\n'
            '  <file type="dir">/usr/share/doc/%s</file>\n  <file>/usr/share/doc/%s/copyright</file>\n'
            "</package>\n"
            % (pkgid, quoteattr(name), arch, e, quoteattr(v), quoteattr(r), escape(name), escape(name)))
    primary.append("</metadata>\n")
    filelists.append("</filelists>\n")

    data = []
    for kind, parts in (("primary", primary), ("filelists", filelists)):
        raw = "".join(parts).encode("utf-8")
        packed = gzip.compress(raw, 6, mtime=0)
        digest = hashlib.sha256(packed).hexdigest()
        href = "repodata/%s-%s.xml.gz" % (digest, kind)
        for old in glob.glob(os.path.join(out, "repodata", "*-%s.xml.gz" % kind)):
            os.remove(old)
        with open(os.path.join(out, href), "wb") as fh:
            fh.write(packed)
        data.append(
            '  <data type="%s">\n    <checksum type="sha256">%s</checksum>\n'
            '    <open-checksum type="sha256">%s</open-checksum>\n    <location href="%s"/>\n'
            "    <timestamp>1700000000</timestamp>\n    <size>%d</size>\n    <open-size>%d</open-size>\n"
            "  </data>\n" % (kind, digest, hashlib.sha256(raw).hexdigest(), href, len(packed), len(raw)))
        print("%s: %d packages, %d bytes of XML" % (kind, len(packages), len(raw)))
    with open(os.path.join(out, "repodata", "repomd.xml"), "w") as fh:
        fh.write('<?xml version="1.0" encoding="UTF-8"?>\n<repomd xmlns="http://linux.duke.edu/metadata/repo"'
                 ' xmlns:rpm="http://linux.duke.edu/metadata/rpm">\n  <revision>1700000000</revision>\n'
                 + "".join(data) + "</repomd>\n")


if __name__ == "__main__":
    main()
