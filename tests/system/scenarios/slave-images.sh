# The slave chip's images on board 7: "slaveuboot slavekernel slaveprogram"
# writes "/dev/mtd9", "/dev/mtd10" and "/dev/mtd11" from their sub-images and
# nothing else; the board's kernel ("uImage") takes the slave kernel with it.
fw_images
slave_images
make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"

step "the three slave components"
fresh_recorder
slave_old
rec_run /usr/bin/update -tftp 127.0.0.1 slaveuboot slavekernel slaveprogram -wait
expect_status 0
expect_stdout_has "loading slave u-boot.bin...."
expect_stdout_has "update slave uImage......"
expect_stdout_has "update slave program......"
expect_slaves "$T/Program.bin" slave_uboot slave_kernel slave_program
expect_components "$T/Program.bin"
expect_progress 100

step "the kernel with the slave kernel"
slave_old
rm -f "$REC/var/log/update.log" # only this run's order counts
rec_run /usr/bin/update -tftp 127.0.0.1 uImage -wait
expect_status 0
check "the slave kernel follows the board's" in_log_order "update uImage......" "update slave uImage......"
expect_components "$T/Program.bin" kernel
expect_slaves "$T/Program.bin" slave_kernel
expect_progress 100
