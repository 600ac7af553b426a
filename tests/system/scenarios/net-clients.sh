# tftp and ftp fetches over the test network (the servers in a namespace of
# their own, recorder 1 in another): under 5 % loss a tftp fetch finishes,
# its 8 KiB blocks (six IP fragments each) giving way to one-frame blocks
# after a timeout; an ftp server restarted 5 s after it went away, and one
# paused for 45 s in the middle of the transfer, are both survived; a server
# that is gone ends the fetch with the client's own words on the console.
nand_flash
net_up
net_recorder 1
net_package 1024
serve "$T/Program.bin"
PKG=$T/Program.bin

restart_ftp() {
	net_stop ftp
	sleep 5
	net_start ftp
}
pause_ftp() {
	net_signal STOP ftp
	echo "   ftp server paused"
	sleep 45
	net_signal CONT ftp
	echo "   ftp server continued"
}

# fetch_check TITLE WAY [BYTES FAULT...]: a check run fetching the package by
# WAY (tftp or ftp), during which FAULT runs once BYTES are in; it must end 0
# with the server's bytes
fetch_check() {
	local way=$2
	step "$1"
	shift 2
	rec_reset
	[ $# -eq 0 ] || when_size "$REC/tmp/Program.bin" "$@"
	rec_run -n rec1 -t 300 /usr/bin/update "-$way" "$NET_SERVER" all -check -wait
	[ $# -eq 0 ] || when_done
	expect_status 0
	expect_same "the server's package arrived" "$PKG" "$REC/tmp/Program.bin"
	expect_stdout_has "loading Program.bin....
done!"
	grep -F -e "fetch" -e "loading cmd" "$REC/var/log/update.log" | sed 's/^/   log| /'
}

# A link that loses everything until the first attempt has timed out, then 5 %.
net_link 0 100
rec_reset
(
	while ! grep -q "fetch attempt 1 of 6 failed" "$REC/var/log/update.log" 2>/dev/null; do usleep 100000; done
	net_link 0 5
) &
fetch_check "tftp under 5 % loss, after a first attempt that timed out" tftp
expect_log_has "fetch attempt 1 of 6 failed: "
expect_log_has "-b 1432 2>>/var/log/update.log"
# 1 Mbit/s: a fault lands while the transfer is still on its way, also on
# the slower ARM recorder
net_link 50 0 1mbit

# back 5 s after the first attempt was refused (counted from that failure:
# the ARM recorder may take longer than that to start the run)
net_stop ftp
(
	while ! grep -q "fetch attempt 1 of 6 failed: ftpget" "$REC/var/log/update.log" 2>/dev/null; do usleep 100000; done
	sleep 5
	net_start ftp
) &
fetch_check "an ftp server that is back 5 s after the first attempt" ftp
expect_log_has "fetch attempt 1 of 6 failed: ftpget: can't connect to remote host"

fetch_check "an ftp server restarted in the middle of the transfer" ftp 262144 restart_ftp
expect_log_has "fetch attempt 1 of 6 failed: "
check "the second attempt fetched it" grep -q "fetch: 1048576 bytes of Program.bin in [2-6] attempts" \
	"$REC/var/log/update.log"

# early, while most of the package is still in the server's file and not
# in its socket's buffer
fetch_check "an ftp server paused for 45 s in the middle of the transfer" ftp 32768 pause_ftp
took=$(sed -n 's/.*fetch: 1048576 bytes of Program.bin in [1-6] attempts, \([0-9]*\) ms$/\1/p' "$REC/var/log/update.log")
check "the fetch waited out the pause (${took:-no} ms)" [ "${took:-0}" -ge 45000 ]

step "an ftp server that is gone: the client's words on the console"
net_stop ftp
rec_reset
rec_run -n rec1 -t 200 /usr/bin/update -ftp "$NET_SERVER" all -check -wait
check "the run failed" [ "$(cat "$OUT/status")" != "exit 0" ]
expect_stdout_has "fetching Program.bin failed 6 times, the last time: ftpget: can't connect to remote host ($NET_SERVER): Connection refused (exit status 1)"
expect_stdout_has "load bin file failed! please try again!"
check "six attempts" [ "$(log_count "fetch attempt ")" = 6 ]
expect_no_file /tmp/Program.bin
