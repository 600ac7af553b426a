# The environment pair brought to the boot loader a run leaves in flash.
# Board 7's NAND with partitions of 512 KiB, the recorder of bootenv-reseal
# (inner version QMTKX500Q007C05, boot loader revision 57, both copies
# sealed at 512 KiB) and a package of the 22P15 generation, whose boot loader
# reads its environment at 128 KiB.
#
# A boot loader update handed over to the package's own updater (a stand-in
# that waits a second, then writes the package's boot loader with the
# recorder's tools): the environment is re-sealed before the stand-in
# starts and the backup once it has succeeded, so both end at 128 KiB; a cut
# while the stand-in runs leaves the old boot loader its backup at 512 KiB.
#
# States a cut can leave, made directly, and the same update run again with
# the new boot loader's revision (60): a backup torn in its re-seal is
# rebuilt from the environment at 128 KiB, never sealed as it is; a backup
# left at 512 KiB after the new boot loader was written is re-sealed,
# although that revision says no re-seal is needed.
small_partitions
small_images
PKG_PUBLIC=R3122P15 make_package "$T/plain.bin" "$FW_IMAGES"
# the boot loader's sub-image comes first: adding the updater moves it not
cat >"$T/writer.bin" <<EOF
#!/bin/sh
for a in "\$@"; do echo "\$a"; done >/tmp/args
sleep 1
/bin/busybox flash_eraseall /dev/mtd1 >/dev/null &&
	/usr/sbin/nandwrite -p /dev/mtd1 -g $(subimage_field "$T/plain.bin" 0 offset) -l $(size_of "$T/uboot.img") \
		-m "\${3}Program.bin" || exit 9
echo "stand-in updater wrote the boot loader"
EOF
PKG_PUBLIC=R3122P15 updater_package "$T/handover.bin" writer.bin

# reseal_recorder PACKAGE: the recorder whose boot loader update re-seals
# the pair, with PACKAGE in /mnt/usb/u
reseal_recorder() {
	fresh_recorder
	cut_recorder_uboot
	env_pair
	rec_copy "$1" /mnt/usb/u/Program.bin
}

step "hand-over of the boot loader: both copies end at 128 KiB, each re-sealed on its side"
reseal_recorder "$T/handover.bin"
rec_run -t 120 /usr/bin/update -local /mnt/usb/u u-boot -wait
expect_status 0
expect_stdout_has "stand-in updater wrote the boot loader"
check "the environment before the package's updater starts, the backup after it" \
	in_log_order "Env re-sealed at 0x20000" "Launch update cmd (" "BakEnv re-sealed at 0x20000" \
	"success to update envcrc bakenvcrc."
expect_new "$T/handover.bin" uboot
expect_env /dev/mtd2 0x20000 "$T/env-mtd2.txt"
expect_env /dev/mtd7 0x20000 "$T/env-mtd7.txt"

# the cut case "handover": the recorder above, what a cut leaves read as for "uboot"
cut_prepare_handover() { reseal_recorder "$T/handover.bin"; }
cut_classify_handover() { cut_classify_uboot; }
cut_at -a "Launch update cmd (" handover 300 /usr/bin/update -local /mnt/usb/u u-boot -wait
check "a cut during the hand-over leaves the old boot loader its backup at 512 KiB" \
	[ "$CUT_STATE" = "uboot old env 128K bakenv 512K" ]

# the state of a cut after the new boot loader was written: the environment
# at 128 KiB, the new boot loader running, the backup as BACKUP left it
cut_after_uboot() {
	reseal_recorder "$T/plain.bin"
	rec_proc uboot_rev "RB60.10-201807\n"
	flash_fill /dev/mtd1 "$T/uboot.img"
	mkenvimage -s 0x20000 -o "$T/env128-mtd2.bin" "$T/env-mtd2.txt" || setup_fail "mkenvimage"
	flash_fill /dev/mtd2 "$T/env128-mtd2.bin"
	flash_fill /dev/mtd7 "$1"
}

step "a backup torn in its re-seal: rebuilt from the environment at 128 KiB"
cp "$T/env-mtd7.bin" "$T/env-mtd7-torn.bin"
corrupt "$T/env-mtd7-torn.bin" 20
cut_after_uboot "$T/env-mtd7-torn.bin"
rec_run -t 120 /usr/bin/update -local /mnt/usb/u u-boot -wait
expect_status 0
expect_stdout_has "the boot loader in flash is the package's: it reads its environment at 0x20000"
expect_stdout_has "BakEnv fails its seal at 0x20000 and at 0x80000: it is rebuilt from Env at 0x20000"
expect_stdout_has "BakEnv rebuilt from Env at 0x20000"
expect_env /dev/mtd2 0x20000 "$T/env-mtd2.txt"
expect_env /dev/mtd7 0x20000 "$T/env-mtd2.txt"
expect_new "$T/plain.bin" uboot

step "a backup left at 512 KiB under the new boot loader: re-sealed, whatever its revision says"
cut_after_uboot "$T/env-mtd7.bin"
rec_run -t 120 /usr/bin/update -local /mnt/usb/u u-boot -wait
expect_status 0
expect_stdout_lacks "Local need to update env"
expect_stdout_has "BakEnv is sealed at 0x80000: it is re-sealed at 0x20000"
expect_stdout_has "BakEnv re-sealed at 0x20000"
expect_env /dev/mtd2 0x20000 "$T/env-mtd2.txt"
expect_env /dev/mtd7 0x20000 "$T/env-mtd7.txt"
