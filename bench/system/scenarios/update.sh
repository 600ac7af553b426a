# Benchmark: a whole update ("update -local DIR all -wait") of a 64 MiB
# package, most of it the program sub-image, against the sum of its parts
# done with standard tools in the same recorder: reading the package once,
# zlib's crc32 over it (sim_crc32), and for kernel, program and web
# mtd-utils' flash_erase and nandwrite, fed the sub-image as the recorder's
# nandwrite is. Two rounds in turns, the best time of each counts; the ratio
# is update / parts (above 1: the updater takes longer). Then one more update
# under the memory shim: the update process's peak resident size (VmHWM) and
# its peak of live heap blocks, beside those of "update -v".
[ -x "$REC/usr/bin/sim_crc32" ] && [ -f "$REC/usr/bin/libsim_memshim.so" ] ||
	setup_fail "sim_crc32 and libsim_memshim.so were not built (zlib missing?)"
PKG=/tmp/bench/Program.bin
bench_package 64
check "the package has 64 MiB" [ "$(size_of "$T/Program.bin")" = $((64 << 20)) ]
rec_copy "$T/Program.bin" "$PKG"
nand_flash

# the peer's partition writes: device, offset and length of each sub-image
writes=""
for c in 3:/dev/mtd4 4:/dev/mtd5 5:/dev/mtd6; do
	i=${c%%:*} dev=${c#*:}
	writes="$writes /usr/lib/mtd-utils/flash_erase -q $dev 0 0 &&
		tail -c +$(($(subimage_field "$T/Program.bin" "$i" offset) + 1)) $PKG |
		head -c $(subimage_field "$T/Program.bin" "$i" length) | /usr/lib/mtd-utils/nandwrite -p -q $dev - || s=1;"
done

# centiseconds from the stamps of /proc/uptime
UP='$(cut -d" " -f1 /proc/uptime)'
run_update() {
	rec_sh "t0=$UP; /usr/bin/update -local /tmp/bench all -wait >/tmp/update.out 2>&1; s=\$?; echo \"\$s $UP \$t0\"" >&2
	awk '{ printf "%d %d\n", $1, ($2 - $3) * 100 + 0.5 }' "$OUT/stdout"
}
run_parts() {
	rec_sh "s=0; t0=$UP; cat $PKG >/dev/null || s=1; t1=$UP; /usr/bin/sim_crc32 $PKG >/dev/null || s=1; t2=$UP;
		$writes t3=$UP; echo \"\$s \$t0 \$t1 \$t2 \$t3\"" >&2
	awk '{ printf "%d %d %d %d\n", $1, ($3 - $2) * 100 + 0.5, ($4 - $3) * 100 + 0.5, ($5 - $4) * 100 + 0.5 }' "$OUT/stdout"
}

best_update=999999 best_parts=999999
for round in 1 2; do
	step "round $round: the parts, then the update"
	set -- $(run_parts)
	check "the parts ran" [ "$1" = 0 ]
	if [ $(($2 + $3 + $4)) -lt "$best_parts" ]; then
		best_parts=$(($2 + $3 + $4)) read_cs=$2 crc_cs=$3 write_cs=$4
	fi
	set -- $(run_update)
	check "the update ran" [ "$1" = 0 ]
	[ "$2" -lt "$best_update" ] && best_update=$2
done
expect_subimage /dev/mtd4 "$T/Program.bin" 3
expect_subimage /dev/mtd5 "$T/Program.bin" 4
expect_subimage /dev/mtd6 "$T/Program.bin" 5

# With a key built in (the test updater sim_update_signed), against the same
# update without one: what checking the signature adds to a whole update.
best_keyed=999999
if [ -x "$REC/usr/bin/sim_update_signed" ] && [ -f "$SHARE/data/package.pem" ]; then
	fwpkg sign --key "$SHARE/data/package.pem" "$T/Program.bin" >/dev/null || setup_fail "fwpkg sign"
	rec_copy "$T/Program.bin.sig" "$PKG.sig"
	for round in 1 2; do
		step "round $round: the update with a key"
		rec_sh "t0=$UP; /usr/bin/sim_update_signed -local /tmp/bench all -wait >/tmp/update.out 2>&1; s=\$?; echo \"\$s $UP \$t0\"" >&2
		set -- $(awk '{ printf "%d %d\n", $1, ($2 - $3) * 100 + 0.5 }' "$OUT/stdout")
		check "the update with a key ran" [ "$1" = 0 ]
		[ "$2" -lt "$best_keyed" ] && best_keyed=$2
	done
	awk -v k="$best_keyed" -v u="$best_update" 'BEGIN {
		printf "bench %-28s with a key %6.2f s  without %6.2f s  ratio %.2f\n", "whole update, signed", k / 100, u / 100,
			(u > 0 ? k / u : 0) }' | tee -a "$SHARE/results/bench.txt"
fi

# The run from the RAM copy itself: the shim's environment does not survive
# the copy's re-execution, so the first process would never report.
step "peak memory"
rec_sh 'cp /usr/bin/update /tmp/memupdate &&
	LD_PRELOAD=/usr/bin/libsim_memshim.so MEMSHIM_OUT=/tmp/mem-update.txt /tmp/memupdate -local /tmp/bench all -wait >/dev/null 2>&1 &&
	LD_PRELOAD=/usr/bin/libsim_memshim.so MEMSHIM_OUT=/tmp/mem-version.txt /usr/bin/update -v >/dev/null'
expect_status 0
cat "$REC/tmp/mem-update.txt" "$REC/tmp/mem-version.txt"
check "the memory shim reported both runs" eval '[ -s "$REC/tmp/mem-update.txt" ] && [ -s "$REC/tmp/mem-version.txt" ]'

awk -v u="$best_update" -v p="$best_parts" -v r="$read_cs" -v c="$crc_cs" -v w="$write_cs" 'BEGIN {
	printf "bench %-28s update %6.2f s  parts %6.2f s (read %.2f, crc32 %.2f, erase+write %.2f)  ratio %.2f\n",
		"whole update 64 MiB, local", u / 100, p / 100, r / 100, c / 100, w / 100, (p > 0 ? u / p : 0) }' |
	tee -a "$SHARE/results/bench.txt"
awk 'NR == 1 { hwm = $2; heap = $6; end = $8; n = $10 } NR == 2 { vhwm = $2; vheap = $6 } END {
	printf "bench %-28s VmHWM %.2f MiB (update -v %.2f MiB)  heap peak %.0f KiB (update -v %.0f KiB), %.0f KiB at exit, %d allocations\n",
		"update peak memory", hwm / 1024, vhwm / 1024, heap / 1024, vheap / 1024, end / 1024, n }' \
	"$REC/tmp/mem-update.txt" "$REC/tmp/mem-version.txt" | tee -a "$SHARE/results/bench.txt"
