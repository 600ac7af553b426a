# Benchmark: fetches over one link with 50 ms round trip and 1 % loss each
# way (netem on the server's link in the simulated recorder), a 4 MiB
# package. Each transfer of the updater (a check run; its own figure is the
# fetch's log line, "fetch: ... ms" by tftp and ftp, "download: ... ms" over
# HTTP) against its peer on the same link: busybox tftp -b 8192, busybox
# ftpget, curl (the updater's 1 ms pause after each chunk counted on the
# peer's side), five rounds (or PAIRS_ROUNDS) in turns, the sums compared.
# Then fleets of 10 and 50 recorders against as many peers, each side
# started at once, in paired rounds: the longest and the mean transfer of
# each side, and how many ended with the server's bytes.
nand_flash
net_up
net_link 50 1
net_package 4096
serve "$T/Program.bin"
PKG=$T/Program.bin
SIZE=$(size_of "$PKG")
URL=http://$NET_SERVER/Program.bin
net_recorder 1
BENCH=$SHARE/results/bench.txt
. "$SHARE/data/paired.sh"
ROUNDS=$PAIRS_ROUNDS

# real_ms FILE: the milliseconds of the shell's "time" report in FILE (0: none)
real_ms() {
	awk '$1 == "real" { m = $2; s = $3; sub(/m$/, "", m); sub(/s$/, "", s); t = (m * 60 + s) * 1000 }
		END { printf "%d\n", t }' "$1" 2>/dev/null
}

# fetch_ms LOG: the updater's own time of its fetch, from its log line
fetch_ms() {
	sed -n -e 's/.*fetch: [0-9]* bytes of Program.bin in [0-9]* attempts, \([0-9]*\) ms$/\1/p' \
		-e 's/.*download: [0-9]* bytes in [0-9]* chunks, [0-9]* attempts, \([0-9]*\) ms (.*/\1/p' "$1" 2>/dev/null |
		tail -n 1
}

# chunks_of LOG: the chunks of the updater's HTTP download (0 for the clients)
chunks_of() {
	local c
	c=$(sed -n 's/.*download: [0-9]* bytes in \([0-9]*\) chunks, .*/\1/p' "$1" 2>/dev/null | tail -n 1)
	echo "${c:-0}"
}

# peer_run COMMAND: COMMAND in the recorder's shell (namespace rec1), into
# /tmp/peer.bin, timed by the shell (sets PEER_MS; 0 when it failed)
peer_run() {
	rec_reset
	rec_run -n rec1 -t 600 /bin/sh -c "cd /tmp && time $1"
	PEER_MS=$(real_ms "$OUT/stderr")
	cmp -s "$PKG" "$REC/tmp/peer.bin" || PEER_MS=0
	check "the peer got the package ($PEER_MS ms)" [ "${PEER_MS:-0}" -gt 0 ]
}

# curl_get I FILE: curl in the VM's root, in the namespace recI; prints its time in ms
curl_get() {
	ip netns exec "rec$1" /usr/bin/curl -s -o "$2" -w '%{time_total}\n' "$URL" | awk '{ printf "%d\n", $1 * 1000 }'
}

# curl_run: curl into /run/curl.bin (sets PEER_MS)
curl_run() {
	rm -f /run/curl.bin
	PEER_MS=$(curl_get 1 /run/curl.bin)
	cmp -s "$PKG" /run/curl.bin || PEER_MS=0
	check "curl got the package ($PEER_MS ms)" [ "${PEER_MS:-0}" -gt 0 ]
}

# update_run WAY...: a check run (sets UPDATE_MS from the fetch's log line, CHUNKS)
update_run() {
	rec_reset
	rec_run -n rec1 -t 600 /usr/bin/update "$@" all -check -wait
	expect_status 0
	UPDATE_MS=$(fetch_ms "$REC/var/log/update.log")
	CHUNKS=$(chunks_of "$REC/var/log/update.log")
	cmp -s "$PKG" "$REC/tmp/Program.bin" || UPDATE_MS=0
	check "the updater got the package (${UPDATE_MS:-0} ms)" [ "${UPDATE_MS:-0}" -gt 0 ]
}

# one_way NAME PEER-COMMAND WAY...: ROUNDS rounds of the peer, then the updater
one_way() {
	local name=$1 peer=$2 r=1 p=0 u=0 c=0 pt= ut=
	shift 2
	while [ "$r" -le "$ROUNDS" ]; do
		step "$name round $r: the peer, then the updater"
		if [ "$peer" = curl ]; then curl_run; else peer_run "$peer"; fi
		update_run "$@"
		p=$((p + PEER_MS)) u=$((u + UPDATE_MS)) c=$((c + ${CHUNKS:-0}))
		pt="$pt $((PEER_MS / 100))" ut="$ut $((UPDATE_MS / 100))"
		r=$((r + 1))
	done
	awk -v n="$name" -v p="$p" -v u="$u" -v c="$c" -v pt="$pt" -v ut="$ut" 'BEGIN {
		budget = p + c
		printf "bench %-34s update %7.1f s  peer %7.1f s%s  update / peer %.2f  (tenths of s, peer:%s, update:%s)\n",
			n, u / 1000, p / 1000, (c > 0 ? sprintf(" + %d x 1 ms", c) : ""), (budget > 0 ? u / budget : 0), pt, ut }' |
		tee -a "$BENCH"
}

one_way "tftp 4 MiB, 50 ms, 1 %" "tftp -g -r Program.bin -l peer.bin -b 8192 $NET_SERVER" -tftp "$NET_SERVER"
one_way "ftp 4 MiB, 50 ms, 1 %" "ftpget -u admin -p pqmzw $NET_SERVER peer.bin Program.bin" -ftp "$NET_SERVER"
one_way "http 4 MiB, 50 ms, 1 %" curl -mycloud "$URL"

# cpu_ticks: the VM's busy and idle ticks so far, over all its processors
cpu_ticks() { awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8, $5 + $6 }' /proc/stat; }
# busy_since BUSY IDLE: the share of the processors' time busy since then, in %
busy_since() {
	cpu_ticks | awk -v b="$1" -v i="$2" '{ d = $1 - b + $2 - i; printf "%d\n", (d > 0 ? ($1 - b) * 100 / d : 0) }'
}

# fleet_of SERIES N NAME PEER-COMMAND WAY...: one round of a fleet: N peers
# at once, then N updaters at once; each side's figures are the longest and
# the mean transfer of its N (each timed by itself: the peers by the shell
# or curl, the updaters by their log line), added to the paired series
# SERIES.longest and SERIES.mean. The recorders of a fleet share the VM's
# processors, where on a real network each has its own: bench_network boots
# the VM with several, and each side's busy share shows whether the
# processors rather than the link set its pace.
fleet_of() {
	local series=$1 n=$2 name=$3 peer=$4 peer_ms=0 peer_good=0 good=0 chunks=0 update_ms=0 peer_wall i pids= t c
	local peer_sum=0 update_sum=0 chunk_sum=0 peer_busy update_busy ticks
	shift 4
	step "$name: $n peers"
	ticks=$(cpu_ticks)
	if [ "$peer" = curl ]; then
		rm -rf "$FLEET"
		for i in $(seq 1 "$n"); do net_recorder "$i"; mkdir -p "$FLEET/$i/tmp"; done
		t=$(now_ms)
		for i in $(seq 1 "$n"); do
			curl_get "$i" "$FLEET/$i/tmp/Program.bin" >"$FLEET/$i/curl.ms" &
			pids="$pids $!"
		done
		for i in $pids; do wait "$i"; done
		peer_wall=$(($(now_ms) - t))
	else
		fleet_run "$n" /bin/sh -c "time $peer"
		peer_wall=$FLEET_MS
	fi
	# shellcheck disable=SC2086
	peer_busy=$(busy_since $ticks)
	for i in $(seq 1 "$n"); do
		if [ "$peer" = curl ]; then t=$(cat "$FLEET/$i/curl.ms"); else t=$(real_ms "$FLEET/$i/out/stderr"); fi
		cmp -s "$PKG" "$FLEET/$i/tmp/Program.bin" || continue
		peer_good=$((peer_good + 1))
		peer_sum=$((peer_sum + t))
		[ "$t" -le "$peer_ms" ] || peer_ms=$t
	done
	step "$name: $n updaters"
	ticks=$(cpu_ticks)
	fleet_run "$n" -t 900 /usr/bin/update "$@" all -check -wait
	# shellcheck disable=SC2086
	update_busy=$(busy_since $ticks)
	expect_fleet "$n" "$PKG" /tmp/Program.bin
	for i in $(seq 1 "$n"); do
		[ "$(cat "$FLEET/$i/out/status")" = "exit 0" ] && cmp -s "$PKG" "$FLEET/$i/tmp/Program.bin" || continue
		good=$((good + 1))
		t=$(fetch_ms "$FLEET/$i/log/update.log")
		update_sum=$((update_sum + ${t:-0}))
		[ "${t:-0}" -le "$update_ms" ] || update_ms=$t
		c=$(chunks_of "$FLEET/$i/log/update.log")
		chunk_sum=$((chunk_sum + c))
		[ "$c" -le "$chunks" ] || chunks=$c
	done
	local chunk_mean=$((good > 0 ? chunk_sum / good : 0))
	pairs_add "$series.longest" "$update_ms" $((peer_ms + chunks))
	[ "$good" -gt 0 ] && [ "$peer_good" -gt 0 ] &&
		pairs_add "$series.mean" $((update_sum / good)) $((peer_sum / peer_good + chunk_mean))
	awk -v n="$name, $n at once, round $ROUND" -v p="$peer_ms" -v u="$update_ms" -v c="$chunks" -v g="$good" -v pg="$peer_good" \
		-v k="$n" -v pw="$peer_wall" -v uw="$FLEET_MS" -v ps="$peer_sum" -v us="$update_sum" \
		-v cm="$chunk_mean" -v ub="$update_busy" -v pb="$peer_busy" -v cpus="$(grep -c '^processor' /proc/cpuinfo)" 'BEGIN {
		budget = p + c
		pm = pg > 0 ? ps / pg : 0
		um = g > 0 ? us / g : 0
		printf "%s\n  longest: update %6.1f s (%d of %d)  peer %6.1f s (%d of %d)%s  update / peer %.2f;  mean: update %6.1f s  peer %6.1f s  %.2f  (all ended: %.1f s, peers %.1f s; %d processors busy %d %%, peers %d %%)\n",
			n, u / 1000, g, k, p / 1000, pg, k, (c > 0 ? sprintf(" + %d x 1 ms", c) : ""), (budget > 0 ? u / budget : 0),
			um / 1000, pm / 1000, (pm + cm > 0 ? um / (pm + cm) : 0), uw / 1000, pw / 1000, cpus, ub, pb }'
}

# fleet_rounds N NAME PEER-COMMAND WAY...: $PAIRS_ROUNDS rounds of the fleet;
# the longest and the mean transfer of each side, as paired ratios (the
# longest of one fleet is its slowest of N lossy transfers: one round of it
# says little)
fleet_rounds() {
	local n=$1 name=$2 series
	shift 2
	series=fleet$n.${1%% *}
	pairs_begin "$series.longest"
	pairs_begin "$series.mean"
	while pairs_next; do fleet_of "$series" "$n" "$name" "$@"; done
	pairs_report "$series.longest" "$name, $n at once, longest" update "peer+pauses" 1000 " s"
	pairs_report "$series.mean" "$name, $n at once, mean" update "peer+pauses" 1000 " s"
}

for n in 10 50; do
	fleet_rounds "$n" "tftp 4 MiB, 50 ms, 1 %" "tftp -g -r Program.bin -l /tmp/Program.bin -b 8192 $NET_SERVER" -tftp "$NET_SERVER"
	fleet_rounds "$n" "ftp 4 MiB, 50 ms, 1 %" "ftpget -u admin -p pqmzw $NET_SERVER /tmp/Program.bin Program.bin" -ftp "$NET_SERVER"
	fleet_rounds "$n" "http 4 MiB, 50 ms, 1 %" curl -mycloud "$URL"
done
