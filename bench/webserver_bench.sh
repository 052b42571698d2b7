#!/usr/bin/env bash
# The web server against a minimal Beast server with the same reply, side by
# side in one run: 1,000 progress-delta polls, 1,000 components pages of 500
# components, 1,000 prototype.js downloads. Five rounds, medians, ratios
# ours/peer (time and the server's peak resident size). Runs in the sandbox
# (it listens on port 8447).
#
#   bench/webserver_bench.sh [BUILD-DIR] [REQUESTS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
requests=${2:-1000}
bench=$build/bench/webserver_bench
[ -x "$bench" ] || { echo "no $bench: configure with -DTARVO_BENCH=ON and build webserver_bench" >&2; exit 2; }
if [ -z "${TARVO_IN_SANDBOX:-}" ]; then
  TARVO_SANDBOX_KEEP=$build exec "$top/tests/sandbox/sandbox-run" bash "$0" "$build" "$requests"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
out=$(mktemp)
for round in 1 2 3 4 5; do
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
    m = re.match(r"(\w+) (\w+) seconds=([\d.]+) rss_kb=(\d+) bytes=(\d+)", line)
    if m:
        rows.setdefault((m[1], m[2]), []).append((float(m[3]), int(m[4]), int(m[5])))
print("%-11s %10s %10s %8s %9s %9s %8s %9s" % ("case", "ours ms", "peer ms", "time x", "ours KiB", "peer KiB", "rss x", "reply B"))
for kind in ("delta", "components", "prototype"):
    ours, peer = rows[("ours", kind)], rows[("peer", kind)]
    ot = statistics.median(r[0] for r in ours) * 1000
    pt = statistics.median(r[0] for r in peer) * 1000
    om = statistics.median(r[1] for r in ours)
    pm = statistics.median(r[1] for r in peer)
    print("%-11s %10.1f %10.1f %8.2f %9d %9d %8.2f %9d" % (kind, ot, pt, ot / pt, om, pm, om / pm, ours[0][2]))
print("(%s requests per run, median of %d runs)" % (sys.argv[2], len(ours)))
PY
rm -f "$out"
