#!/bin/bash
# The resolver benchmark: this machine's Debian package lists as one
# repository, an install request of a hosting stack, resolved by the
# installer's resolver and by libsolv's testsolv over the same data.
#
#   bash bench/resolver_bench.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR holds bench/resolver_bench (a Release build is meant).
set -euo pipefail
build=${1:?build directory}
work=${2:-/tmp/tarvo-resolver-bench}
here=$(cd "$(dirname "$0")" && pwd)
request="apache2 libapache2-mod-php php-mysql php-cli mariadb-client bind9 dovecot-imapd
 dovecot-pop3d proftpd-core roundcube clamav clamav-daemon postfix spamassassin openssl"

mkdir -p "$work"
if [ ! -s "$work/packages.cache" ]; then
    python3 "$here/debian_to_rpmmd.py" "$work"
fi

echo "== libsolv: rpm-md to solv (its load)"
/usr/bin/time -f "rpmmd2solv: %e s, peak %M KiB" \
    sh -c "zcat '$work/repodata/primary.xml.gz' | rpmmd2solv > '$work/available.solv'"
{
    echo "repo available 0 solv available.solv"
    echo "system x86_64 rpm"
    for name in $request; do echo "job install name $name"; done
} > "$work/request.t"
echo "== libsolv: testsolv"
/usr/bin/time -f "testsolv: %e s, peak %M KiB" testsolv -v "$work/request.t" > "$work/testsolv.out" 2>&1 ||
    true
grep -E 'createwhatprovides took|solver_solve took' "$work/testsolv.out" || true
echo "testsolv installs $(grep -c "^  - " "$work/testsolv.out" || true) packages"

echo "== installer's resolver"
TARVO_BENCH_ROUNDS=${TARVO_BENCH_ROUNDS:-20} /usr/bin/time -f "resolver_bench: %e s, peak %M KiB" \
    "$build/bench/resolver_bench" "$work/packages.cache" $request
