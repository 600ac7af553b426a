#!/bin/bash
# run.sh BUILD_DIR UPDATE_BINARY [--driver BIN] [--tool BIN] [NAME...]: the
# VM benchmarks (bench/system/scenarios) in one boot of the simulated
# recorder; prints the figures. The options are run-system-tests.sh's.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR UPDATE_BINARY [--driver BIN] [--tool BIN] [NAME...]" >&2; exit 2; }
status=0
# paired.sh: the paired rounds every scenario sources from the share's data;
# the system's CA bundle: the recorder's trust store of the download benchmark
data=(--data "$SRC/bench/system/paired.sh")
[ ! -f /etc/ssl/certs/ca-certificates.crt ] || data+=(--data /etc/ssl/certs/ca-certificates.crt)
# every comparison runs at least five paired rounds: a scenario may take an
# hour on the emulated ARM recorder (a --limit given here still counts)
"$SRC/sim/run-system-tests.sh" "$1" "$2" --suite "$SRC/bench/system/scenarios" "${data[@]}" --limit 14400 "${@:3}" ||
	status=$?
cat "$1/sim-run/results/bench.txt" 2>/dev/null || echo "no benchmark figures"
exit "$status"
