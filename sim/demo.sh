#!/bin/bash
# demo.sh BUILD_DIR UPDATE_BINARY: boots the simulated recorder and runs the
# main job there (sim/demo/update.sh): a package made with BUILD_DIR's fwpkg,
# served by tftp, installed with "update -tftp 127.0.0.1 all"; shows the
# console and the progress as they happen, then the flash read back
# sub-image by sub-image, and the reboot request. Needs root (the first run
# builds the VM image, about 2 min).
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR UPDATE_BINARY" >&2; exit 2; }
[ -x "$1/tools/fwpkg" ] || { echo "demo: $1/tools/fwpkg is not built (ninja -C $1 fwpkg)" >&2; exit 2; }
exec "$SRC/sim/run-system-tests.sh" "$1" "$2" --suite "$SRC/sim/demo" --show --tool "$1/tools/fwpkg"
