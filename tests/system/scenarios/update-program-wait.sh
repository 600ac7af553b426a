# A program-only update writes the program partition and nothing else, and
# leaves the record file alone: only a full update rewrites it. "-wait" ends
# a successful update without the reboot request (a failed one still
# reboots: update-run-reboot).
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"
OLD_RECORD="Previous Verion: QMTKX600Q001C00_231120\nUpgraded Verion: QMTKX600Q001C01_240115\nMon Jan 15 10:20:30 UTC 2024\n"

step "program only, by tftp"
fresh_recorder
rec_put "$RECORD_FILE" "$OLD_RECORD"
rec_run -t 150 /usr/bin/update -tftp 127.0.0.1 program
expect_status 0
expect_components "$T/Program.bin" program
expect_progress 100
expect_file "$RECORD_FILE" "$OLD_RECORD"
expect_stdout_has "update program......"
expect_stdout_lacks "update uImage......"
expect_stdout_has "Update success. System reboot now..."
expect_reboot

step "-wait: a full update from a local directory, no reboot"
fresh_recorder
rec_copy "$T/Program.bin" /mnt/usb/fw/Program.bin
rec_run -t 150 /usr/bin/update -local /mnt/usb/fw all -wait
expect_status 0
expect_components "$T/Program.bin" kernel program web
expect_progress 100
expect_record QMTKX600Q001C02_240301
expect_log_has "done!"
expect_stdout_lacks "Update success. System reboot now..."
expect_no_reboot
