# HTTP and HTTPS downloads over the test network (the server in its own
# namespace): a connection reset by the server and a server restarted five
# seconds later are both resumed where they stopped, asking only for the
# bytes that had not arrived, and a server that accepts HTTPS connections
# but never answers ends the download within a minute.
nand_flash
net_up
net_recorder 1
net_package 4096
serve "$T/Program.bin"
SIZE=$(size_of "$T/Program.bin")
MIB=1048576
ACCESS=$NET_DIR/access.log

restart_http() {
	net_stop http
	sleep 5
	net_start http
}

# broken_download TITLE URL PORT FAULT...: a check run of URL (/slow/: 1 MiB/s)
# during which FAULT runs once 1.5 MiB are in; the package that lands is the
# server's, and the second request asked for the rest after exactly the
# bytes the recorder had
broken_download() {
	local url=$2 port=$3 at asked
	shift 3
	step "$1"
	rec_reset
	: >"$ACCESS"
	when_size "$REC/tmp/Program.bin" $((MIB * 3 / 2)) "$@"
	rec_run -n rec1 -t 200 /usr/bin/update -mycloud "$url" all -check -wait
	when_done
	expect_status 0
	expect_same "the server's package arrived" "$T/Program.bin" "$REC/tmp/Program.bin"
	at=$(sed -n 's/.*resuming from byte \([0-9]*\).*/\1/p' "$REC/var/log/update.log" | tail -n 1)
	asked=$(sed -n 's/.*range=bytes=\([0-9]*\)-.* status=206 .*/\1/p' "$ACCESS" | tail -n 1)
	check "resumed after the $at bytes that had arrived (the server was asked from $asked)" \
		[ -n "$at" -a "$at" = "$asked" -a "${at:-0}" -ge $((MIB * 3 / 2)) ]
	expect_log_lacks "downloading from the start"
	cat "$ACCESS" | sed 's/^/   srv| /'
}

for proto in http https; do
	port=80
	[ "$proto" = http ] || port=443
	url=$proto://$NET_SERVER/slow/Program.bin
	broken_download "$proto: the server resets the connection" "$url" "$port" net_reset "$port"
	expect_log_has "download broken off (err 56, "
	broken_download "$proto: the server is restarted after 5 s" "$url" "$port" restart_http
	expect_log_has "Http breakpoint transmission fails. err is 7/0"
done

step "an HTTPS server that accepts and never answers: failed within a minute"
rec_reset
(sleep 90 | ip netns exec netsrv /bin/busybox nc -l -p 8444 >/dev/null) &
SILENT=$!
sleep 0.5
t0=$(now_ms)
rec_run -n rec1 -t 200 /usr/bin/update -mycloud "https://$NET_SERVER:8444/Program.bin" all -check -wait
took=$(($(now_ms) - t0))
expect_status 4
check "it failed after $took ms, within a minute" [ "$took" -lt 60000 ]
expect_log_has "Fail to call curl_easy_perform, err:28"
expect_download_removed
expect_no_file /tmp/Program.bin.source
kill "$SILENT" 2>/dev/null
