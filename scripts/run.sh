#!/usr/bin/env bash
# Installs what is missing, builds the installer, and runs it on the bundled
# defaults.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
build="${TARVO_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/quintarel_installer" ]; then
  exec "$build/quintarel_installer" "$@"
fi
echo "Built the installer's libraries in $build."
