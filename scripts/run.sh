#!/usr/bin/env bash
# Installs what is missing, builds the installer, and runs it on the bundled
# defaults: its help and a status query. Arguments, when given, are passed to
# the installer instead. With --sandbox first, the installer runs inside the
# throw-away test sandbox, so nothing it writes stays on the machine.
#
# usage: scripts/run.sh [--sandbox] [INSTALLER-ARGS...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sandbox=
if [ "${1:-}" = --sandbox ]; then
  sandbox="$top/tests/sandbox/sandbox-run"
  shift
fi
bash "$top/scripts/setup.sh"
build="${TARVO_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
program="$build/quintarel_installer"
# The sandbox keeps the checkout, the current directory and the build
# directory reachable; everything else it overlays or replaces.
cd "$top"
export TARVO_SANDBOX_KEEP="$build${TARVO_SANDBOX_KEEP:+:$TARVO_SANDBOX_KEEP}"
if [ $# -gt 0 ]; then
  exec $sandbox "$program" "$@"
fi
$sandbox bash -c '"$1" --help && "$1" --query-status' run "$program"
