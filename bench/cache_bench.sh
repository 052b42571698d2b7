#!/usr/bin/env bash
# Reads this machine's Debian package indexes, turned into package cache
# text, with PackageCacheReader (bench/cache_bench --once), and a .solv of
# the same indexes (made by deb2solv) with libsolv twice: repo_add_solv and
# nothing else (bench/solv_read.c, built here against the system's
# libsolv), and testsolv, which does a test case's work after the read; in
# turns, each in a fresh process; then the synthetic cache of
# bench/gen_cache.py. Prints every run and the medians of wall time, CPU
# time (user + system) and peak memory, with their ratios.
#
# usage: bench/cache_bench.sh [BUILD_DIR [RUNS [BEFORE_BUILD_DIR]]]
# BUILD_DIR: a Release build (made when missing; default build-rel).
# BEFORE_BUILD_DIR: a Release build of other code (an older commit) whose
# bench/cache_bench runs in the same turns, as "before" and "synthetic-before".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-rel}
runs=${2:-5}
before=${3:-}
work=$(mktemp -d /tmp/cache-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
  apt-get update -qq
fi
if [ ! -x "$build/bench/cache_bench" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 --target cache_bench >/dev/null
fi

cc -O2 -o "$work/solv_read" "$top/bench/solv_read.c" -lsolv

python3 "$top/bench/apt_lists_to_cache.py" "$work/debian.txt"
for index in /var/lib/apt/lists/*_Packages*; do
  case "$index" in
    *.lz4) lz4cat "$index" ;;
    *.gz) zcat "$index" ;;
    *.xz) xzcat "$index" ;;
    *_Packages) cat "$index" ;;
    *) continue ;;
  esac
  echo
done > "$work/Packages"
deb2solv -r < "$work/Packages" > "$work/debian.solv"
# testsolv finds the repository file beside the test case.
printf 'repo debian 0 solv debian.solv\n' > "$work/read.t"
python3 "$top/bench/gen_cache.py" "$work/synthetic.txt"
ls -l "$work/debian.txt" "$work/debian.solv" "$work/synthetic.txt" | awk '{print $5, $9}'

# One figure line per run: "<what> <wall s> <user s> <system s> <KiB>".
# Times come from the child's own rusage, as /usr/bin/time rounds them to
# 10 ms, a tenth of what is measured; the peak from /usr/bin/time, which
# is small beside the reader, where a child of python starts at python's size.
figures=$work/figures
cat > "$work/time.py" <<'PY'
import os, subprocess, sys, time
out_path, err_path, time_path = sys.argv[1:4]
peak_path = time_path + ".peak"
with open(out_path, "w") as out, open(err_path, "w") as err:
    start = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_path] + sys.argv[4:], stdout=out, stderr=err)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
peak = open(peak_path).read().split()[-1]
with open(time_path, "w") as figures:
    figures.write("%.4f %.4f %.4f %s\n" % (wall, usage.ru_utime, usage.ru_stime, peak))
sys.exit(child.returncode)
PY
measure() {
  local what=$1
  shift
  python3 "$work/time.py" "$work/out" "$work/err" "$work/time" "$@"
  if [ -s "$work/err" ]; then
    cat "$work/err" >&2
    exit 1
  fi
  grep -h -e '^cache_bench:' -e '^solv_read:' "$work/out" || true
  echo "$what $(cat "$work/time")" | tee -a "$figures"
}
for i in $(seq "$runs"); do
  echo "== run $i"
  measure tarvo "$build/bench/cache_bench" --once "$work/debian.txt"
  measure repo_add_solv "$work/solv_read" "$work/debian.solv"
  measure testsolv testsolv "$work/read.t"
  measure cat cat "$work/debian.txt"
  measure synthetic "$build/bench/cache_bench" --once "$work/synthetic.txt"
  if [ -n "$before" ]; then
    measure before "$before/bench/cache_bench" --once "$work/debian.txt"
    measure synthetic-before "$before/bench/cache_bench" --once "$work/synthetic.txt"
  fi
done

python3 - "$figures" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    what, wall, user, system, kib = line.split()
    runs.setdefault(what, []).append((float(wall), float(user) + float(system), int(kib)))
med = {w: tuple(statistics.median(run[i] for run in r) for i in range(3)) for w, r in runs.items()}
print("\nmedians of %d runs, whole process:" % min(len(r) for r in runs.values()))
print("  %-17s %8s %8s %9s" % ("", "wall s", "CPU s", "peak MiB"))
for w, (wall, cpu, kib) in med.items():
    print("  %-17s %8.3f %8.3f %9.1f" % (w, wall, cpu, kib / 1024))
# Beside the ratio of the medians, the median of each run's own ratio: the
# peers of one run met the same load of the machine.
def ratio(a, b):
    if a in med and b in med:
        paired = statistics.median(x[1] / y[1] for x, y in zip(runs[a], runs[b]))
        print("%s / %s: %.2fx the CPU time (%.2fx run by run), %.2fx the wall time, %.2fx the memory"
              % (a, b, med[a][1] / med[b][1], paired, med[a][0] / med[b][0], med[a][2] / med[b][2]))
ratio("tarvo", "repo_add_solv")
ratio("tarvo", "testsolv")
ratio("testsolv", "repo_add_solv")
ratio("before", "repo_add_solv")
ratio("tarvo", "before")
ratio("synthetic", "synthetic-before")
PY
