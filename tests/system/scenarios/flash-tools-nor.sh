# flashcp and flash_eraseall on NOR flash (a write ANDs bits, an erase sets
# 0xff, 64 KiB blocks; an 8 MiB chip), against mtd-utils' flashcp and
# flash_erase; and a NAND device whose driver has no bad-block query.
BLOCK=65536
nor_flash 8192
make_data "$T/fill.bin" $((8 << 20))
make_data "$T/a.bin" $((3 << 20))
make_data "$T/b.bin" $((3 << 20))
rec_copy "$T/a.bin" /tmp/a.bin
rec_copy "$T/b.bin" /tmp/b.bin

step "flashcp places a region at a flash offset"
flash_fill "$NOR_DEV" "$T/fill.bin"
rec_run /usr/bin/update flashcp -g 1000 -l 2000000 -o 0x100000 /tmp/a.bin "$NOR_DEV"
expect_status 0
expect_stderr_empty
region "$T/a.bin" 1000 2000000 >"$T/want.bin"
expect_flash "$NOR_DEV" "$T/want.bin" 0x100000
# 31 blocks erased: the rest of the last one is 0xff, the block before is untouched
expect_erased "$NOR_DEV" $((0x100000 + 2000000)) $((31 * BLOCK - 2000000))
region "$T/fill.bin" $((0x100000 - BLOCK)) "$BLOCK" >"$T/before.bin"
expect_flash "$NOR_DEV" "$T/before.bin" $((0x100000 - BLOCK))

step "a second write of other data reads back the new data"
rec_run /usr/bin/update flashcp -l 2000000 -o 0x100000 /tmp/b.bin "$NOR_DEV"
expect_status 0
region "$T/b.bin" 0 2000000 >"$T/want.bin"
expect_flash "$NOR_DEV" "$T/want.bin" 0x100000

step "flash_eraseall erases the whole NOR device"
flash_fill "$NOR_DEV" "$T/fill.bin"
rec_run /usr/bin/update flash_eraseall "$NOR_DEV"
expect_status 0
expect_erased "$NOR_DEV"
expect_stdout_lacks "Skipping bad block"
check "one progress line per block and a final one" [ "$(stdout_count "Erasing 64 Kibyte @")" = 129 ]
expect_stdout_has "Erasing 64 Kibyte @ 800000 - 100% complete."
flash_dump "$NOR_DEV" "$T/ours-erase.bin"

step "mtd-utils give the same NOR contents"
flash_fill "$NOR_DEV" "$T/fill.bin"
flash_erase -q "$NOR_DEV" 0 0
flash_dump "$NOR_DEV" "$T/theirs-erase.bin"
expect_same "flash_eraseall and flash_erase give the same device" "$T/ours-erase.bin" "$T/theirs-erase.bin"
flash_fill "$NOR_DEV" "$T/fill.bin"
rec_run /usr/bin/update flashcp /tmp/a.bin "$NOR_DEV"
flash_dump "$NOR_DEV" "$T/ours-cp.bin"
flash_fill "$NOR_DEV" "$T/fill.bin"
flashcp "$T/a.bin" "$NOR_DEV"
flash_dump "$NOR_DEV" "$T/theirs-cp.bin"
expect_same "flashcp and mtd-utils' flashcp give the same device" "$T/ours-cp.bin" "$T/theirs-cp.bin"

step "NAND without bad-block support is refused before any erase"
make_data "$T/nobb.bin" $((1 << 20))
flash_fill "$NOBB_DEV" "$T/nobb.bin"
rec_run /usr/bin/update flash_eraseall "$NOBB_DEV"
expect_status 1
expect_stderr_has "update: bad block check not available"
expect_flash "$NOBB_DEV" "$T/nobb.bin"

step "devices that are no flash"
rec_put /tmp/plain "x"
rec_run /usr/bin/update flash_eraseall /tmp/plain
expect_status 1
expect_stderr_has "update: /tmp/plain: not a char device"
rec_run /usr/bin/update flashcp /tmp/a.bin /dev/null
expect_status 1
expect_stderr_has "update: /dev/null is not a MTD flash device"
