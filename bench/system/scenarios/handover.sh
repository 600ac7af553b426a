# Benchmark: what running from RAM and handing over cost.
# - RAM copy: the time from the start of "update -tftp 127.0.0.1 all -check
#   -wait" to the worker's first step (it stops the recorder's application:
#   the moment process 1 sees the daemon end), started as /usr/bin/update (it
#   copies itself to /tmp/memupdate and re-executes) and started as
#   /tmp/memupdate (already in RAM, no copy). Ratio with / without.
# - Hand-over: a whole "update -local DIR all -wait" of a 16 MiB package that
#   carries this updater as its "Update.bin" (the package's updater installs),
#   against the same package and request with "-loop" (this updater installs).
#   Ratio with / without.
# Five rounds in turns for the first, three for the second; the best time of
# each counts.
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
best_copy=999999 best_nocopy=999999
for round in 1 2 3 4 5; do
	t=$(first_step_ms /usr/bin/update -tftp 127.0.0.1 all -check -wait)
	echo "round $round: with the copy ${t:-?} ms"
	[ -n "$t" ] && [ "$t" -lt "$best_copy" ] && best_copy=$t
	cp "$REC/usr/bin/update" "$REC/tmp/memupdate"
	t=$(first_step_ms /tmp/memupdate -tftp 127.0.0.1 all -check -wait)
	echo "round $round: already in RAM ${t:-?} ms"
	[ -n "$t" ] && [ "$t" -lt "$best_nocopy" ] && best_nocopy=$t
	rm -f "$REC/tmp/memupdate"
done
check "the start with the copy was timed" [ "$best_copy" -lt 999999 ]
check "the start from RAM was timed" [ "$best_nocopy" -lt 999999 ]
awk -v a="$best_copy" -v b="$best_nocopy" 'BEGIN {
	printf "bench %-28s with %6.3f s  without %6.3f s  ratio %.2f\n", "start to worker, RAM copy", a / 1000, b / 1000, (b > 0 ? a / b : 0) }' |
	tee -a "$SHARE/results/bench.txt"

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
best_with=999999 best_without=999999
for round in 1 2 3; do
	t=$(update_cs)
	echo "round $round: handed over ${t} cs"
	[ "$t" -lt "$best_with" ] && best_with=$t
	t=$(update_cs -loop)
	echo "round $round: installed by this updater ${t} cs"
	[ "$t" -lt "$best_without" ] && best_without=$t
	check "round $round: only the hand-over's run was the package's updater's" [ "$(marked_count)" = "$round" ]
done
expect_subimage /dev/mtd4 "$T/Program.bin" 3
expect_subimage /dev/mtd5 "$T/Program.bin" 4
expect_subimage /dev/mtd6 "$T/Program.bin" 5
awk -v a="$best_with" -v b="$best_without" 'BEGIN {
	printf "bench %-28s with %6.2f s  without %6.2f s  ratio %.2f\n", "whole update 16 MiB, hand-over", a / 100, b / 100, (b > 0 ? a / b : 0) }' |
	tee -a "$SHARE/results/bench.txt"
