# One plan before any change. On board 7's NAND with both environment copies
# sealed at 512 KiB and a boot loader (revision 57) whose update to the
# small-block generation re-seals them, a boot loader update that cannot be
# written (an empty boot loader entry, a package path too long for the
# command runner) is refused before anything changes: the environment pair,
# the boot loader and every other partition stay byte for byte as they were,
# in the update and in its check run alike. A check run and an update agree
# on a package the slave rule cannot install, and on a package cut short
# (252 both). A damaged environment copy is rebuilt from the other's
# contents, never sealed as it is. Board 7's partitions of 512 KiB each, so
# that they are quick to copy and compare.
small_partitions
small_images
IMAGES=$FW_IMAGES
PKG_PUBLIC=R3122P15 make_package "$T/Program.bin" "$IMAGES"
cp "$T/Program.bin" "$T/no-uboot.bin"
subimage_set "$T/no-uboot.bin" 0 length 0

# a recorder whose boot loader update to 22P15 re-seals the pair, its flash as copied to $T/flash
reseal_recorder() {
	fresh_recorder
	rec_put /.version "PUB:R3120P05\nINN:QMTKX500Q007C05_230601\nBUILD:2023-06-01 10:00:00\n"
	rec_proc uboot_rev "RB57.10-201701\n"
	env_pair
	flash_snapshot "$T/flash"
}

# refused TITLE MESSAGE DIR ARG...: a run of the package in the local
# directory DIR ends 255 with MESSAGE and changes nothing, with and without
# -check; the update reboots, the check run does not
refused() {
	local title=$1 message=$2 dir=$3 check
	shift 3
	for check in "" -check; do
		step "$title${check:+ (check run)}"
		rec_run -t 60 /usr/bin/update -local "$dir" "$@" $check
		expect_stdout_has "$message"
		expect_stdout_lacks "flash_eraseall"
		expect_plan_refused "$T/flash" $check
	done
}

reseal_recorder
rec_copy "$T/no-uboot.bin" /mnt/usb/a/Program.bin
refused "a boot loader entry of length 0: the pair is not re-sealed either" \
	"Refuse to install Uboot.bin: sub image 0 \"u-boot.bin\" (offset 4096, length 0) is absent (length 0)" \
	/mnt/usb/a u-boot

LONG_DIR=/mnt/usb/$(printf '%058d' 0 | tr 0 d)
rec_copy "$T/Program.bin" "$LONG_DIR/Program.bin"
refused "a valid package under a 67-character directory" \
	"Refuse to write flash: \"$LONG_DIR/Program.bin\" is 79 characters, more than the 63 the command runner takes in one word" \
	"$LONG_DIR" u-boot

step "the slave rule adds the slave boot loader, which the package lacks: refused, check run and update alike"
fresh_recorder
rec_put /.version "PUB:B3118P10\nINN:QMTKX500Q002C17_220101\nBUILD:2022-01-01 10:00:00\n"
flash_snapshot "$T/flash"
PKG_PUBLIC=B3120P05 make_package "$T/slave-rule.bin" "$IMAGES"
rec_copy "$T/slave-rule.bin" /mnt/usb/s/Program.bin
refused "slave rule without slave images" "Refuse to install SlaveUboot.bin: sub image 11" /mnt/usb/s all

step "a package cut short by 500 bytes: 252, check run and update alike"
fresh_recorder
flash_snapshot "$T/flash"
head -c $(($(size_of "$T/Program.bin") - 500)) "$T/Program.bin" >"$T/short.bin"
rec_put /.version "PUB:R3120P05\nINN:R3120P05_230601\nBUILD:2023-06-01 10:00:00\n"
rec_copy "$T/short.bin" /mnt/usb/c/Program.bin
for check in -check ""; do
	rec_run -t 60 /usr/bin/update -local /mnt/usb/c all $check
	expect_status 252
	expect_stdout_has "update check crc failed."
	expect_flash_unchanged "$T/flash"
done

step "a damaged backup copy is rebuilt from the environment before the boot loader is written, the environment re-sealed after"
reseal_recorder
cp "$T/env-mtd7.bin" "$T/env-mtd7-damaged.bin"
corrupt "$T/env-mtd7-damaged.bin" 20
flash_fill /dev/mtd7 "$T/env-mtd7-damaged.bin"
rec_copy "$T/Program.bin" /mnt/usb/u/Program.bin
rec_run -t 60 /usr/bin/update -local /mnt/usb/u u-boot -wait
expect_status 0
expect_stdout_has "BakEnv fails its seal at 0x20000 and at 0x80000: it is rebuilt from Env at 0x20000 before the boot loader is written"
expect_stdout_has "Env is sealed at 0x80000: it is re-sealed at 0x20000 after the boot loader is written"
check "the backup is rebuilt before the boot loader is written, the environment re-sealed after" \
	in_log_order "BakEnv rebuilt from Env at 0x20000" "Begin write flash, mtd:/dev/mtd1" "Env re-sealed at 0x20000"
expect_env /dev/mtd2 0x20000 "$T/env-mtd2.txt"
expect_env /dev/mtd7 0x20000 "$T/env-mtd2.txt"
expect_components "$T/Program.bin" uboot
