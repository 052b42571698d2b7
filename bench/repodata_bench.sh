#!/usr/bin/env bash
# Reads this machine's Debian package index, turned into a yum repodata
# repository, with the repodata source, and libsolv's rpmmd2solv reading
# the same primary list, in turns; prints time and peak memory of each run.
#
# usage: bench/repodata_bench.sh [BUILD_DIR [RUNS]]
# BUILD_DIR: an optimised build (made when missing; default build-bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-3}
work=$(mktemp -d /tmp/repodata-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
  apt-get update -qq
fi
if [ ! -x "$build/bench/repodata_bench" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF >/dev/null
  cmake --build "$build" -j4 --target repodata_bench >/dev/null
fi
python3 "$top/bench/apt2rpmmd.py" "$work/repo"
zcat "$work"/repo/repodata/*-primary.xml.gz > "$work/primary.xml"

for i in $(seq "$runs"); do
  echo "== run $i"
  /usr/bin/time -f "repodata_bench: %e s elapsed, %U s user, %M KiB peak" "$build/bench/repodata_bench" "$work/repo"
  /usr/bin/time -f "rpmmd2solv (primary.xml): %e s elapsed, %U s user, %M KiB peak" \
    rpmmd2solv < "$work/primary.xml" > /dev/null
done
