# Downloads that must not become an update: a small page instead of the
# package, the size rule at its edge (10240 bytes pass, 10239 do not), an
# answer without a length, a refused connection, a fourth redirect, and
# HTTPS servers whose certificate is self-signed or names another host.
# Each leaves neither the package nor the stat file behind and writes no
# flash. The first runs as a plain update (progress 101 and the reboot); the
# others as check runs, which fetch the same way but do not reboot.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
fresh_recorder

step "a 2000-byte page instead of the package"
make_data "$T/page.bin" 2000
serve "$T/page.bin" page/Program.bin
rec_run -t 60 /usr/bin/update -mycloud http://127.0.0.1/page/Program.bin all
expect_status 2
expect_stdout_has "Download failed err is[2]"
expect_stdout_has "File too small, maybe no file on website."
expect_stdout_has "download version failed."
expect_download_removed
expect_progress 101
expect_reboot

# cloud_check TITLE URL [TYPE]: a check run of the package at URL for TYPE
# (default all)
cloud_check() {
	step "$1"
	rec_reset
	rec_run -t 60 /usr/bin/update -mycloud "$2" "${3:-all}" -check
}

# the size rule at its edge: valid packages of exactly 10240 and 10239 bytes
make_data "$T/k10240.img" 6144
make_data "$T/k10239.img" 6143
make_package "$T/p10240.bin" "image 3 k10240.img uImage"
make_package "$T/p10239.bin" "image 3 k10239.img uImage"
check "the packages have 10240 and 10239 bytes" \
	[ "$(size_of "$T/p10240.bin") $(size_of "$T/p10239.bin")" = "10240 10239" ]
serve "$T/p10240.bin" 10240/Program.bin
serve "$T/p10239.bin" 10239/Program.bin

cloud_check "a package of exactly 10240 bytes" http://127.0.0.1/10240/Program.bin uImage
expect_status 0
expect_log_lacks "File too small"
expect_same "the package arrived whole" "$T/p10240.bin" "$REC/tmp/Program.bin"

cloud_check "a package of 10239 bytes" http://127.0.0.1/10239/Program.bin uImage
expect_status 2
expect_stdout_has "File too small, maybe no file on website."
expect_download_removed

step "an answer without a length"
serve "$T/Program.bin" nolength/Program.bin
stall_server 999999999 0 -n
rec_reset
rec_run -t 60 /usr/bin/update -mycloud http://127.0.0.1:8080/nolength/Program.bin all -check
expect_status 2
expect_stdout_has "File too small, maybe no file on website."
expect_log_has "download: $(size_of "$T/Program.bin") bytes in "
expect_download_removed

cloud_check "a refused connection" http://127.0.0.1:1/Program.bin
expect_status 4
expect_stdout_has "Fail to call curl_easy_perform, err:7"
expect_stdout_has "curl: Failed to connect to 127.0.0.1 port 1"
expect_stdout_has "Download failed err is[4]"
expect_download_removed

serve "$T/Program.bin"
cloud_check "a fourth redirect is refused" http://127.0.0.1:8081/redirect/4/Program.bin
expect_status 4
expect_stdout_has "Fail to call curl_easy_perform, err:47"
expect_stdout_has "curl: Maximum (3) redirects followed"
expect_download_removed

cloud_check "a self-signed HTTPS server" https://127.0.0.1:4443/Program.bin
expect_status 4
expect_stdout_has "Fail to call curl_easy_perform, err:60"
expect_stdout_has "curl: SSL certificate problem: self-signed certificate"
expect_download_removed

cloud_check "an HTTPS server whose certificate names another host" https://127.0.0.2/Program.bin
expect_status 4
expect_stdout_has "Fail to call curl_easy_perform, err:60"
expect_stdout_has "curl: SSL: no alternative certificate subject name matches target host name '127.0.0.2'"
expect_download_removed

step "no flash was written"
expect_old kernel program web uboot config
