# flashcp and flash_eraseall on board 7's NAND chip, with two bad blocks in
# the kernel partition, and mtd-utils' flashcp and flash_erase on the same
# partitions as the reference.
BLOCK=131072
nand_flash "$(nand_block kernel 3)" "$(nand_block kernel 10)"
make_data "$T/fill.bin" $((62 * BLOCK))

step "flash_eraseall skips the bad blocks and erases the rest"
flash_fill /dev/mtd4 "$T/fill.bin"
rec_run /usr/bin/update flash_eraseall /dev/mtd4
expect_status 0
expect_stdout_line "Skipping bad block at 0x00060000"
expect_stdout_line "Skipping bad block at 0x00140000"
expect_stdout_lacks "Erasing 128 Kibyte @ 60000 -"
expect_stdout_has "Erasing 128 Kibyte @ 800000 - 100% complete."
expect_stderr_empty
expect_erased_good /dev/mtd4
expect_bad_blocks /dev/mtd4 "0x00060000 0x00140000"
flash_dump /dev/mtd4 "$T/ours-erase.bin"

step "mtd-utils' flash_erase leaves the same flash"
flash_fill /dev/mtd4 "$T/fill.bin"
flash_erase -q /dev/mtd4 0 0
flash_dump /dev/mtd4 "$T/theirs-erase.bin"
expect_same "flash_eraseall and flash_erase give the same partition" "$T/ours-erase.bin" "$T/theirs-erase.bin"

step "flashcp writes a region of a file at a flash offset and verifies it"
# blocks 12 to 19 are good; the region ends 8 KiB before the end of block 19
make_data "$T/src.bin" $((3 << 20))
rec_copy "$T/src.bin" /tmp/src.bin
flash_fill /dev/mtd4 "$T/fill.bin"
LEN=$((8 * BLOCK - 8192))
rec_run /usr/bin/update flashcp -g 4096 -l "$LEN" -o 0x180000 /tmp/src.bin /dev/mtd4
expect_status 0
expect_stderr_empty
expect_stdout_has "Erasing block: 8/8 (100%)"
expect_stdout_has "Verifying kb: $((LEN / 1024 - 8))/$((LEN / 1024))"
region "$T/src.bin" 4096 "$LEN" >"$T/want.bin"
expect_flash /dev/mtd4 "$T/want.bin" $((12 * BLOCK))
expect_erased /dev/mtd4 $((12 * BLOCK + LEN)) 8192
# raw block 20 holds block 18 of the fill: nandwrite skipped the two bad blocks
region "$T/fill.bin" $((18 * BLOCK)) "$BLOCK" >"$T/block20.bin"
expect_flash /dev/mtd4 "$T/block20.bin" $((20 * BLOCK))

step "flashcp and mtd-utils' flashcp leave the same flash"
region "$T/src.bin" 0 "$LEN" >"$T/whole.bin"
rec_copy "$T/whole.bin" /tmp/whole.bin
flash_fill /dev/mtd6 "$T/fill.bin"
rec_run /usr/bin/update flashcp /tmp/whole.bin /dev/mtd6
expect_status 0
flash_dump /dev/mtd6 "$T/ours-cp.bin"
flash_fill /dev/mtd6 "$T/fill.bin"
flashcp "$T/whole.bin" /dev/mtd6
flash_dump /dev/mtd6 "$T/theirs-cp.bin"
expect_same "flashcp and mtd-utils' flashcp give the same partition" "$T/ours-cp.bin" "$T/theirs-cp.bin"

step "flashcp over a bad block stops at its erase"
rec_run /usr/bin/update flashcp -l $((2 * BLOCK)) -o 0x40000 /tmp/src.bin /dev/mtd4
expect_status 1
expect_stderr_has "update: erase error at 0x60000 on /dev/mtd4"
