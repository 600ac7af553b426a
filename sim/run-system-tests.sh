#!/bin/bash
# run-system-tests.sh BUILD_DIR UPDATE_BINARY [options] [SCENARIO...]
#
# Boots the simulated recorder once and runs the system scenarios in it
# (default: every tests/system/scenarios/*.sh, or the named ones).
#   --arch ARCH    the VM's architecture: amd64 or armhf (default: that of
#                  UPDATE_BINARY); every staged program must be of it
#   --driver BIN   an extra program for the recorder's /usr/bin (test drivers)
#   --tool BIN     a host tool for the scenarios, installed in the VM's /usr/bin
#   --data FILE    a file for the scenarios, in the share's data/ (such as a test key)
#                  Without any of these three, those of BUILD_DIR are taken: the
#                  list BUILD_DIR/sim-stage.args that its configure wrote (the
#                  package tool, the test drivers, the test key).
#   --suite DIR    take the scenarios from DIR instead
#   --limit SECS   limit of the whole VM run (default 2400, 3600 on armhf)
#   --show         print every scenario's log as it is written, not only
#                  the logs of those that failed
#   --progress F   also write the verdict lines and messages to file F as
#                  they come (for callers that show the output only at the end)
#   --no-fail      exit 0 when the VM ran to its end, whatever the verdicts
#                  (ctest then reads each verdict from the results directory)
# Each scenario's verdict and time are printed as it finishes. The VM image
# is cached in BUILD_DIR/sim-cache; results and logs are in
# BUILD_DIR/sim-run/results. Exit status 0 when every scenario passed.
# SIM_SMP sets the VM's processors (see sim_boot).
# PAIRS_ROUNDS sets the rounds of each paired benchmark comparison (at least 5).
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$SRC/sim/lib/host.sh"

[ $# -ge 2 ] || { sed -n '2,26s/^# \{0,1\}//p' "$0"; exit 2; }
BUILD=$1 UPDATE=$2
shift 2
SUITE=$SRC/tests/system/scenarios
LIMIT= NO_FAIL=0 SHOW=0 ARCH=
SIM_DRIVERS="" SIM_TOOLS="" SIM_DATA="" NAMES=()
while [ $# -gt 0 ]; do
	case $1 in
	--arch) ARCH=$2; shift 2 ;;
	--driver) SIM_DRIVERS="$SIM_DRIVERS $(readlink -f "$2")"; shift 2 ;;
	--tool) SIM_TOOLS="$SIM_TOOLS $(readlink -f "$2")"; shift 2 ;;
	--data) SIM_DATA="$SIM_DATA $(readlink -f "$2")"; shift 2 ;;
	--suite) SUITE=$2; shift 2 ;;
	--limit) LIMIT=$2; shift 2 ;;
	--no-fail) NO_FAIL=1; shift ;;
	--show) SHOW=1; shift ;;
	--progress) SIM_PROGRESS=$2; shift 2 ;;
	*) NAMES+=("$1"); shift ;;
	esac
done
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
# the build tree's own drivers, tools and data when the command line names none
if [ -z "$SIM_DRIVERS$SIM_TOOLS$SIM_DATA" ] && [ -f "$BUILD/sim-stage.args" ]; then
	while read -r opt file; do
		[ -e "$file" ] || sim_die "$file (of $BUILD/sim-stage.args) is not built: ninja -C $BUILD"
		case $opt in
		--driver) SIM_DRIVERS="$SIM_DRIVERS $file" ;;
		--tool) SIM_TOOLS="$SIM_TOOLS $file" ;;
		--data) SIM_DATA="$SIM_DATA $file" ;;
		*) sim_die "$BUILD/sim-stage.args: unknown option $opt" ;;
		esac
	done <"$BUILD/sim-stage.args"
fi
UPDATE=$(readlink -f "$UPDATE")
[ -n "$ARCH" ] || ARCH=$(sim_arch_of "$UPDATE") || sim_die "$UPDATE is not an executable of a known architecture"
sim_arch "$ARCH"
# about twice what the scenarios take on two cores with both VMs running;
# emulated 32-bit ARM runs them about one and a half times as slowly
[ -n "$LIMIT" ] || { [ "$ARCH" = amd64 ] && LIMIT=2400 || LIMIT=3600; }
SHARE=$BUILD/sim-run
[ -z "$SIM_PROGRESS" ] || : >"$SIM_PROGRESS"

exec 9>"$BUILD/sim-run.lock"
flock -w 1800 9 || sim_die "another system test run holds $BUILD/sim-run.lock"

if [ ${#NAMES[@]} -eq 0 ]; then
	for f in "$SUITE"/*.sh; do NAMES+=("$(basename "$f" .sh)"); done
fi
[ ${#NAMES[@]} -gt 0 ] || sim_die "no scenarios in $SUITE"

sim_prepare "$BUILD/sim-cache"
sim_stage "$SHARE" "$UPDATE"
mkdir -p "$SHARE/scenarios"
list=""
for n in "${NAMES[@]}"; do
	[ -f "$SUITE/$n.sh" ] || sim_die "no scenario $SUITE/$n.sh"
	cp "$SUITE/$n.sh" "$SHARE/scenarios/"
	list="$list scenarios/$n.sh"
done
printf 'SCENARIOS="%s"\nSCENARIO_LIMIT=%s\n' "$list" $((LIMIT / 4)) >"$SHARE/run.conf"
# the benchmarks' paired rounds (bench/system/paired.sh), when given
case ${PAIRS_ROUNDS:-} in
'') ;;
*[!0-9]*) sim_die "PAIRS_ROUNDS must be a number of rounds, not '$PAIRS_ROUNDS'" ;;
*) echo "export PAIRS_ROUNDS=$PAIRS_ROUNDS" >>"$SHARE/run.conf" ;;
esac

sim_log "booting the simulated recorder for ${#NAMES[@]} scenarios"
start=$(date +%s)
vm=0
sim_follow "$SHARE" "$SHOW" &
follower=$!
sim_boot "$SHARE" "$LIMIT" || vm=$?
touch "$SHARE/vm-done"
wait "$follower" || true

passed=0 failed=0
for n in "${NAMES[@]}"; do
	verdict=MISSING
	if tr -d '\r' <"$SHARE/result.txt" | grep -q "^@SIM@ RESULT $n PASS "; then
		verdict=PASS
	elif tr -d '\r' <"$SHARE/result.txt" | grep -q "^@SIM@ RESULT $n FAIL "; then
		verdict=FAIL
	fi
	# a verdict counts only when the result channel and the share agree
	[ "$(cat "$SHARE/results/$n.result" 2>/dev/null)" = "$verdict" ] || verdict=MISSING
	if [ "$verdict" = MISSING ]; then echo MISSING >"$SHARE/results/$n.result"; fi
	if [ "$verdict" = PASS ]; then
		passed=$((passed + 1))
	else
		failed=$((failed + 1))
	fi
	# the follower showed what the result channel said: say what differs from it
	shown=$(awk -v n="$n" '$1 == n { print $2 }' "$SHARE/shown")
	[ "$shown" != "$verdict" ] || continue
	if [ -z "$shown" ] || { [ "$SHOW" != 1 ] && [ "$shown" = PASS ]; }; then
		echo "---- $n: $verdict"
		cat "$SHARE/results/$n.log" 2>/dev/null || true
		echo "----"
	fi
	sim_say "$(printf '%-40s %s (the result channel said %s)' "$n" "$verdict" "${shown:-nothing}")"
done
echo "system scenarios: $passed passed, $failed failed, VM status $vm, $(($(date +%s) - start)) s"
if [ "$vm" = 125 ]; then
	echo "---- VM console (last lines)"
	tail -n 40 "$SHARE/console.log" 2>/dev/null || true
	exit 1
fi
[ "$NO_FAIL" = 1 ] && exit 0
[ "$failed" -eq 0 ] && [ "$vm" -eq 0 ]
