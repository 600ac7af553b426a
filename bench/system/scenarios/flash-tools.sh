# Benchmark: the updater's flashcp and flash_eraseall against mtd-utils'
# flashcp and flash_erase on the same devices in the VM:
# - a start: forty runs in a row of a 4 KiB copy onto a one-block NOR
#   device, and of the erase of that device, where the start is most of
#   what a run costs;
# - 16 MiB copies and erases on NAND (nandsim) and NOR (simnor).
# Every run is started by sim_runs inside the recorder as the partition
# writer starts a tool (vfork, execv, wait), the updater as "update flashcp
# ..." and "update flash_eraseall DEV" as the partition writer gives them;
# both print their progress as they go (mtd-utils' flashcp with -v). The two
# sides take turns run by run, $PAIRS_ROUNDS rounds (9 unless set: a start
# is short and the machine's noise large), and each ratio is updater /
# mtd-utils (below 1: the updater is faster). Beside each, what a run of
# each side costs in page faults and peak resident size.
: "${PAIRS_ROUNDS:=9}"
. "$SHARE/data/paired.sh"
[ -x "$REC/usr/bin/sim_runs" ] || setup_fail "sim_runs is not installed in the recorder"

# compare NAME COUNT OURS... -- THEIRS...: COUNT runs of each side per round
compare() {
	local name=$1 count=$2 ours= theirs= a b a_cost b_cost
	shift 2
	while [ "$1" != -- ]; do ours="$ours $1"; shift; done
	shift
	theirs="$*"
	pairs_begin tool
	while pairs_next; do
		# shellcheck disable=SC2086
		rec_run /usr/bin/sim_runs "$count" $ours -- $theirs >/dev/null
		check "$name round $ROUND: both ran" [ "$(cat "$OUT/status")" = "exit 0" ]
		set -- $(sed -n 1p "$OUT/stdout")
		a=$1 a_cost="$3 faults, VmHWM $2 KiB"
		set -- $(sed -n 2p "$OUT/stdout")
		b=$1 b_cost="$3 faults, VmHWM $2 KiB"
		pairs_add tool "$a" "$b"
	done
	pairs_report tool "$name" update mtd-utils $((count * 1000)) " ms"
	printf 'bench %-30s a run: update %s; mtd-utils %s\n' "$name" "$a_cost" "$b_cost" | tee -a "$SHARE/results/bench.txt"
}

step "starts: a 4 KiB copy and an erase on a one-block NOR device"
nor_flash 64
make_data "$T/small.bin" 4096
rec_copy "$T/small.bin" /tmp/small.bin
compare "flashcp start (4 KiB NOR)" 40 /usr/bin/update flashcp /tmp/small.bin "$NOR_DEV" \
	-- /usr/lib/mtd-utils/flashcp -v /tmp/small.bin "$NOR_DEV"
expect_flash "$NOR_DEV" "$T/small.bin"
compare "flash_eraseall start (64 KiB NOR)" 40 /usr/bin/update flash_eraseall "$NOR_DEV" \
	-- /usr/lib/mtd-utils/flash_erase "$NOR_DEV" 0 0
expect_erased "$NOR_DEV"

REGION=$((16 << 20))
make_data "$T/region.bin" "$REGION"
rec_copy "$T/region.bin" /tmp/region.bin

step "NAND, 16 MiB partition"
NAND_PARTS="bench:0x0:0x1000000" nand_flash
compare "flashcp NAND 16 MiB" 1 /usr/bin/update flashcp /tmp/region.bin /dev/mtd1 \
	-- /usr/lib/mtd-utils/flashcp -v /tmp/region.bin /dev/mtd1
compare "flash_eraseall NAND 16 MiB" 10 /usr/bin/update flash_eraseall /dev/mtd1 \
	-- /usr/lib/mtd-utils/flash_erase /dev/mtd1 0 0
rec_run /usr/bin/update flashcp /tmp/region.bin /dev/mtd1 >/dev/null
expect_flash /dev/mtd1 "$T/region.bin"

step "NOR, 16 MiB device"
nor_flash 16384
compare "flashcp NOR 16 MiB" 1 /usr/bin/update flashcp /tmp/region.bin "$NOR_DEV" \
	-- /usr/lib/mtd-utils/flashcp -v /tmp/region.bin "$NOR_DEV"
compare "flash_eraseall NOR 16 MiB" 10 /usr/bin/update flash_eraseall "$NOR_DEV" \
	-- /usr/lib/mtd-utils/flash_erase "$NOR_DEV" 0 0
rec_run /usr/bin/update flashcp /tmp/region.bin "$NOR_DEV" >/dev/null
expect_flash "$NOR_DEV" "$T/region.bin"
