#!/bin/bash
# The resolver benchmark: this machine's Debian package lists as one rpm-md
# repository (bench/debian_to_rpmmd.py), an install request of a hosting
# stack, resolved in turns, each run a fresh process:
#   tarvo:   resolver_bench reading repodata/repomd.xml, the primary list and
#            the file list as a run's additional source does, then resolving;
#   libsolv: zcat primary.xml.gz | rpmmd2solv, then testsolv on the request.
# Prints every run, the medians and their ratios, the resolver's own time
# and the size of its log at the run's usual level.
#
#   bash bench/resolver_bench.sh BUILD_DIR [RUNS [WORK_DIR]]
#
# BUILD_DIR holds bench/resolver_bench (a Release build is meant).
set -euo pipefail
build=${1:?build directory}
runs=${2:-5}
work=${3:-/tmp/tarvo-resolver-bench}
here=$(cd "$(dirname "$0")" && pwd)
request="apache2 libapache2-mod-php php-mysql php-cli mariadb-client bind9 dovecot-imapd
 dovecot-pop3d proftpd-core roundcube clamav clamav-daemon postfix spamassassin openssl"

command -v testsolv >/dev/null || apt-get install -y -qq libsolv-tools >/dev/null
if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
    apt-get update -qq
fi
mkdir -p "$work"
if [ ! -s "$work/repodata/filelists.xml.gz" ]; then
    python3 "$here/debian_to_rpmmd.py" "$work"
fi
{
    echo "repo available 0 solv available.solv"
    echo "system x86_64 rpm"
    for name in $request; do echo "job install name $name"; done
} > "$work/request.t"

figures=$work/figures
: > "$figures"
for i in $(seq "$runs"); do
    /usr/bin/time -o "$work/time" -f "%e %M" \
        env TARVO_BENCH_LOG="$work/run.log" "$build/bench/resolver_bench" "$work" $request > "$work/ours.out"
    resolve=$(awk '/^resolve:/ {print $2}' "$work/ours.out")
    echo "tarvo $(cat "$work/time") $resolve $(stat -c %s "$work/run.log")" | tee -a "$figures"
    /usr/bin/time -o "$work/time1" -f "%e %M" \
        sh -c "zcat '$work/repodata/primary.xml.gz' | rpmmd2solv > '$work/available.solv'"
    (cd "$work" && /usr/bin/time -o time2 -f "%e %M" testsolv -v request.t > testsolv.out 2>&1 || true)
    solve=$(awk '/solver_solve took/ {print $(NF-1) / 1000}' "$work/testsolv.out")
    read -r t1 m1 < "$work/time1"
    read -r t2 m2 < "$work/time2"
    echo "libsolv $(awk -v a="$t1" -v b="$t2" 'BEGIN {print a + b}') $((m1 > m2 ? m1 : m2)) ${solve:-0}" |
        tee -a "$figures"
done
grep -E '^(packages|load|resolve|unmet)' "$work/ours.out"
echo "testsolv installs $(grep -cE '^  - ' "$work/testsolv.out" || true) packages"
python3 - "$figures" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
def median(what, column):
    return statistics.median(float(r[column]) for r in rows if r[0] == what)
t, l = median("tarvo", 1), median("libsolv", 1)
m, lm = median("tarvo", 2) / 1024, median("libsolv", 2) / 1024
r, lr = median("tarvo", 3), median("libsolv", 3)
log = median("tarvo", 4) / 1024
n = sum(1 for r in rows if r[0] == "tarvo")
print("medians of %d runs:" % n)
print("  whole run: tarvo %.2f s, libsolv %.2f s (rpmmd2solv + testsolv): %.2fx" % (t, l, t / l))
print("  peak memory: tarvo %.1f MiB, libsolv %.1f MiB: %.2fx" % (m, lm, m / lm))
print("  solving alone: tarvo %.4f s, libsolv %.4f s" % (r, lr))
print("  tarvo's log at level 2: %.0f KiB" % log)
EOF
