# The main job in the simulated recorder: a firmware package made with the
# package tool, served by tftp on the recorder's loopback, and installed by
# "update -tftp 127.0.0.1 all". Shown as they happen: the console of the run
# and the progress file as the recorder's own software sees it change; then
# every partition read back and compared with its sub-image of the package,
# the record file and the reboot request (SIGTERM to process 1 after 6, 2 and
# 1 s, then "r" into /proc/rmc/test).
command -v fwpkg >/dev/null || setup_fail "the package tool fwpkg is not installed in the VM"

step "the recorder: board 7's flash, the installed firmware"
fresh_recorder
cat /proc/mtd
rec_run /usr/bin/update -v
expect_status 0

step "a package made with fwpkg, served by tftp"
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
fwpkg list "$T/Program.bin"
serve "$T/Program.bin"

step "update -tftp 127.0.0.1 all: the console as it runs, and the progress file with the time"
rec_run -l -w /tmp/update_rate.log -t 150 /usr/bin/update -tftp 127.0.0.1 all
expect_status 0
expect_progress 100

step "flash read back, sub-image by sub-image (boot loader and configuration stay as they were)"
expect_components "$T/Program.bin" kernel program web

step "the record file"
cat "$REC$RECORD_FILE"
expect_record QMTKX600Q001C02_240301

step "the reboot request"
sed 's/^TERM \([0-9]*\)$/   SIGTERM to process 1 at \1 ms/' "$OUT/signals"
echo "   /proc/rmc/test: $(cat "$NV/rmc")"
expect_reboot
