# Benchmark: a 64 MiB package downloaded by the updater ("-mycloud URL all
# -check") over loopback HTTP and HTTPS, against curl(1) fetching the same
# file from the same server into the same tmpfs. The updater's own figure is
# its log line "download: BYTES bytes in CHUNKS chunks, ATTEMPTS attempts, MS
# ms"; every chunk it writes is followed by the 1 ms pause it must make, so
# the goal is MS <= 1.1 * (curl + CHUNKS * 1 ms). Two rounds in turns, the
# best time of each counts. Beside it, what CHUNKS plain 1 ms sleeps cost on
# this machine (sim_pause): the system's sleep overshoots, which the
# updater's pauses make up for. Then one more check run under the memory
# shim: the update process's peak of live heap blocks.
[ -f "$REC/usr/bin/libsim_memshim.so" ] || setup_fail "libsim_memshim.so was not built"
[ -x "$REC/usr/bin/sim_pause" ] || setup_fail "sim_pause was not built"
bench_package 64
SIZE=$(size_of "$T/Program.bin")
check "the package has 64 MiB" [ "$SIZE" = $((64 << 20)) ]
serve "$T/Program.bin" bench/Program.bin
rm -f "$T/Program.bin"
CA=$REC/etc/ssl/certs/ca-certificates.crt
# a check run plans the writes too, on the board's partitions
nand_flash

# centiseconds of /proc/uptime
now_cs() { awk '{ printf "%d\n", $1 * 100 + 0.5 }' /proc/uptime; }

# run_curl URL: curl's time in ms (sets CURL_MS; 0 when it failed)
run_curl() {
	local t0 t1
	rm -f "$REC/tmp/curl.bin"
	t0=$(now_cs)
	curl -s --cacert "$CA" -o "$REC/tmp/curl.bin" "$1"
	t1=$(now_cs)
	CURL_MS=$(((t1 - t0) * 10))
	check "curl got the file over $1" [ "$(size_of "$REC/tmp/curl.bin")" = "$SIZE" ] || CURL_MS=0
	rm -f "$REC/tmp/curl.bin"
}

# run_update URL: one check run (sets UPDATE_MS, PAUSE_MS and CHUNKS from its
# download line, WHOLE_MS for the whole run; UPDATE_MS 0 when it failed)
run_update() {
	local t0 t1 line
	rm -f "$REC/tmp/Program.bin" "$REC/var/log/update.log"
	t0=$(now_cs)
	rec_run -t 300 /usr/bin/update -mycloud "$1" all -check
	t1=$(now_cs)
	WHOLE_MS=$(((t1 - t0) * 10))
	expect_status 0
	line=$(grep -F "download: $SIZE bytes in " "$REC/var/log/update.log" | tail -n 1)
	check "the updater downloaded the whole package over $1" [ -n "$line" ]
	set -- $(echo "$line" | sed -n 's/.*bytes in \([0-9]*\) chunks, .* attempts, \([0-9]*\) ms (\([0-9]*\) ms pausing)$/\2 \1 \3/p')
	UPDATE_MS=${1:-0} CHUNKS=${2:-0} PAUSE_MS=${3:-0}
}

for proto in http https; do
	url=$proto://127.0.0.1/bench/Program.bin
	best_curl=999999999 best_update=999999999
	for round in 1 2; do
		step "$proto round $round: curl, then the updater"
		run_curl "$url"
		[ "$CURL_MS" -gt 0 ] && [ "$CURL_MS" -lt "$best_curl" ] && best_curl=$CURL_MS
		run_update "$url"
		if [ "$UPDATE_MS" -gt 0 ] && [ "$UPDATE_MS" -lt "$best_update" ]; then
			best_update=$UPDATE_MS chunks=$CHUNKS whole=$WHOLE_MS paused=$PAUSE_MS
		fi
	done
	rec_run /usr/bin/sim_pause "$chunks" 1000 >/dev/null
	sleeps=$(cat "$OUT/stdout")
	awk -v p="$proto" -v u="$best_update" -v c="$best_curl" -v n="$chunks" -v w="$whole" -v z="$sleeps" -v q="$paused" 'BEGIN {
		budget = c + n
		printf "bench %-28s update %6.2f s (%.2f s pausing; check run %.2f s)  curl %6.2f s  chunks %d (%d plain 1 ms sleeps: %.2f s)  update / (curl + chunks x 1 ms) %.2f\n",
			"download 64 MiB, " p, u / 1000, q / 1000, w / 1000, c / 1000, n, n, z / 1000, (budget > 0 ? u / budget : 0) }' |
		tee -a "$SHARE/results/bench.txt"
done

step "peak memory of a check run with a download"
rm -f "$REC/tmp/Program.bin"
# started as its RAM copy, the updater goes on in the same process instead
# of executing that copy, so the shim sees the process that downloads
rec_copy "$REC/usr/bin/update" /tmp/memupdate
rec_sh 'LD_PRELOAD=/usr/bin/libsim_memshim.so MEMSHIM_OUT=/tmp/mem-download.txt /tmp/memupdate -mycloud https://127.0.0.1/bench/Program.bin all -check >/dev/null 2>&1'
expect_status 0
check "the memory shim reported the run" [ -s "$REC/tmp/mem-download.txt" ]
awk '{ printf "bench %-28s VmHWM %.2f MiB  heap peak %.0f KiB, %.0f KiB at exit, %d allocations\n",
	"download 64 MiB, https, memory", $2 / 1024, $6 / 1024, $8 / 1024, $10 }' "$REC/tmp/mem-download.txt" |
	tee -a "$SHARE/results/bench.txt"
