# Packages whose sub-image table cannot be installed whole, a package path the
# flash tools cannot take, and a flashcp source shorter than its region: each
# is refused before anything is erased, with a clear message and a non-zero
# exit, and every partition stays byte-for-byte as it was. The table lies in
# the first 4 KiB, which the package checksum does not cover: these packages
# pass the checksum. Board 7's partitions of 512 KiB each and small
# sub-images, so that the partitions are quick to copy and compare.
small_partitions
small_images
make_package "$T/Program.bin" "$FW_IMAGES"
fresh_recorder
flash_snapshot "$T/flash"
SIZE=$(size_of "$T/Program.bin")
KERNEL_AT=$(subimage_field "$T/Program.bin" 3 offset)
PROGRAM_AT=$(subimage_field "$T/Program.bin" 4 offset)

step "the comparison sees one changed byte"
mkdir -p "$T/changed" && cp "$T/flash/mtd3" "$T/changed/mtd3" && corrupt "$T/changed/mtd3" 1000
must_fail expect_flash_unchanged "$T/changed"

# refused TITLE MESSAGE [-check] COMMAND [ARG...]: an update of all from
# /mnt/usb/h of the package that COMMAND changed in $T/h.bin ends with
# MESSAGE and -1, and writes nothing; a failed update reboots, a check run
# does not
refused() {
	local title=$1 message=$2 check=
	shift 2
	[ "$1" = -check ] && { check=-check; shift; }
	step "$title"
	cp "$T/Program.bin" "$T/h.bin"
	"$@"
	rec_copy "$T/h.bin" /mnt/usb/h/Program.bin
	rec_run -t 60 /usr/bin/update -local /mnt/usb/h all $check
	expect_stdout_has "$message"
	expect_plan_refused "$T/flash" $check
	[ -n "$check" ] || expect_progress 101
}

# Real updates where a package admitted whole lost data (an emptied kernel
# partition, the head written as the kernel); check runs, which go through
# the same check and do not reboot, for the others.
refused "missing kernel entry" \
	"Refuse to install uImage.bin: sub image 3 \"uImage\" (offset $KERNEL_AT, length 0) is absent (length 0)" \
	subimage_set "$T/h.bin" 3 length 0
refused "program length past the end of the package: the kernel before it is not erased either" \
	"Refuse to install Program.bin: sub image 4 \"program.img\" (offset $PROGRAM_AT, length $((SIZE - PROGRAM_AT + 1))) ends past the end of the package" \
	subimage_set "$T/h.bin" 4 length $((SIZE - PROGRAM_AT + 1))
refused "kernel entry inside the head" \
	"Refuse to install uImage.bin: sub image 3 \"uImage\" (offset 256, length 150011) starts inside the package head or its sub-image table" \
	subimage_set "$T/h.bin" 3 offset 256
refused "check run: web offset wrapping past 32 bits" \
	"Refuse to install Activex.bin: sub image 5 \"activex.img\" (offset 4294967040, length 100003) runs past the 4 GiB a 32-bit offset reaches" \
	-check subimage_set "$T/h.bin" 5 offset 4294967040
refused "check run: count far past the file, every entry would lie inside the table" \
	"Refuse to install uImage.bin: sub image 3 \"uImage\" (offset $KERNEL_AT, length 150011) starts inside the package head or its sub-image table" \
	-check le32_put "$T/h.bin" 2048 4294967295
expect_stdout_has "sub image count 4294967295"

step "a package path of 64 characters or more: refused before the NAND erase"
LONG_DIR=/mnt/usb/$(printf '%060d' 0 | tr 0 d)
rec_copy "$T/Program.bin" "$LONG_DIR/Program.bin"
rec_run -t 60 /usr/bin/update -local "$LONG_DIR" all
expect_status 255
expect_stdout_has "Refuse to write flash: \"$LONG_DIR/Program.bin\" is 81 characters, more than the 63 the command runner takes in one word"
expect_stdout_lacks "flash_eraseall"
expect_flash_unchanged "$T/flash"
expect_progress 101
expect_reboot

step "flashcp from a source shorter than its region: nothing erased"
make_data "$T/short.bin" 100000
rec_copy "$T/short.bin" /tmp/short.bin
rec_run /usr/bin/update flashcp -l 300000 /tmp/short.bin /dev/mtd4
expect_status 1
expect_stderr_has "update: short read"
expect_stdout_lacks "Erasing block"
expect_flash_unchanged "$T/flash"
