#!/bin/bash
# demo.sh BUILD_DIR UPDATE_BINARY: boots the simulated recorder and shows its
# updater at work (sim/demo/recorder.sh): the version report and a flash
# write, read back from the flash. Uses BUILD_DIR's sim_write_partition and
# fwpkg when they are built.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR UPDATE_BINARY" >&2; exit 2; }
extra=()
[ -x "$1/tests/system/sim_write_partition" ] && extra+=(--driver "$1/tests/system/sim_write_partition")
[ -x "$1/tools/fwpkg" ] && extra+=(--tool "$1/tools/fwpkg")
exec "$SRC/sim/run-system-tests.sh" "$1" "$2" --suite "$SRC/sim/demo" --show "${extra[@]}"
