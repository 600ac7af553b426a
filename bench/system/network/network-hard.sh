# Benchmark: fetches on links where the recorder's clients used to give up:
# a 16 MiB package by tftp over 500 ms round trip (it finishes however long
# it takes while its bytes flow: the run's watch counts them), and a 4 MiB
# package by tftp under 5 % loss each way (8 KiB blocks, six IP fragments
# each, give way to one-frame blocks after a timeout); the same by ftp and
# over HTTP beside it. Each is a check run; its time and attempts are shown.
nand_flash
net_up
net_recorder 1
BENCH=$SHARE/results/bench.txt

# hard_run NAME WAY...: one check run, which must end 0 with the server's bytes
hard_run() {
	local name=$1 t0 ms line
	shift
	step "$name"
	rec_reset
	t0=$(now_ms)
	rec_run -n rec1 -t 2400 /usr/bin/update "$@" all -check -wait
	ms=$(($(now_ms) - t0))
	expect_status 0
	expect_same "the server's package arrived" "$T/Program.bin" "$REC/tmp/Program.bin"
	line=$(grep -E "fetch: [0-9]+ bytes|download: [0-9]+ bytes" "$REC/var/log/update.log" | tail -n 1 | sed 's/^.*\]//')
	printf 'bench %-34s %s: run %.1f s, %s\n' "$name" "$(cat "$OUT/status")" "$(echo "$ms" | awk '{ print $1 / 1000 }')" "$line" |
		tee -a "$BENCH"
	grep -F "fetch attempt" "$REC/var/log/update.log" | sed 's/^.*\]/   /' | tee -a "$BENCH"
}

net_package 16384
serve "$T/Program.bin"
net_link 500 0
hard_run "tftp 16 MiB, 500 ms" -tftp "$NET_SERVER"
hard_run "ftp 16 MiB, 500 ms" -ftp "$NET_SERVER"
hard_run "http 16 MiB, 500 ms" -mycloud "http://$NET_SERVER/Program.bin"

net_package 4096
serve "$T/Program.bin"
net_link 0 5
hard_run "tftp 4 MiB, 5 % loss" -tftp "$NET_SERVER"
hard_run "ftp 4 MiB, 5 % loss" -ftp "$NET_SERVER"
hard_run "http 4 MiB, 5 % loss" -mycloud "http://$NET_SERVER/Program.bin"
