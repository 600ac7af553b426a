# Benchmark: a 64 MiB package downloaded by the updater ("-mycloud URL all
# -check") over loopback HTTP and HTTPS, against curl(1) fetching the same
# file from the same server into the same tmpfs. Both figures are the
# transfer's own, without the start of either process: the updater's log
# line "download: BYTES bytes in CHUNKS chunks, ATTEMPTS attempts, MS ms",
# and curl's time_total. Every chunk the updater writes is followed by the
# 1 ms pause it must make, so the ratio is MS / (curl + CHUNKS x 1 ms).
# $PAIRS_ROUNDS rounds in turns. Beside it, what CHUNKS plain 1 ms sleeps
# cost on this machine (sim_pause): the system's sleep overshoots, which
# the updater's pauses make up for.
#
# The recorder's trust store is a common one: the system's CA bundle (of
# the machine that runs the benchmark, staged by run.sh) with the run's CA
# at its end; curl is given the same file.
#
# Then a whole update over HTTPS ("-mycloud URL all -wait", the package
# written to board 7's NAND) under the memory shim: the update process's
# peak resident size and its peak of live heap blocks, with the call
# chains that held the most of it at that moment (in this scenario's log).
. "$SHARE/data/paired.sh"
[ -f "$REC/usr/bin/libsim_memshim.so" ] || setup_fail "libsim_memshim.so was not built"
[ -x "$REC/usr/bin/sim_pause" ] || setup_fail "sim_pause was not built"
bench_package 64
SIZE=$(size_of "$T/Program.bin")
check "the package has 64 MiB" [ "$SIZE" = $((64 << 20)) ]
serve "$T/Program.bin" bench/Program.bin
CA=$REC/etc/ssl/certs/ca-certificates.crt
if [ -f "$SHARE/data/ca-certificates.crt" ]; then
	cat "$SHARE/data/ca-certificates.crt" "$SHARE/tls/ca.crt" >"$CA"
fi
echo "the recorder's trust store: $(grep -c 'BEGIN CERTIFICATE' "$CA") certificates"
# a check run plans the writes too, on the board's partitions
nand_flash

# run_curl URL: curl's transfer time in ms (sets CURL_MS; 0 when it failed)
run_curl() {
	local s
	rm -f "$REC/tmp/curl.bin"
	s=$(curl -s --cacert "$CA" -w '%{time_total}' -o "$REC/tmp/curl.bin" "$1") || s=0
	CURL_MS=$(awk -v s="$s" 'BEGIN { printf "%d\n", s * 1000 + 0.5 }')
	check "curl got the file over $1" [ "$(size_of "$REC/tmp/curl.bin")" = "$SIZE" ] || CURL_MS=0
	rm -f "$REC/tmp/curl.bin"
}

# run_update URL: one check run (sets UPDATE_MS, PAUSE_MS and CHUNKS from its
# download line; UPDATE_MS 0 when it failed)
run_update() {
	local line
	rm -f "$REC/tmp/Program.bin" "$REC/var/log/update.log"
	rec_run -t 300 /usr/bin/update -mycloud "$1" all -check >/dev/null
	expect_status 0
	line=$(grep -F "download: $SIZE bytes in " "$REC/var/log/update.log" | tail -n 1)
	check "the updater downloaded the whole package over $1" [ -n "$line" ]
	set -- $(echo "$line" | sed -n 's/.*bytes in \([0-9]*\) chunks, .* attempts, \([0-9]*\) ms (\([0-9]*\) ms pausing)$/\2 \1 \3/p')
	UPDATE_MS=${1:-0} CHUNKS=${2:-0} PAUSE_MS=${3:-0}
}

for proto in http https; do
	url=$proto://127.0.0.1/bench/Program.bin
	pairs_begin download
	: >"$T/pauses"
	while pairs_next; do
		step "$proto round $ROUND: the updater, then curl"
		run_update "$url"
		run_curl "$url"
		[ "$UPDATE_MS" -gt 0 ] && [ "$CURL_MS" -gt 0 ] && pairs_add download "$UPDATE_MS" $((CURL_MS + CHUNKS))
		echo "$PAUSE_MS $CHUNKS" >>"$T/pauses"
	done
	check "every $proto round was timed" [ "$(pairs_count download)" = "$PAIRS_ROUNDS" ]
	pairs_report download "download 64 MiB, $proto" update "curl+chunks" 1000 " s"
	chunks=$(tail -n 1 "$T/pauses" | cut -d' ' -f2)
	rec_run /usr/bin/sim_pause "$chunks" 1000 >/dev/null
	awk -v p="$proto" -v z="$(cat "$OUT/stdout")" '{ n++; s += $1; c = $2 } END {
		printf "bench %-30s %d chunks, the updater paused %.2f s a round on average; %d plain 1 ms sleeps: %.2f s\n",
			"download 64 MiB, " p " pauses", c, s / n / 1000, c, z / 1000 }' "$T/pauses" |
		tee -a "$SHARE/results/bench.txt"
done

step "peak memory of a whole update over HTTPS"
rm -f "$REC/tmp/Program.bin" "$REC/tmp/download_stat.log"
# started as its RAM copy, the updater goes on in the same process instead
# of executing that copy, so the shim sees the process that downloads
rec_copy "$REC/usr/bin/update" /tmp/memupdate
rec_run -t 600 /bin/sh -c 'LD_PRELOAD=/usr/bin/libsim_memshim.so MEMSHIM_OUT=/tmp/mem-download.txt MEMSHIM_SITES=25 /tmp/memupdate -mycloud https://127.0.0.1/bench/Program.bin all -wait >/dev/null 2>&1' >/dev/null
expect_status 0
expect_subimage /dev/mtd4 "$T/Program.bin" 3
expect_subimage /dev/mtd5 "$T/Program.bin" 4
expect_subimage /dev/mtd6 "$T/Program.bin" 5
check "the memory shim reported the run" [ -s "$REC/tmp/mem-download.txt" ]
echo "where the heap was at its peak (bytes, blocks, call chain):"
grep '^site ' "$REC/tmp/mem-download.txt" | cut -c1-400
awk 'NR == 1 { printf "bench %-30s VmHWM %.2f MiB  heap peak %.0f KiB, %.0f KiB at exit, %d allocations\n",
	"whole update 64 MiB, https", $2 / 1024, $6 / 1024, $8 / 1024, $10 }' "$REC/tmp/mem-download.txt" |
	tee -a "$SHARE/results/bench.txt"
