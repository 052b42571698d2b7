"""Side by side, the medians of repeated web_churn.sh runs: for each row
(clients, addresses, round trip) what the operator got and how long its 32
requests took, one column per log, in the order given.

    web_churn_median.py OLD.log NEW.log
"""
import re
import statistics
import sys

LINE = re.compile(r"^\s*(\d+) clients from\s+(\S+) addresses( \(operator shares one\))?( get| post)?, rtt\s+(\d+) ms: "
                  r"style sheets (\d)/8, logins (\d)/8, pages (\d)/8 \(([\d.]+) s for")
# The web child's peak and kept memory, CPU and wall time of a row, where given.
MEMORY = re.compile(r"peak ([\d.]+) MB, after ([\d.]+) MB, cpu ([\d.]+) user ([\d.]+) sys ([\d.]+) wall")
CPU = re.compile(r"^cpu ([\d.]+) user ([\d.]+) sys ([\d.]+) wall")


def read(path):
    rows, cpu = {}, []
    for line in open(path):
        m = LINE.match(line)
        if m:
            key = (int(m.group(1)), m.group(2) + ("/shared" if m.group(3) else "") + (m.group(4) or ""),
                   int(m.group(5)))
            mem = MEMORY.search(line)
            extra = tuple(float(x) for x in mem.groups()) if mem else (0.0,) * 5
            rows.setdefault(key, []).append(tuple(float(m.group(i)) for i in (6, 7, 8, 9)) + extra)
        m = CPU.match(line)
        if m:
            cpu.append(tuple(float(x) for x in m.groups()))
    return rows, cpu


logs = [read(p) for p in sys.argv[1:]]
keys = sorted(set(k for rows, _ in logs for k in rows), key=lambda k: (k[0], k[1], k[2]))
print("%-24s %s" % ("clients addresses rtt", "   ".join("%-26s" % p for p in sys.argv[1:])))
for key in keys:
    cells = []
    for rows, _ in logs:
        runs = rows.get(key, [])
        if not runs:
            cells.append("%-26s" % "-")
            continue
        med = [statistics.median(r[i] for r in runs) for i in range(9)]
        cell = "%g/%g/%g %5.1f s (n=%d)" % (med[0], med[1], med[2], med[3], len(runs))
        if med[4]:
            cell += " peak %.0f MB after %.0f MB cpu %.1f+%.1f s of %.1f s" % tuple(med[4:9])
        cells.append("%-26s" % cell)
    print("%5d %-10s %4d ms    %s" % (key[0], key[1], key[2], "   ".join(cells)))
for path, (_, cpu) in zip(sys.argv[1:], logs):
    if cpu:
        print("%s: whole bench, median of %d: %.0f s user + %.0f s sys CPU, %.0f s wall"
              % (path, len(cpu), statistics.median(c[0] for c in cpu), statistics.median(c[1] for c in cpu),
                 statistics.median(c[2] for c in cpu)))
