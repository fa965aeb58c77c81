#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts Plenvox.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PLENVOX_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -x "$build/bin/plenvox" ]; then
  export GDK_BACKEND=x11
  exec "$build/bin/plenvox" "$@"
fi
echo "Built every library; the plenvox program is not part of this build yet."
