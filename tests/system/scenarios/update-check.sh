# A check run (-check, -c) fetches and admits the package, verifies its
# checksum and writes nothing: exit 0 when the checksum is right; -4 (252)
# when it is wrong, with no progress file left behind. Fetched by tftp, the
# run has stopped the recorder's application first: it then ends as an
# update does, with the reboot unless -wait was given. From a local directory
# the application still runs and nothing reboots. The same damaged package in
# a real update is refused before any partition is written (the checksum is
# verified before anything is planned), and that run reboots.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
cp "$T/Program.bin" "$T/bad.bin"
corrupt "$T/bad.bin" $(($(subimage_field "$T/bad.bin" 4 offset) + 1000))
check "the package tool finds the damaged package's checksum wrong" eval '! fwpkg verify "$T/bad.bin" >/dev/null 2>&1'
serve "$T/Program.bin"
serve "$T/bad.bin" bad/Program.bin
# the head's fourth field
CRC=$(head -c 256 "$T/Program.bin" | tr -d '\000' | cut -d '$' -f 4)

step "check run by tftp, right checksum: the application was stopped, the run reboots"
fresh_recorder
rec_run /usr/bin/update -tftp 127.0.0.1 all -check
expect_status 0
expect_log_has "Read head crc: $CRC, count file crc: $CRC."
expect_components "$T/Program.bin"
expect_stdout_lacks "update uImage......"
expect_no_file /tmp/update_rate.log
expect_no_file "$RECORD_FILE"
expect_daemons_stopped
expect_stdout_has "The check stopped the recorder's application. System reboot now..."
expect_reboot

step "check run by tftp with -wait, wrong checksum"
fresh_recorder
rec_run /usr/bin/update -tftp 127.0.0.1 -path bad all -c -wait
expect_status 252
expect_log_has "Read head crc: $CRC, count file crc: "
expect_log_lacks "count file crc: $CRC."
expect_stdout_has "update check crc failed."
expect_stdout_has "load or update failed!err:-4"
expect_components "$T/bad.bin"
expect_no_file /tmp/update_rate.log
expect_no_file /tmp/Program.bin
expect_daemons_stopped
expect_no_reboot

step "check run from a local directory: the application still runs, nothing reboots"
fresh_recorder
rec_copy "$T/Program.bin" /mnt/usb/Program.bin
rec_run /usr/bin/update -local /mnt/usb all -check
expect_status 0
expect_log_has "Read head crc: $CRC, count file crc: $CRC."
expect_components "$T/Program.bin"
expect_daemons_running
expect_stdout_lacks "System reboot"
expect_no_reboot

step "a real update of the damaged package"
fresh_recorder
rec_run /usr/bin/update -tftp 127.0.0.1 -path bad all
expect_status 252
expect_stdout_has "update check crc failed."
expect_stdout_has "update failed! please try again!, ulRet=-4"
expect_components "$T/bad.bin"
expect_progress 101
expect_no_file "$RECORD_FILE"
expect_reboot
