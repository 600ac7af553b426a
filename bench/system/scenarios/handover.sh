# Benchmark: what running from RAM and handing over cost.
# - RAM copy: the time from the start of "update -tftp 127.0.0.1 all -check
#   -wait" to the worker's first step (it stops the recorder's application:
#   the moment process 1 sees the daemon end), started as /usr/bin/update (it
#   copies itself into its run's own directory in /tmp and re-executes) and
#   started as /tmp/memupdate (already in RAM, no copy). Ratio with / without.
# - Hand-over: a whole "update -local DIR all -wait" of a 16 MiB package that
#   carries this updater as its "Update.bin" (the package's updater installs),
#   against the same package and request with "-loop" (this updater installs).
#   Ratio with / without.
# $PAIRS_ROUNDS rounds in turns for each.
. "$SHARE/data/paired.sh"
[ -x "$REC/usr/bin/sim_update_marked" ] || setup_fail "sim_update_marked was not built"
nand_flash

step "RAM copy"
make_data "$T/small.img" 65536
make_package "$T/Program.bin" "image 4 small.img program.img"
serve "$T/Program.bin"
# ms from recinit's start to the daemon's end, and the run's status
first_step_ms() {
	rec_run "$@" >/dev/null
	awk '$1 == "exit" && $3 == "/usr/bin/daemon" { print $NF }' "$OUT/children"
	[ "$(cat "$OUT/status")" = "exit 0" ] || echo "bench: the check run failed" >&2
}
pairs_begin copy
while pairs_next; do
	a=$(first_step_ms /usr/bin/update -tftp 127.0.0.1 all -check -wait)
	echo "round $ROUND: with the copy ${a:-?} ms"
	cp "$REC/usr/bin/update" "$REC/tmp/memupdate"
	b=$(first_step_ms /tmp/memupdate -tftp 127.0.0.1 all -check -wait)
	echo "round $ROUND: already in RAM ${b:-?} ms"
	rm -f "$REC/tmp/memupdate"
	[ -n "$a" ] && [ -n "$b" ] && pairs_add copy "$a" "$b"
done
check "every start was timed" [ "$(pairs_count copy)" = "$PAIRS_ROUNDS" ]
pairs_report copy "start to worker, RAM copy" with without 1000 " s"

step "hand-over"
cp "$REC/usr/bin/sim_update_marked" "$T/updater.bin"
bench_package 16 "image 8 updater.bin Update.bin"
rec_copy "$T/Program.bin" /tmp/bench/Program.bin
UP='$(cut -d" " -f1 /proc/uptime)'
# centiseconds of one whole update in the recorder, and its status
update_cs() {
	rec_sh "t0=$UP; /usr/bin/update -local /tmp/bench all -wait $* >/tmp/update.out 2>&1; s=\$?; echo \"\$s $UP \$t0\"" >&2
	awk '{ if ($1 != 0) print "bench: the update failed" > "/dev/stderr"; printf "%d\n", ($2 - $3) * 100 + 0.5 }' "$OUT/stdout"
}
pairs_begin handover
while pairs_next; do
	a=$(update_cs)
	echo "round $ROUND: handed over ${a} cs"
	b=$(update_cs -loop)
	echo "round $ROUND: installed by this updater ${b} cs"
	pairs_add handover "$a" "$b"
	check "round $ROUND: only the hand-over's run was the package's updater's" [ "$(marked_count)" = "$ROUND" ]
done
expect_subimage /dev/mtd4 "$T/Program.bin" 3
expect_subimage /dev/mtd5 "$T/Program.bin" 4
expect_subimage /dev/mtd6 "$T/Program.bin" 5
pairs_report handover "whole update 16 MiB, hand-over" with without 100 " s"
