# The boot loader is installed only after the operator's confirmation when
# the request lacks the hand-over bit, which the "-loop" word takes away.
# On a pseudo-terminal "y" installs it; "n" ends the run with -1 and writes
# nothing. The same request without "-loop" asks nothing.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"

step "u-boot -loop, answered y"
fresh_recorder
rec_pty 'y\r' /usr/bin/update -tftp 127.0.0.1 u-boot -loop
expect_status 0
expect_stdout_has "warning: it will be a risk to update u-boot!"
expect_stdout_has "please make sure the device will not be powered off or rebooted while updating!"
expect_stdout_has "please confirm (y/n):y"
expect_log_lacks "Set Attributes"
expect_stdout_has "loading u-boot.bin...."
expect_stdout_has "MTD_BOOTLOAD"
expect_components "$T/Program.bin" uboot
expect_stdout_has "update uboot success!"
expect_progress 100
expect_no_file "$RECORD_FILE"
expect_reboot

step "u-boot -loop, answered n"
fresh_recorder
rec_pty 'n\r' /usr/bin/update -tftp 127.0.0.1 u-boot -loop
expect_status 255
expect_stdout_has "please confirm (y/n):n"
expect_stdout_has "user quit updating u-boot.bin!"
expect_log_lacks "Set Attributes"
expect_components "$T/Program.bin"
expect_progress 101
expect_reboot

step "u-boot without -loop asks nothing"
fresh_recorder
rec_run /usr/bin/update -tftp 127.0.0.1 u-boot
expect_status 0
expect_stdout_lacks "please confirm"
expect_components "$T/Program.bin" uboot
expect_reboot
