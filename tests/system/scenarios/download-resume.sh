# A download that stalls after 3 MiB: libcurl's stall rule (under 1 byte/s
# for 30 s) ends the attempt, and the next one asks for the rest from byte
# 3145728, the bytes received so far. The package that lands is the
# server's, byte for byte (the update installs it), and the stat file holds
# the last record of the second attempt and nothing more.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"
SIZE=$(size_of "$T/Program.bin")
fresh_recorder

step "full update through a stalling server"
stall_server 3145728 100
rec_run -t 200 /usr/bin/update -mycloud http://127.0.0.1:8080/Program.bin all -wait
expect_status 0
check "the first attempt stalled at 3 MiB" grep -qx "stall at 3145728 for 100 s" "$T/stall.log"
check "the second attempt asked for the rest" grep -qx "GET /Program.bin range=3145728-$((SIZE - 1)) status=206" "$T/stall.log"
expect_log_has "Http breakpoint transmission fails. err is 28/200"
expect_log_has "Http breakpoint transmission fails. err is 0/206"
expect_log_has "download: $SIZE bytes in "
expect_log_has " chunks, 2 attempts, "
expect_components "$T/Program.bin" kernel program web
expect_file /tmp/download_stat.log "Stat:0,DownladRate:100"
expect_progress 100
