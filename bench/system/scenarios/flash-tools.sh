# Benchmark: the updater's flashcp and flash_eraseall against mtd-utils'
# flashcp and flash_erase, on the same 16 MiB device in the VM (NAND through
# nandsim, NOR through simnor). Both run chrooted in the recorder root, in
# turns, three rounds; the best time of each counts (erases: of ten in a row). Prints ratios
# updater / mtd-utils (below 1: the updater is faster). Each command is timed
# inside the recorder, without the start of its namespace.
REGION=$((16 << 20))
make_data "$T/region.bin" "$REGION"
cp "$T/region.bin" "$REC/tmp/region.bin"

# timed COMMAND...: centiseconds that REPEAT runs of COMMAND took in the recorder
timed() {
	rec_sh 't0=$(cut -d" " -f1 /proc/uptime); s=0; for i in $(seq '"$REPEAT"'); do
		'"$*"' >/dev/null 2>&1 || s=1; done
		t1=$(cut -d" " -f1 /proc/uptime); echo "$t0 $t1 $s"' >/dev/null
	awk '$3 != 0 { print "bench: command failed" > "/dev/stderr" }
		{ printf "%d\n", ($2 - $1) * 100 + 0.5 }' "$OUT/stdout"
}

# compare NAME DEVICE OURS... -- THEIRS...
compare() {
	local name=$1 dev=$2 ours= theirs= best_ours=999999 best_theirs=999999 round t
	shift 2
	while [ "$1" != -- ]; do ours="$ours $1"; shift; done
	shift
	theirs="$*"
	for round in 1 2 3; do
		# shellcheck disable=SC2086
		t=$(timed $ours); [ "$t" -lt "$best_ours" ] && best_ours=$t
		# shellcheck disable=SC2086
		t=$(timed $theirs); [ "$t" -lt "$best_theirs" ] && best_theirs=$t
	done
	awk -v n="$name" -v a="$best_ours" -v b="$best_theirs" -v r="$REPEAT" 'BEGIN {
		printf "bench %-28s update %6.3f s  mtd-utils %6.3f s  ratio %.2f\n", n, a / 100 / r, b / 100 / r, (b > 0 ? a / b : 0) }' |
		tee -a "$SHARE/results/bench.txt"
}

step "NAND, 16 MiB partition"
NAND_PARTS="bench:0x0:0x1000000" nand_flash
REPEAT=1 compare "flashcp NAND 16 MiB" /dev/mtd1 /usr/bin/update flashcp /tmp/region.bin /dev/mtd1 \
	-- /usr/lib/mtd-utils/flashcp /tmp/region.bin /dev/mtd1
REPEAT=10 compare "flash_eraseall NAND 16 MiB" /dev/mtd1 /usr/bin/update flash_eraseall /dev/mtd1 \
	-- /usr/lib/mtd-utils/flash_erase /dev/mtd1 0 0
rec_run /usr/bin/update flashcp /tmp/region.bin /dev/mtd1 >/dev/null
expect_flash /dev/mtd1 "$T/region.bin"

step "NOR, 16 MiB device"
nor_flash 16384
REPEAT=1 compare "flashcp NOR 16 MiB" "$NOR_DEV" /usr/bin/update flashcp /tmp/region.bin "$NOR_DEV" \
	-- /usr/lib/mtd-utils/flashcp /tmp/region.bin "$NOR_DEV"
REPEAT=10 compare "flash_eraseall NOR 16 MiB" "$NOR_DEV" /usr/bin/update flash_eraseall "$NOR_DEV" \
	-- /usr/lib/mtd-utils/flash_erase "$NOR_DEV" 0 0
rec_run /usr/bin/update flashcp /tmp/region.bin "$NOR_DEV" >/dev/null
expect_flash "$NOR_DEV" "$T/region.bin"
