#!/bin/sh
# main.sh: what one boot of the test VM does. run.conf names the scenario
# files; each runs in its own shell, under a time limit, and its verdict goes
# to the result channel as "@SIM@ RESULT NAME PASS|FAIL SECONDSs", after
# "@SIM@ START NAME" when it begins (the host follows its log from then on).
SHARE=/mnt/host
. "$SHARE/guest/lib.sh"
. "$SHARE/run.conf"

# the result channel, as init found it
report() { echo "@SIM@ $*" >"$SIM_RESULT"; }

ip link set lo up
# pseudo-terminals for the scenarios that answer a prompt (ptyrun)
mkdir -p /dev/pts && mount -t devpts -o ptmxmode=666 devpts /dev/pts
cp -a "$SHARE/vm-tools/." /
modprobe simrec || { echo "main: simrec did not load"; exit 4; }
modprobe mtd && modprobe nand || { echo "main: MTD modules did not load"; exit 4; }
recbase_build
servers_start

count=0
for s in $SCENARIOS; do count=$((count + 1)); done
report "BEGIN $count"
failed=0
for s in $SCENARIOS; do
	name=$(basename "$s" .sh)
	log=$SHARE/results/$name.log
	start=$(date +%s)
	report "START $name"
	timeout -s KILL "$SCENARIO_LIMIT" sh "$SHARE/guest/scenario.sh" "$SHARE/$s" >"$log" 2>&1
	rc=$?
	[ "$rc" = 137 ] && echo "RESULT: killed after ${SCENARIO_LIMIT}s" >>"$log"
	verdict=PASS
	[ "$rc" = 0 ] || { verdict=FAIL; failed=$((failed + 1)); }
	echo "$verdict" >"$SHARE/results/$name.result"
	report "RESULT $name $verdict $(($(date +%s) - start))s"
done
flash_release >/dev/null 2>&1
dmesg >"$SHARE/results/dmesg.log"
[ "$failed" -eq 0 ]
