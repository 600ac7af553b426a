# The partition writer's NAND path (board 7), driven by sim_write_partition:
# sub-images of a package written through the updater's flash_eraseall and the
# recorder's nandwrite stand-in, read back from the flash and compared with
# the package. The kernel partition has a bad block.
command -v fwpkg >/dev/null || setup_fail "fwpkg missing"
[ -x "$REC/usr/bin/sim_write_partition" ] || setup_fail "sim_write_partition was not built"
nand_flash "$(nand_block kernel 2)"
make_data "$T/kernel-a.bin" $((3 * 1048576 + 777))
make_data "$T/kernel-b.bin" $((2 * 1048576))
make_data "$T/program.bin" $((5 * 1048576 + 12345))
make_data "$T/uboot.bin" 300000
make_data "$T/config.bin" 40000
make_package "$T/a.bin" "image 0 uboot.bin Uboot.bin
image 2 config.bin Config.bin
image 3 kernel-a.bin uImage
image 4 program.bin Program.bin"
make_package "$T/b.bin" "image 3 kernel-b.bin uImage"
mkdir -p "$REC/tmp/a" "$REC/tmp/b"
cp "$T/a.bin" "$REC/tmp/a/Program.bin"
cp "$T/b.bin" "$REC/tmp/b/Program.bin"

# write_sub PKG INDEX DEVICE: the writer call the installer makes for sub-image INDEX
write_sub() {
	rec_run /usr/bin/sim_write_partition "$3" "/tmp/$1/Program.bin" \
		"$(subimage_field "$T/$1.bin" "$2" offset)" "$(subimage_field "$T/$1.bin" "$2" length)" \
		"$(subimage_field "$T/$1.bin" "$2" flash)"
}

step "kernel sub-image: erased, written past the bad block, read back"
make_data "$T/fill.bin" $((63 * 131072))
flash_fill /dev/mtd4 "$T/fill.bin"
write_sub a 3 /dev/mtd4
expect_status 0
expect_stdout_has "Begin write flash, mtd:/dev/mtd4"
expect_stdout_run_has "RUNDIR/busybox flash_eraseall /dev/mtd4"
expect_stdout_has "Write flash over."
expect_tool_call "nandwrite -p /dev/mtd4 -g $(subimage_field "$T/a.bin" 3 offset) -l $((3 * 1048576 + 777)) -m /tmp/a/Program.bin"
expect_subimage /dev/mtd4 "$T/a.bin" 3
expect_erased_good /dev/mtd4 $((3 * 1048576 + 777))
expect_bad_blocks /dev/mtd4 "0x00040000"

step "a second, shorter kernel over the first: new data, the rest erased"
write_sub b 3 /dev/mtd4
expect_status 0
expect_subimage /dev/mtd4 "$T/b.bin" 3
expect_erased_good /dev/mtd4 $((2 * 1048576))

step "program on a yaffs2 root file system takes the -o mode"
rec_cmdline "mem=256M console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=yaffs2"
write_sub a 4 /dev/mtd5
expect_status 0
expect_stdout_line "MTD_PROGRAM"
expect_tool_call "nandwrite -o /dev/mtd5 -g $(subimage_field "$T/a.bin" 4 offset) -l $((5 * 1048576 + 12345)) -m /tmp/a/Program.bin"
expect_subimage /dev/mtd5 "$T/a.bin" 4

step "boot loader on another root file system goes through nandwrite_mboot"
rec_cmdline "$DEFAULT_CMDLINE"
write_sub a 0 /dev/mtd1
expect_status 0
expect_stdout_line "MTD_BOOTLOAD"
expect_tool_call "nandwrite_mboot -g $(subimage_field "$T/a.bin" 0 offset) -l 300000 -m /tmp/a/Program.bin"
expect_subimage /dev/mtd1 "$T/a.bin" 0

step "configuration on another root file system: runtime files removed, flash kept"
make_data "$T/cfgfill.bin" 655360
flash_fill /dev/mtd3 "$T/cfgfill.bin"
rec_put /var/runtime/settings.db "old"
: >"$REC/sim/tools.log"
write_sub a 2 /dev/mtd3
expect_status 0
expect_stdout_has "rm -rf /var/runtime/*."
expect_stdout_lacks "Write flash over."
expect_no_file /var/runtime/settings.db
expect_no_tool_call
expect_flash /dev/mtd3 "$T/cfgfill.bin"
