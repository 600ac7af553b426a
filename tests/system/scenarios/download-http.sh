# Full updates with the package downloaded by "-mycloud URL": over HTTP and
# over HTTPS (the server's certificate from the run's CA, which the recorder
# root trusts), each at 2 MiB/s so that the progress file can be watched
# rising through 0 .. 50 while downloading and 50 .. 100 while installing;
# and three redirects followed. (A package already in /tmp: download-left-package.)
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"
SIZE=$(size_of "$T/Program.bin")

# cloud_update TITLE URL [ARG...]: one full update on a fresh recorder,
# its progress watched
cloud_update() {
	step "full update $1"
	local url=$2
	shift 2
	fresh_recorder
	progress_watch_start
	rec_run -t 150 /usr/bin/update -mycloud "$url" all "$@"
	progress_watch_stop
	expect_status 0
	expect_components "$T/Program.bin" kernel program web
	expect_progress 100
	expect_progress_blended
	expect_file /tmp/download_stat.log "Stat:0,DownladRate:100"
	expect_no_file /tmp/Program.bin
	expect_log_has "download: $SIZE bytes in "
	expect_log_lacks "Http breakpoint transmission fails"
	expect_stdout_lacks "download version failed."
	expect_daemons_stopped
}

cloud_update "over HTTP" http://127.0.0.1:8081/slow/Program.bin
expect_stdout_has "Update success. System reboot now..."
expect_reboot

cloud_update "over HTTPS" https://127.0.0.1:8443/slow/Program.bin -wait
expect_no_reboot

step "three redirects are followed"
rec_reset
rec_run /usr/bin/update -mycloud http://127.0.0.1:8081/redirect/3/Program.bin all -check
expect_status 0
expect_log_lacks "Http breakpoint transmission fails"
for n in 3 2 1; do
	check "redirect $n asked for" grep -q "GET /redirect/$n/Program.bin HTTP/1.1\" 302" /run/nginx/access.log
done
expect_same "the package arrived whole" "$T/Program.bin" "$REC/tmp/Program.bin"
