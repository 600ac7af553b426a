#!/bin/bash
# check_recorder_root.sh BUILD_DIR: tools/check-root on the recorder root of
# the last VM boot of BUILD_DIR (packed by the scenario recorder-root): what
# the updater needs is all there, for its architecture.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
pack=$1/sim-run/results/recorder-root.tar
root=$1/sim-run/recorder-root
[ -s "$pack" ] || { echo "no $pack: the scenario recorder-root did not run or failed"; exit 1; }
rm -rf "$root" && mkdir -p "$root"
tar -C "$root" -xf "$pack"
"$SRC/tools/check-root" "$root"
