# Benchmark: a whole update ("update -local DIR all -wait") of packages of
# 8, 32 and 64 MiB, most of each the program sub-image, against the sum of
# its parts done with standard tools in the same recorder: zlib's crc32
# over the package (sim_crc32; without a key the update reads the whole
# package once, for its checksum, besides the writes), and for kernel, program
# and web mtd-utils' flash_erase, then the recorder's nandwrite with the
# arguments the update gave it. The update must also make the pauses it is
# specified to make: for a local update one, 1 s after stopping the
# recorder's application. It must also run the shell commands it is
# specified to run (the probes of the board and of the kernel command line
# before each write, stopping the application, the kills of the flash
# garbage collectors, the record line, the clean-up): they are caught once,
# from the update itself, by a /bin/sh that notes each "sh -c" line, and
# the parts run the same lines, each through "sh -c" as the updater does.
# So the ratio is update / (parts + pauses), printed also without the
# commands on the peer's side, and the split of the update's time: the
# specified pauses, the specified commands, the work (what the rest of the
# parts took) and the rest (what the updater adds). Each round runs the
# parts, then the update ($PAIRS_ROUNDS rounds).
#
# Then the same 64 MiB update by an updater with a key built in
# (sim_update_signed, the package signed) against the one without, in turns;
# and one more update under the memory shim: the update process's peak
# resident size (VmHWM) and its peak of live heap blocks, beside those of
# "update -v" (its VmHWM as the kernel counts it, without the shim).
. "$SHARE/data/paired.sh"
[ -x "$REC/usr/bin/sim_crc32" ] && [ -f "$REC/usr/bin/libsim_memshim.so" ] ||
	setup_fail "sim_crc32 and libsim_memshim.so were not built (zlib missing?)"
[ -x "$REC/usr/bin/sim_runs" ] || setup_fail "sim_runs is not installed in the recorder"
PKG=/tmp/bench/Program.bin
# the pauses a local update is specified to make, in centiseconds
PAUSES_CS=100
nand_flash

# centiseconds from the stamps of /proc/uptime
UP='$(cut -d" " -f1 /proc/uptime)'
# run_update [UPDATER]: "STATUS CENTISECONDS" of one whole update
run_update() {
	rec_run -t 600 /bin/sh -c "t0=$UP; ${1:-/usr/bin/update} -local /tmp/bench all -wait >/tmp/update.out 2>&1; s=\$?; echo \"\$s $UP \$t0\"" >&2
	awk '{ printf "%d %d\n", $1, ($2 - $3) * 100 + 0.5 }' "$OUT/stdout"
}
# run_parts: "STATUS CRC COMMANDS WRITE" (centiseconds) of the parts
run_parts() {
	rec_run -t 600 /bin/sh -c "s=0; t0=$UP; /usr/bin/sim_crc32 $PKG >/dev/null || s=1; t1=$UP;
		while IFS= read -r c; do /bin/sh -c \"\$c\" </dev/null >/dev/null 2>&1; done <$COMMANDS; t2=$UP;
		$writes t3=$UP; echo \"\$s \$t0 \$t1 \$t2 \$t3\"" >&2
	awk '{ printf "%d %d %d %d\n", $1, ($3 - $2) * 100 + 0.5, ($4 - $3) * 100 + 0.5, ($5 - $4) * 100 + 0.5 }' "$OUT/stdout"
}

# catch_commands: the "sh -c" lines of one whole update, into $COMMANDS (in
# the recorder), through a /bin/sh that notes each line and runs it; the
# recorder's tools note their calls in /sim/tools.log
COMMANDS=/tmp/bench/commands
catch_commands() {
	local sh=$REC/bin/sh
	rm -f "$T/sh.saved" && cp -P "$sh" "$T/sh.saved" && rm -f "$sh" "$REC$COMMANDS" "$REC/sim/tools.log" ||
		setup_fail "cannot set aside /bin/sh"
	printf '#!/bin/busybox.real sh\n[ "$1" != -c ] || printf "%%s\\n" "$2" >>%s\nexec /bin/busybox.real sh "$@"\n' \
		"$COMMANDS" >"$sh" && chmod 755 "$sh" || setup_fail "cannot write the noting /bin/sh"
	rec_run -t 600 /usr/bin/update -local /tmp/bench all -wait >/dev/null
	rm -f "$sh" && cp -P "$T/sh.saved" "$sh" || setup_fail "cannot put /bin/sh back"
	expect_status 0
	check "the update's shell commands were caught ($(wc -l <"$REC$COMMANDS") of them)" [ -s "$REC$COMMANDS" ]
	sed 's/^/   sh -c: /' "$REC$COMMANDS"
}

# whole_package MIB: $T/Program.bin of MIB MiB: a kernel and a web image of
# a quarter of it each, at most 4 MiB, and the program the rest
whole_package() {
	local part=$(($1 / 4 < 4 ? $1 / 4 : 4))
	make_data "$T/kernel.img" $((part << 20))
	make_data "$T/program.img" $(((($1 - 2 * part) << 20) - 4096))
	make_data "$T/web.img" $((part << 20))
	make_package "$T/Program.bin" "image 3 kernel.img uImage
image 4 program.img program.img
image 5 web.img activex.img"
	rm -f "$T"/*.img
}

for mib in 8 32 64; do
	whole_package "$mib"
	check "the package has $mib MiB" [ "$(size_of "$T/Program.bin")" = $((mib << 20)) ]
	rec_copy "$T/Program.bin" "$PKG"
	step "$mib MiB: the update's shell commands and partition writes"
	catch_commands
	# the peer's partition writes: mtd-utils' flash_erase, then the
	# recorder's nandwrite with the update's own arguments
	writes=""
	while read -r tool args; do
		[ "$tool" = nandwrite ] || continue
		# shellcheck disable=SC2086
		set -- $args
		writes="$writes /usr/lib/mtd-utils/flash_erase -q $2 0 0 && /usr/sbin/nandwrite $args || s=1;"
	done <"$REC/sim/tools.log"
	check "the update wrote three partitions with nandwrite" [ "$(grep -c '^nandwrite ' "$REC/sim/tools.log")" = 3 ]
	pairs_begin whole
	pairs_begin bare
	: >"$T/split"
	while pairs_next; do
		step "$mib MiB round $ROUND: the parts, then the update"
		set -- $(run_parts)
		check "the parts ran" [ "$1" = 0 ]
		parts=$(($2 + $3 + $4)) commands=$3
		set -- $(run_update)
		check "the update ran" [ "$1" = 0 ]
		pairs_add whole "$2" $((parts + PAUSES_CS))
		pairs_add bare "$2" $((parts - commands + PAUSES_CS))
		echo "$2 $parts $commands" >>"$T/split"
	done
	expect_subimage /dev/mtd4 "$T/Program.bin" 3
	expect_subimage /dev/mtd5 "$T/Program.bin" 4
	expect_subimage /dev/mtd6 "$T/Program.bin" 5
	pairs_report whole "whole update $mib MiB, local" update "parts+pauses" 100 " s"
	pairs_report bare "whole update $mib MiB, no commands" update "parts+pauses" 100 " s"
	# the split: each share's median over the rounds (the rest of a round is
	# its update less its parts and the pauses), so the shares need not add up
	awk -v label="whole update $mib MiB, split" -v pauses="$PAUSES_CS" "$PAIRS_AWK"'
		function med(v, n) { sort(v, n); return median(v, n) }
		{ n++; u[n] = $1; c[n] = $3; w[n] = $2 - $3; r[n] = $1 - $2 - pauses }
		END {
			printf "bench %-30s update %.2f s: specified pauses %.2f s, specified commands %.2f s, work %.2f s, the rest %.2f s (medians of %d rounds)\n",
				label, med(u, n) / 100, pauses / 100, med(c, n) / 100, med(w, n) / 100, med(r, n) / 100, n
		}' "$T/split" | tee -a "$SHARE/results/bench.txt"
done

# With a key built in (the test updater sim_update_signed), against the same
# update without one, in turns: what checking the signature adds.
if [ -x "$REC/usr/bin/sim_update_signed" ] && [ -f "$SHARE/data/package.pem" ]; then
	fwpkg sign --key "$SHARE/data/package.pem" "$T/Program.bin" >/dev/null || setup_fail "fwpkg sign"
	rec_copy "$T/Program.bin.sig" "$PKG.sig"
	pairs_begin signed
	while pairs_next; do
		step "round $ROUND: the update with a key, then without"
		set -- $(run_update /usr/bin/sim_update_signed)
		check "the update with a key ran" [ "$1" = 0 ]
		keyed=$2
		set -- $(run_update)
		check "the update without a key ran" [ "$1" = 0 ]
		pairs_add signed "$keyed" "$2"
	done
	pairs_report signed "whole update 64 MiB, signed" "with a key" without 100 " s"
fi

# The run from the RAM copy itself: the shim's environment does not survive
# the copy's re-execution, so the first process would never report.
step "peak memory"
rec_sh 'cp /usr/bin/update /tmp/memupdate &&
	LD_PRELOAD=/usr/bin/libsim_memshim.so MEMSHIM_OUT=/tmp/mem-update.txt MEMSHIM_SITES=10 /tmp/memupdate -local /tmp/bench all -wait >/dev/null 2>&1 &&
	LD_PRELOAD=/usr/bin/libsim_memshim.so MEMSHIM_OUT=/tmp/mem-version.txt /usr/bin/update -v >/dev/null'
expect_status 0
check "the memory shim reported both runs" eval '[ -s "$REC/tmp/mem-update.txt" ] && [ -s "$REC/tmp/mem-version.txt" ]'
echo "where the heap was at its peak (bytes, blocks, call chain):"
grep '^site ' "$REC/tmp/mem-update.txt" | cut -c1-400
rec_run /usr/bin/sim_runs 5 /usr/bin/update -v >/dev/null
expect_status 0
version_hwm=$(cut -d' ' -f2 "$OUT/stdout")
awk -v vhwm="$version_hwm" 'NR == 1 { hwm = $2; heap = $6; end = $8; n = $10 } NR == 2 { vheap = $6 } END {
	printf "bench %-30s VmHWM %.2f MiB (update -v %.2f MiB)  heap peak %.0f KiB (update -v %.0f KiB), %.0f KiB at exit, %d allocations\n",
		"whole update 64 MiB, memory", hwm / 1024, vhwm / 1024, heap / 1024, vheap / 1024, end / 1024, n }' \
	"$REC/tmp/mem-update.txt" "$REC/tmp/mem-version.txt" | tee -a "$SHARE/results/bench.txt"
