# The slave boot command "slave_bootcmd" on the parameter device. "-fix 1"
# moves the worked example to the new load addresses and a second "-fix 1"
# writes nothing; "-fix 0" moves it back (one blank more after each address).
# An upgrade of product line 31 across version number 19 adds the slave boot
# loader and repairs the command before the slave images are written; when
# the parameter device refuses the write, the update fails before them. A
# downgrade below 19 moves the command back before anything is written.
fw_images
slave_images

step "-fix 1, twice"
nvram_set slave_bootcmd "$SLAVE_CMD_OLD"
rec_run /usr/bin/update -fix 1
expect_status 0
expect_stdout_has "Fixed up Env&Value::: slave_bootcmd => $SLAVE_CMD_NEW OK"
expect_stdout_has "success to update env"
expect_nvram slave_bootcmd "$SLAVE_CMD_NEW"
expect_nvram_written slave_bootcmd "$SLAVE_CMD_NEW"
expect_no_reboot
rec_run /usr/bin/update -fix 1
expect_status 0
expect_stdout_has "SlaveCmd Env Is Correct (0x91000000, 0x92000000, 0), nothing to fix up."
expect_no_nvram_write
expect_nvram slave_bootcmd "$SLAVE_CMD_NEW"

step "-fix 0 moves it back"
rec_run /usr/bin/update -fix 0
expect_status 0
expect_nvram slave_bootcmd "sf probe 0;sf read 0x61000000   0x100000 0x400000;sf read 0x62000000   0x500000 0x800000;bootm 0x61000000 0x62000000"

step "upgrade of product line 31 across version 19: slave boot loader added, command repaired first"
PKG_PUBLIC=R3119P00 make_package "$T/r19.bin" "$FW_IMAGES"
serve "$T/r19.bin" Program.bin
fresh_recorder
slave_old
rec_put /.version "PUB:R3118P05\nINN:QMTKX600Q001C01_230115\nBUILD:2023-01-15 10:20:30\n"
nvram_set slave_bootcmd "$SLAVE_CMD_OLD"
rec_run /usr/bin/update -tftp 127.0.0.1 uImage -wait
expect_status 0
expect_stdout_has "need to update slave uboot"
expect_nvram slave_bootcmd "$SLAVE_CMD_NEW"
check "the command is repaired after the kernel and before the slave images" \
	in_log_order "update uImage......" "success to update env" "update slave uImage......"
expect_components "$T/r19.bin" kernel
expect_slaves "$T/r19.bin" slave_uboot slave_kernel
expect_progress 100

step "the same upgrade with the parameter device refusing the write: no slave image written, reboot"
slave_old
nvram_set slave_bootcmd "$SLAVE_CMD_OLD"
nvram_refuse 2
rec_run /usr/bin/update -tftp 127.0.0.1 uImage -wait
expect_status 254
expect_stdout_has "Failed to update main env"
expect_nvram slave_bootcmd "$SLAVE_CMD_OLD"
expect_slaves "$T/r19.bin"
expect_progress 101
expect_reboot
nvram_refuse 0

step "downgrade below version 19: the command moves back before anything is written"
PKG_PUBLIC=R3118P00 make_package "$T/r18.bin" "$FW_IMAGES"
serve "$T/r18.bin" Program.bin
rec_put /.version "PUB:R3119P10\nINN:QMTKX600Q001C01_240115\nBUILD:2024-01-15 10:20:30\n"
nvram_set slave_bootcmd "$SLAVE_CMD_NEW"
rm -f "$REC/var/log/update.log" # only this run's order counts
rec_run /usr/bin/update -tftp 127.0.0.1 slaveuboot -force -wait
expect_status 0
expect_nvram slave_bootcmd "sf probe 0;sf read 0x61000000   0x100000 0x400000;sf read 0x62000000   0x500000 0x800000;bootm 0x61000000 0x62000000"
check "the command is moved back before the slave boot loader is written" \
	in_log_order "need to update slave uboot" "success to update env" "loading slave u-boot.bin...."
expect_slaves "$T/r18.bin" slave_uboot
