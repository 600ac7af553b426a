# A package already in /tmp/Program.bin is used by a cloud download when
# the record beside it (/tmp/Program.bin.source) names this URL and this
# file (whole, it is taken as it is; a part is resumed after its last byte),
# or when it has no record at all and is a file of the run's user with one
# name: the recorder's software put it there. A check run's package fetched
# by tftp is recorded as that transfer's: it is not the URL's.
fw_images
make_package "$T/A.bin" "$FW_IMAGES"
fw_images
PKG_INNER=QMTKX600Q001C02_240302
make_package "$T/B.bin" "$FW_IMAGES"
PKG_INNER=
serve "$T/A.bin" Program.bin
serve "$T/B.bin" B.bin
URL=http://127.0.0.1:8081/B.bin

# gets TEXT: the GET lines of nginx's log for a path holding TEXT
gets() { grep -c "GET $1 " /run/nginx/access.log; }

step "a check run of package A by tftp, then an HTTP run of package B installs B"
fresh_recorder
rec_run -t 150 /usr/bin/update -tftp 127.0.0.1 all -check -wait
expect_status 0
expect_same "the check run left A in /tmp" "$T/A.bin" "$REC/tmp/Program.bin"
before=$(gets /B.bin)
rec_run -t 150 /usr/bin/update -mycloud "$URL" all -wait
expect_status 0
expect_stdout_has "/tmp/Program.bin came from tftp://127.0.0.1/Program.bin: it is removed and downloaded anew"
check "B was asked for" [ "$(gets /B.bin)" -gt "$before" ]
expect_components "$T/B.bin" kernel program web
expect_record QMTKX600Q001C02_240302

# taken_as_it_is TEXT PACKAGE: an update of $URL logs TEXT, asks the server
# nothing, installs PACKAGE and makes no stat file
taken_as_it_is() {
	local before
	before=$(gets /B.bin)
	rec_run -t 150 /usr/bin/update -mycloud "$URL" all -wait
	expect_status 0
	expect_log_has "$1"
	check "nothing was asked of the server" [ "$(gets /B.bin)" = "$before" ]
	expect_components "$2" kernel program web
	expect_progress 100
	expect_no_file /tmp/download_stat.log
}

step "a package put in /tmp without a record is used as it is"
fresh_recorder
rec_copy "$T/A.bin" /tmp/Program.bin
taken_as_it_is "/tmp/Program.bin has no record of where it came from: it is used as it is" "$T/A.bin"

step "a package a check run of this URL downloaded whole is used as it is"
fresh_recorder
rec_run -t 150 /usr/bin/update -mycloud "$URL" all -check -wait
expect_status 0
expect_same "the check run left B in /tmp" "$T/B.bin" "$REC/tmp/Program.bin"
# with blending on and no stat file, every progress value would read as a failed download
rm -f "$REC/tmp/download_stat.log"
taken_as_it_is "/tmp/Program.bin is the whole package of $URL already: nothing to download" "$T/B.bin"

step "the part a killed run left is resumed"
fresh_recorder
SLOW=http://127.0.0.1:8081/slow/B.bin
# the first run is ended (kill -9) once a megabyte of the package is in
rec_sh "/usr/bin/update -mycloud $SLOW all -check -wait >/dev/null 2>&1 & p=\$!
	while [ \$(wc -c </tmp/Program.bin 2>/dev/null || echo 0) -lt 1048576 ]; do usleep 20000; done
	kill -9 \$p; wait \$p; exit 0"
expect_status 0
part=$(size_of "$REC/tmp/Program.bin")
check "a part of the package was left: $part bytes" [ "$part" -ge 1048576 -a "$part" -lt "$(size_of "$T/B.bin")" ]
check "with its record" grep -qx "url $SLOW" "$REC/tmp/Program.bin.source"
rec_run -t 150 /usr/bin/update -mycloud "$SLOW" all -wait
expect_status 0
expect_log_has "bytes of the package are in /tmp/Program.bin from an earlier download: resuming after them"
expect_log_has "Http breakpoint transmission fails. err is 0/206"
expect_log_lacks "downloading from the start"
expect_components "$T/B.bin" kernel program web

step "a part of another URL is not resumed"
fresh_recorder
rec_sh "/usr/bin/update -mycloud $SLOW all -check -wait >/dev/null 2>&1 & p=\$!
	while [ \$(wc -c </tmp/Program.bin 2>/dev/null || echo 0) -lt 1048576 ]; do usleep 20000; done
	kill -9 \$p; wait \$p; exit 0"
rec_run -t 150 /usr/bin/update -mycloud http://127.0.0.1:8081/Program.bin all -wait
expect_status 0
expect_stdout_has "/tmp/Program.bin came from $SLOW: it is removed and downloaded anew"
expect_log_lacks "Http breakpoint transmission fails. err is 0/206"
expect_components "$T/A.bin" kernel program web
