#!/usr/bin/env bash
# The installation bench reads the installer's own steps from its log: the
# records as the installer writes them give each step's seconds.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cat >"$log" <<'LOG'
[2026-12-19 11:44:42.177845] Synchronizing the Debian APT package index files...
[2026-12-19 11:44:42.527554] apt-get update:
Hit:1 http://127.0.0.1:36815/18.0/pool stable InRelease
[2026-12-19 11:44:42.761194] Checking package dependencies...
[2026-12-19 11:44:42.761306] quillomat: read output of DEBIAN_FRONTEND=noninteractive LANG=C apt-get --assume-yes --just-print install 'tarvo-core=18.0-1'
[2026-12-19 11:44:43.196328] Installing packages
[2026-12-19 11:44:43.300000] Note: apt-get install runs now
[2026-12-19 11:44:43.834269] apt-get install 'tarvo-core=18.0-1' 'tarvo-mail=18.0-1' :
Reading package lists...
LOG
spans=$(bash "$top/bench/install_bench.sh" --spans "$log")
if [ "$spans" = "0.350 0.435 0.638" ]; then
  echo "ok   the bench reads 0.350 0.435 0.638 from the log"
else
  echo "FAIL the bench reads '$spans' from the log, expected '0.350 0.435 0.638'"
  exit 1
fi
