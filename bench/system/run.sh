#!/bin/bash
# run.sh BUILD_DIR UPDATE_BINARY [--driver BIN] [--tool BIN] [NAME...]: the
# VM benchmarks (bench/system/scenarios) in one boot of the simulated
# recorder; prints the figures. The options are run-system-tests.sh's.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR UPDATE_BINARY [--driver BIN] [--tool BIN] [NAME...]" >&2; exit 2; }
status=0
"$SRC/sim/run-system-tests.sh" "$1" "$2" --suite "$SRC/bench/system/scenarios" "${@:3}" || status=$?
cat "$1/sim-run/results/bench.txt" 2>/dev/null || echo "no benchmark figures"
exit "$status"
