#!/usr/bin/env bash
# Installs what is missing, builds the installer and the demo update server
# (demo/), and runs an operator's session with it: the release and
# component listings, an installation, what got installed, the removal.
#
# usage: scripts/run.sh                     the session in the throw-away sandbox
#        scripts/run.sh --on-this-machine   the session on this machine itself
#        scripts/run.sh --sandbox [ARGS...] the installer with ARGS in the sandbox
#                                           (no ARGS: its help and a status query)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '5,8s/^# \{0,1\}//p' "$0"; }

mode=demo-sandbox
case "${1:-}" in
  "") ;;
  --on-this-machine) mode=demo-here; shift ;;
  --sandbox) mode=program; shift ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac
if [ "$mode" != program ] && [ $# -gt 0 ]; then
  usage >&2
  exit 2
fi
if [ "$(id -u)" != 0 ]; then
  echo "run.sh: run as root (the installer and the sandbox need it)" >&2
  exit 2
fi

say() { printf '\n-- %s\n' "$*"; }
say "Debian packages the build needs (scripts/debian-packages.txt)"
bash "$top/scripts/setup.sh"
build="${TARVO_BUILD_DIR:-$top/build}"
say "Building the installer in $build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_TESTS=OFF >/dev/null
jobs=$(nproc)
[ "$jobs" -le 3 ] || jobs=3
cmake --build "$build" -j "$jobs" --target quintarel_installer
program="$build/quintarel_installer"
[ -x "$program" ] || { echo "run.sh: the build made no $program" >&2; exit 1; }

sandbox="$top/tests/sandbox/sandbox-run"
# The sandbox keeps the checkout, the current directory and the build
# directory reachable; everything else it overlays or replaces.
cd "$top"
export TARVO_SANDBOX_KEEP="$build${TARVO_SANDBOX_KEEP:+:$TARVO_SANDBOX_KEEP}"
if [ "$mode" = program ]; then
  if [ $# -gt 0 ]; then
    exec "$sandbox" "$program" "$@"
  fi
  exec "$sandbox" bash -c '"$1" --help && "$1" --query-status' run "$program"
fi

say "Building the demo update server: packages, signed APT repositories, build files"
tree=$(bash "$top/demo/build-packages.sh" "$build/demo")
echo "$tree"
if [ "$mode" = demo-sandbox ]; then
  say "The demo session, inside the throw-away sandbox: nothing it installs stays"
  exec "$sandbox" bash "$top/demo/session.sh" "$program" "$tree" "$build/demo-session.log"
fi
say "The demo session, on this machine: it installs the demo packages and removes them again"
exec bash "$top/demo/session.sh" "$program" "$tree" "$build/demo-session.log"
