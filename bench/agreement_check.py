#!/usr/bin/env python3
"""Agreement of the installer's resolver with libsolv on real data.

Single-package install requests, chosen at random with a fixed seed from
the bench repository (bench/debian_to_rpmmd.py), are resolved by
resolver_bench (TARVO_BENCH_EACH) and by libsolv's testsolv. Every request
libsolv resolves must be resolved too, with a set that this script's own
checker finds closed under requires, free of conflicts and holding one
version of each name; every request libsolv refuses must be refused with an
explanation.

usage: agreement_check.py RESOLVER_BENCH [WORK_DIR [COUNT [SEED]]]
WORK_DIR (default /tmp/tarvo-resolver-bench) gets the bench repository
when it has none.
"""
import os
import random
import re
import subprocess
import sys


def parse_dep(text):
    parts = text.split()
    if len(parts) == 3:
        return parts[0], parts[1], parts[2]
    return text.strip(), None, None


def version_key(text):
    # The bench's versions are dotted runs of numbers.
    return tuple(int(x) for x in text.split(".") if x.isdigit())


def meets(provided, relation, wanted):
    if relation is None or provided is None:
        return True
    a, b = version_key(provided), version_key(wanted)
    return {"<": a < b, "<=": a <= b, "=": a == b, ">=": a >= b, ">": a > b}[relation]


def read_cache(path):
    packages, current = {}, None
    with open(path) as cache:
        for line in cache:
            line = line.rstrip("\n")
            if not line or line == "X:":
                continue
            tag, _, value = line.partition(":")
            if tag == "F":
                current = {"file": value, "requires": [], "provides": [], "conflicts": []}
                packages[value[:-4] if value.endswith(".rpm") else value] = current
            elif tag == "N":
                current["name"] = value
            elif tag == "R":
                current["requires"].append(parse_dep(value))
            elif tag == "P":
                current["provides"].append(parse_dep(value))
            elif tag == "C":
                current["conflicts"].append(parse_dep(value))
    return packages


def check_set(packages, chosen):
    """The faults of a result: unmet requirements, conflicts, two versions."""
    faults = []
    provided = {}
    names = {}
    for key in chosen:
        p = packages.get(key)
        if p is None:
            return ["unknown package " + key]
        if p["name"] in names:
            faults.append("two versions of %s: %s and %s" % (p["name"], names[p["name"]], key))
        names[p["name"]] = key
        for name, _, version in p["provides"]:
            provided.setdefault(name, []).append((version, key))
    for key in chosen:
        p = packages[key]
        for name, relation, version in p["requires"]:
            if not any(meets(v, relation, version) for v, _ in provided.get(name, [])):
                faults.append("%s requires %s %s %s: unmet" % (key, name, relation or "", version or ""))
        for name, relation, version in p["conflicts"]:
            for v, owner in provided.get(name, []):
                if owner != key and meets(v, relation, version):
                    faults.append("%s conflicts with %s" % (key, owner))
    return faults


def testsolv_answers(work, names):
    case = os.path.join(work, "agreement.t")
    with open(case, "w") as out:
        out.write("repo available 0 solv available.solv\nsystem x86_64 rpm\n")
        for i, name in enumerate(names):
            if i:
                out.write("nextjob\n")
            out.write("job install name %s\nresult transaction,problems <inline>\n" % name)
    run = subprocess.run(["testsolv", case], cwd=work, stdout=subprocess.PIPE, universal_newlines=True)
    answers, current = [], None
    for line in run.stdout.splitlines():
        if re.match(r"^test \d+:", line):
            current = {"ok": True, "set": []}
            answers.append(current)
        elif current is None:
            continue
        elif line.startswith("+install "):
            current["set"].append(line[len("+install "):].split("@")[0])
        elif line.startswith("+problem"):
            current["ok"] = False
    if len(names) == 1 and not answers:
        answers.append({"ok": True, "set": []})
    return answers


def main():
    bench = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else "/tmp/tarvo-resolver-bench"
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 35
    if not os.path.exists(os.path.join(work, "packages.cache")):
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([sys.executable, os.path.join(here, "debian_to_rpmmd.py"), work], check=True)
    packages = read_cache(os.path.join(work, "packages.cache"))
    all_names = sorted(set(p["name"] for p in packages.values()))
    names = random.Random(seed).sample(all_names, count)
    solv = os.path.join(work, "available.solv")
    if not os.path.exists(solv):
        subprocess.run("zcat repodata/primary.xml.gz | rpmmd2solv > available.solv", shell=True, cwd=work,
                       check=True)
    theirs = testsolv_answers(work, names)
    if len(theirs) != len(names):
        sys.exit("testsolv answered %d of %d requests" % (len(theirs), len(names)))
    answers = os.path.join(work, "agreement.out")
    env = dict(os.environ, TARVO_BENCH_EACH=answers)
    subprocess.run([bench, os.path.join(work, "packages.cache")] + names, env=env, check=True,
                   stdout=subprocess.DEVNULL)
    ours = {}
    with open(answers) as out:
        for line in out:
            fields = line.rstrip("\n").split("\t")
            ours[fields[0]] = fields[1:]
    disagreements = 0
    resolved = refused = 0
    for name, their in zip(names, theirs):
        our = ours.get(name, ["missing"])
        if their["ok"]:
            resolved += 1
            if our[0] != "ok":
                disagreements += 1
                print("%s: libsolv resolves it, the installer refuses: %s" % (name, " ".join(our[1:])))
                continue
            chosen = [f[:-4] if f.endswith(".rpm") else f for f in our[1].split()]
            faults = check_set(packages, chosen)
            if faults:
                disagreements += 1
                print("%s: the installer's set is not sound: %s" % (name, "; ".join(faults[:5])))
        else:
            refused += 1
            if our[0] == "ok":
                disagreements += 1
                print("%s: libsolv refuses it, the installer resolves it" % name)
            elif len(our) < 3 or our[2] != "explained":
                disagreements += 1
                print("%s: refused without an explanation: %s" % (name, " ".join(our[1:])))
    print("%d requests (seed %d): libsolv resolves %d and refuses %d; %d disagreements"
          % (len(names), seed, resolved, refused, disagreements))
    sys.exit(1 if disagreements else 0)


if __name__ == "__main__":
    main()
