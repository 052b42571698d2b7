#!/usr/bin/env bash
# Times a whole command-line installation of the demo (two components, three
# packages) with catalog, build files and APT repository served over HTTP on
# 127.0.0.1, against apt-get update plus apt-get install of the same packages
# from the same repository. Every run gets a fresh throw-away sandbox: no
# package index, no installed Tarvo package, no installer cache. Prints the
# median of each figure over the rounds; the target is ours <= apt + 2 s.
#
# usage: bench/install_bench.sh [ROUNDS]    (default 5)
#        bench/install_bench.sh --spans LOG  (the installer's steps in its log)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
packages=(tarvo-core tarvo-web tarvo-mail)

now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# Seconds between the first log line holding the text START and the next
# one whose record matches the regular expression END (the log's time
# stamps are "[YYYY-MM-DD HH:MM:SS.micro] ").
log_span() {
  awk -v s="$2" -v e="$3" '
    function t(line) { split(substr(line, 13, 15), p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    !a && index($0, s) { a = t($0); next }
    a && !b && substr($0, 30) ~ e { b = t($0) }
    END { printf "%.3f", b ? b - a : -1 }' "$1"
}

# The installer's own steps in its log: "UPDATE CHECK INSTALL". Each
# command's record is written when it has ended; the install record names
# the packages ("apt-get install 'tarvo-core=1.1-1' ... :").
log_spans() {
  echo "$(log_span "$1" "Synchronizing the Debian APT" "^apt-get update:$") $(
    log_span "$1" "Checking package dependencies..." "^Installing packages") $(
    log_span "$1" "Installing packages" "^apt-get install .*:$")"
}

# One measured run, inside its sandbox: "ours TOTAL UPDATE CHECK INSTALL" or
# "apt UPDATE INSTALL" on the last line.
round() {
  local kind=$1 program=$2 tree=$3
  . "$top/tests/scenarios/lib/repo.sh"
  trap tarvo_repo_cleanup EXIT
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*; do
    [ -e "$f" ] && mv "$f" "$f.bench-off"
  done
  rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin
  echo "127.0.1.1 $(hostname)" >>/etc/hosts
  local url start out=/tmp/bench.out
  url=$(tarvo_serve "$tree")
  if [ "$kind" = ours ]; then
    start=$(now)
    "$program" --source "$url/products.inf3" --select-product-id tarvo --select-release-latest \
      --install-component web --install-component mail >"$out" 2>&1 || { cat "$out" >&2; return 1; }
    local total log=/var/log/tarvo/install/quillomat3.log
    total=$(since "$start")
    check_installed
    echo "ours $total $(log_spans "$log")"
  else
    mkdir -p /etc/apt/keyrings
    cp "$tree/tarvo/1.1/debian-12/public.key" /etc/apt/keyrings/tarvo-bench.asc
    echo "deb [signed-by=/etc/apt/keyrings/tarvo-bench.asc] $url/tarvo/1.1/debian-12 stable main" \
      >/etc/apt/sources.list.d/tarvo-bench.list
    local update install
    start=$(now)
    apt-get update >"$out" 2>&1 || { cat "$out" >&2; return 1; }
    update=$(since "$start")
    start=$(now)
    DEBIAN_FRONTEND=noninteractive apt-get --assume-yes install "${packages[@]}" >"$out" 2>&1 ||
      { cat "$out" >&2; return 1; }
    install=$(since "$start")
    check_installed
    echo "apt $update $install"
  fi
}

check_installed() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' ||
      { echo "install_bench: $p is not installed after the run" >&2; return 1; }
  done
}

if [ "${1:-}" = --spans ]; then
  log_spans "$2"
  exit
fi
if [ "${1:-}" = --round ]; then
  shift
  round "$@"
  exit
fi

rounds=${1:-5}
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/install_bench.sh [ROUNDS]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "install_bench.sh: run as root (the sandbox needs it)" >&2; exit 2; }
build="${TARVO_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_TESTS=OFF >/dev/null
cmake --build "$build" -j 3 --target quintarel_installer >/dev/null
tree=$(bash "$top/demo/build-packages.sh" "$build/bench-demo")
export TARVO_SANDBOX_KEEP="$build${TARVO_SANDBOX_KEEP:+:$TARVO_SANDBOX_KEEP}"

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for i in $(seq "$rounds"); do
  # Alternating the order spreads any drift of the machine over both.
  order=(ours apt)
  [ $((i % 2)) = 0 ] && order=(apt ours)
  for kind in "${order[@]}"; do
    line=$(cd "$top" && tests/sandbox/sandbox-run bash "$top/bench/install_bench.sh" --round "$kind" \
      "$build/quintarel_installer" "$tree" | tail -1)
    echo "round $i: $line"
    echo "$line" >>"$results"
  done
done

python3 - "$results" <<'EOF'
import statistics, sys
ours, apt = [], []
for line in open(sys.argv[1]):
    kind, *values = line.split()
    (ours if kind == "ours" else apt).append([float(v) for v in values])
med = lambda rows, i: statistics.median(r[i] for r in rows)
total, in_update, in_check, in_install = (med(ours, i) for i in range(4))
update, install = med(apt, 0), med(apt, 1)
steps = update + install
print(f"\nmedian of {len(ours)} rounds, seconds")
print(f"  ours, whole installation      {total:7.3f}")
print(f"    its own apt-get update      {in_update:7.3f}")
print(f"    its dependency check        {in_check:7.3f}")
print(f"    its own apt-get install     {in_install:7.3f}")
print(f"    everything else             {total - in_update - in_check - in_install:7.3f}")
print(f"  apt-get update                {update:7.3f}")
print(f"  apt-get install               {install:7.3f}")
print(f"  apt-get steps together        {steps:7.3f}")
print(f"  our overhead                  {total - steps:7.3f}   (target: at most 2 s)")
EOF
