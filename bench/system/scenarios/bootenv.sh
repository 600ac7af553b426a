# Benchmark: re-sealing board 7's environment pair ("/dev/mtd2" and
# "/dev/mtd7", 128 KiB blocks on NAND) with the updater's re-seal (sim_reseal:
# both copies read, then one copy after the other erased, written and read
# back) against libubootenv's fw_setenv rewriting the same two copies one
# after the other (each a read, an erase and a write of its block). Ten in a
# row each, $PAIRS_ROUNDS rounds in turns; the ratio is re-seal / fw_setenv
# (below 1: the re-seal is faster). Both are timed inside the VM from
# /proc/uptime: the re-seal chrooted in the recorder, fw_setenv in the VM.
. "$SHARE/data/paired.sh"
[ -x "$REC/usr/bin/sim_reseal" ] || setup_fail "sim_reseal is not installed in the recorder"
command -v fw_setenv >/dev/null || setup_fail "fw_setenv (libubootenv-tool) is not installed in the VM"
REPEAT=10
nand_flash
env_pair
rec_run /usr/bin/sim_reseal 0x20000
expect_status 0
expect_env /dev/mtd2 0x20000 "$T/env-mtd2.txt"
expect_env /dev/mtd7 0x20000 "$T/env-mtd7.txt"
for n in mtd2 mtd7; do
	echo "/dev/$n 0x0 0x20000 0x20000" >"$T/fw-$n.cfg"
done
mkdir -p /var/lock

UP='$(cut -d" " -f1 /proc/uptime)'
# centiseconds of REPEAT re-seals, and of REPEAT rewrites of both copies by fw_setenv
ours() {
	rec_sh "s=0; t0=$UP; for i in \$(seq $REPEAT); do /usr/bin/sim_reseal 0x20000 || s=1; done; echo \"\$s \$t0 $UP\"" >&2
	awk '$1 != 0 { print "bench: sim_reseal failed" > "/dev/stderr" } { printf "%d\n", ($3 - $2) * 100 + 0.5 }' "$OUT/stdout"
}
theirs() {
	local s=0 t0 t1 i
	t0=$(cut -d" " -f1 /proc/uptime)
	for i in $(seq "$REPEAT"); do
		fw_setenv -c "$T/fw-mtd2.cfg" bench "$i" && fw_setenv -c "$T/fw-mtd7.cfg" bench "$i" || s=1
	done
	t1=$(cut -d" " -f1 /proc/uptime)
	[ "$s" = 0 ] || echo "bench: fw_setenv failed" >&2
	awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%d\n", (b - a) * 100 + 0.5 }'
}

pairs_begin reseal
while pairs_next; do
	step "round $ROUND"
	a=$(ours)
	pairs_add reseal "$a" "$(theirs)"
done
for n in mtd2 mtd7; do
	check "fw_printenv reads /dev/$n after both" eval "fw_printenv -c '$T/fw-$n.cfg' | grep -qx bench=$REPEAT"
done
pairs_report reseal "env pair re-seal 128 KiB" update fw_setenv $((REPEAT * 100)) " s"
