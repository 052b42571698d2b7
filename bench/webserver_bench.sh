#!/usr/bin/env bash
# The web server against a minimal Beast server with the same reply, side by
# side in one run: 1,000 progress-delta polls, 1,000 components pages of 500
# components, 1,000 prototype.js downloads. Five rounds, medians, ratios
# ours/peer (wall time, the server's CPU time and its peak resident size).
# Runs in the sandbox (it listens on port 8447).
#
#   bench/webserver_bench.sh [BUILD-DIR] [REQUESTS] [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
requests=${2:-1000}
rounds=${3:-5}
bench=$build/bench/webserver_bench
[ -x "$bench" ] || { echo "no $bench: configure with -DTARVO_BENCH=ON and build webserver_bench" >&2; exit 2; }
if [ -z "${TARVO_IN_SANDBOX:-}" ]; then
  TARVO_SANDBOX_KEEP=$build exec "$top/tests/sandbox/sandbox-run" bash "$0" "$build" "$requests" "$rounds"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
out=$(mktemp)
for ((round = 1; round <= rounds; round++)); do
  for kind in delta components prototype; do
    for server in ours peer; do
      "$bench" "$server" "$kind" "$requests" >>"$out"
    done
  done
done
/usr/bin/python3 - "$out" "$requests" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\w+) (\w+) seconds=([\d.]+) cpu=([\d.]+) rss_kb=(\d+) bytes=(\d+)", line)
    if m:
        rows.setdefault((m[1], m[2]), []).append((float(m[3]), float(m[4]), int(m[5]), int(m[6])))
print("%-11s %9s %9s %7s %9s %9s %7s %9s %9s %7s %9s" % ("case", "ours ms", "peer ms", "time x", "ours cpu", "peer cpu",
                                                        "cpu x", "ours KiB", "peer KiB", "rss x", "reply B"))
def ratio(a, b):
    return a / b if b else float("nan")
for kind in ("delta", "components", "prototype"):
    ours, peer = rows[("ours", kind)], rows[("peer", kind)]
    ot, pt = (statistics.median(r[0] for r in rs) * 1000 for rs in (ours, peer))
    oc, pc = (statistics.median(r[1] for r in rs) * 1000 for rs in (ours, peer))
    om, pm = (statistics.median(r[2] for r in rs) for rs in (ours, peer))
    print("%-11s %9.1f %9.1f %7.2f %9.1f %9.1f %7.2f %9d %9d %7.2f %9d" % (
        kind, ot, pt, ratio(ot, pt), oc, pc, ratio(oc, pc), om, pm, ratio(om, pm), ours[0][3]))
print("(%s requests per run, median of %d runs; cpu: the server's user and system ms)" % (sys.argv[2], len(ours)))
PY
rm -f "$out"
