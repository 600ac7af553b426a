# The simulated recorder at work: board 7's flash map, the installed
# firmware's version report, and a flash write through the updater: the kernel
# sub-image of a package (made with the package tool) written by the partition
# writer, which runs the updater's flash_eraseall and the recorder's nandwrite,
# then read back from the flash. Without the writer driver or the package tool
# the updater's flashcp writes a plain image instead.
nand_flash "$(nand_block kernel 5)"

step "the recorder's flash (board 7)"
cat /proc/mtd
echo "bad blocks of /dev/mtd4 (kernel): $(simmtd bad /dev/mtd4)"

step "update -v"
rec_run /usr/bin/update -v
expect_status 0

make_data "$T/uImage" $((2 * 1048576 + 4321))
if [ -x "$REC/usr/bin/sim_write_partition" ] && command -v fwpkg >/dev/null; then
	step "a package's kernel written to /dev/mtd4 by the partition writer"
	make_package "$T/Program.bin" "image 3 uImage uImage"
	fwpkg list "$T/Program.bin" | sed -n '1,4p;/^  index/p;/uImage/p'
	cp "$T/Program.bin" "$REC/tmp/Program.bin"
	cp "$REC/usr/bin/update" "$REC/tmp/busybox"
	rec_run /usr/bin/sim_write_partition /dev/mtd4 /tmp/Program.bin \
		"$(subimage_field "$T/Program.bin" 3 offset)" "$(subimage_field "$T/Program.bin" 3 length)"
	expect_status 0
	expect_subimage /dev/mtd4 "$T/Program.bin" 3
else
	step "an image written to /dev/mtd6 with update flashcp"
	rec_copy "$T/uImage" /tmp/uImage
	rec_run /usr/bin/update flashcp /tmp/uImage /dev/mtd6
	expect_status 0
	expect_flash /dev/mtd6 "$T/uImage"
fi
