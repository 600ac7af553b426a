# A server that ignores ranges and stalls once: the resumed request is
# answered with the whole package (200), which must not be appended after
# the 1 MiB already received. libcurl refuses that answer unwritten; the
# download starts over from byte 0 with a plain request, and the package
# that lands is the server's, byte for byte (the update installs it).
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"
SIZE=$(size_of "$T/Program.bin")
fresh_recorder

step "full update through a stalling server without ranges"
stall_server 1048576 100 -r
rec_run -t 200 /usr/bin/update -mycloud http://127.0.0.1:8080/Program.bin all -wait
expect_status 0
check "the first attempt stalled at 1 MiB" grep -qx "stall at 1048576 for 100 s" "$T/stall.log"
check "the resumed request was answered with the whole package" \
	grep -qx "GET /Program.bin ignored range=bytes=1048576-" "$T/stall.log"
check "three requests in all" [ "$(grep -c "^GET /Program.bin range=0-$((SIZE - 1)) status=200" "$T/stall.log")" = 3 ]
expect_log_has "Http breakpoint transmission fails. err is 33/200"
expect_log_has "the server did not send the part from byte 1048576 (answer 200): downloading from the start"
expect_log_has "download: $SIZE bytes in "
expect_log_has " chunks, 3 attempts, "
expect_components "$T/Program.bin" kernel program web
expect_progress 100
