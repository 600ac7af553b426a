# Admission in whole runs: a package that does not list the recorder's board
# is refused with -3 (253), an older version with -2 (254); both end as
# failed updates (progress 101) with nothing written. A run over the network
# has stopped the recorder's application and reboots, "-wait" notwithstanding;
# a local run refused with "-wait" has changed and stopped nothing and leaves
# the recorder running. "-force" then installs the older package.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
PKG_INNER=QMTKX600Q001C00_231120 PKG_PUBLIC=R3120P04 make_package "$T/older.bin" "$FW_IMAGES"
serve "$T/Program.bin"
serve "$T/older.bin" older/Program.bin

step "a board the package does not list"
fresh_recorder
rec_proc board_type "REC-K700-M32@64-B\n"
rec_run /usr/bin/update -tftp 127.0.0.1 all
expect_status 253
expect_stdout_has "Board type is not compatible."
expect_stdout_has "check update valid failed."
expect_components "$T/Program.bin"
expect_progress 101
expect_reboot

step "an older version by tftp, with -wait: the application was stopped, the recorder reboots"
fresh_recorder
rec_run /usr/bin/update -tftp 127.0.0.1 -path older all -wait
expect_status 254
expect_stdout_has "Local version bigger than or equal as update version, not need update!"
expect_components "$T/older.bin"
expect_progress 101
expect_no_file "$RECORD_FILE"
expect_daemons_stopped
expect_reboot

step "an older version from a local directory, with -wait: nothing changed or stopped, no reboot"
rec_reset
rec_copy "$T/older.bin" /mnt/usb/older/Program.bin
rec_run /usr/bin/update -local /mnt/usb/older all -wait
expect_status 254
expect_stdout_has "Local version bigger than or equal as update version, not need update!"
expect_stdout_has "Update failed. Nothing was changed and the recorder's application still runs: no reboot (-wait)"
expect_stdout_lacks "System reboot soon"
expect_progress 101
expect_daemons_running
expect_no_reboot

step "the older version with -force"
fresh_recorder
rec_run -t 150 /usr/bin/update -tftp 127.0.0.1 -path older all -force
expect_status 0
expect_components "$T/older.bin" kernel program web
expect_progress 100
expect_record QMTKX600Q001C00_231120
expect_reboot
