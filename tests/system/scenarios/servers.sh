# The servers on the VM's loopback, reached from inside the recorder with its
# own clients (busybox tftp and ftpget) and with curl: tftp, ftp with a user
# name and password, nginx over HTTP and HTTPS (a CA made for this run), and
# the stalling HTTP server for resume cases.
nand_flash
make_data "$T/Program.bin" 300000
serve "$T/Program.bin"
CA=$REC/etc/ssl/certs/ca-certificates.crt

step "tftp and ftp from the recorder"
rec_sh 'cd /tmp && tftp -g -r Program.bin -l t.bin -b 8192 127.0.0.1 &&
	ftpget -u admin -p pqmzw 127.0.0.1 f.bin Program.bin &&
	ftpget -u recftp -p Ftp-Pass-42 127.0.0.1 g.bin Program.bin'
expect_status 0
expect_same "tftp got the file" "$T/Program.bin" "$REC/tmp/t.bin"
expect_same "ftp (admin) got the file" "$T/Program.bin" "$REC/tmp/f.bin"
expect_same "ftp (recftp) got the file" "$T/Program.bin" "$REC/tmp/g.bin"
rec_sh 'cd /tmp && ftpget -u admin -p wrong 127.0.0.1 w.bin Program.bin'
expect_status 1
rec_sh 'cd /tmp && tftp -g -r Missing.bin -l m.bin 127.0.0.1'
expect_status 1

step "HTTP and HTTPS with ranges"
check "http 200" [ "$(curl -s -o "$T/h.bin" -w '%{http_code}' http://127.0.0.1/Program.bin)" = 200 ]
expect_same "http got the file" "$T/Program.bin" "$T/h.bin"
check "https with the test CA, range 206" \
	[ "$(curl -s --cacert "$CA" -r 1000- -o "$T/s.bin" -w '%{http_code}' https://127.0.0.1/Program.bin)" = 206 ]
region "$T/Program.bin" 1000 299000 >"$T/want.bin"
expect_same "https range got the tail" "$T/want.bin" "$T/s.bin"

step "the stall server stalls once at its offset"
stall_server 100000 3
start=$(date +%s)
curl -s -o "$T/st.bin" http://127.0.0.1:8080/Program.bin
took=$(($(date +%s) - start))
expect_same "the stalled download completes" "$T/Program.bin" "$T/st.bin"
check "the first download stalled about 3 s" [ "$took" -ge 2 ]
check "the stall is logged" grep -q "stall at 100000 for 3 s" "$T/stall.log"
curl -s -r 200000- -o "$T/st2.bin" http://127.0.0.1:8080/Program.bin
region "$T/Program.bin" 200000 100000 >"$T/want.bin"
expect_same "a later range request is served without a stall" "$T/want.bin" "$T/st2.bin"
