# Power cuts on board 7's NAND: the run's whole namespace killed at once
# (cut_run), then every partition read as the cut left it (old, new, torn)
# and each environment copy read by fw_printenv (valid at 128 KiB, at
# 512 KiB, or neither). A few cuts of each kind of run; the full tables,
# with cuts spread over the run and the edges bisected, are the power-cut
# benchmarks (bench/system).
#
# A whole update ("all"): a cut as each of kernel, program and web begins
# to change. Every cut leaves them changed in their order, one at a time,
# and the boot loader, configuration and environment alone; while the
# kernel is torn, and while the new kernel is beside the old or a torn
# program, the recorder does not boot.
#
# A boot loader update that re-seals the pair at 128 KiB: a cut as each of
# the environment, the boot loader and the backup begins to change, and one
# just after the environment's re-seal, with the old boot loader still in
# flash. Every cut leaves the boot loader in flash a valid copy at its own
# size (old: 512 KiB, new: 128 KiB), and never both copies invalid. A cut
# during the boot loader's own erase and write leaves it torn, neither old
# nor new: the recorder does not start (a brick in the table) until a boot
# loader is written back by other means, which may bring either generation,
# so such a cut must leave a copy at each size (cut_classify_uboot). Run
# again after the last cut (the old boot loader starts), the update
# re-seals only the backup, after the new boot loader.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
PKG_PUBLIC=R3122P15 make_package "$T/small.bin" "$FW_IMAGES"

serve "$T/Program.bin"
cut_sweep all "/dev/mtd4 /dev/mtd5 /dev/mtd6" 0 0 0 0 /usr/bin/update -tftp 127.0.0.1 all -wait
check "a cut as the kernel begins to change leaves it torn: no boot" \
	[ "$(cut_seen_at all /dev/mtd4)" = "kernel torn program old web old: brick" ]
check "a cut as the program begins to change leaves the new kernel with a torn program: no boot" \
	[ "$(cut_seen_at all /dev/mtd5)" = "kernel new program torn web old: brick" ]
check "a cut as the web begins to change leaves kernel and program new: it boots" \
	[ "$(cut_seen_at all /dev/mtd6)" = "kernel new program new web torn: boots" ]
cut_table all "power cuts of a whole update"

serve "$T/small.bin" Program.bin
cut_sweep uboot "/dev/mtd2 /dev/mtd1 /dev/mtd7" 0 0 0 0 /usr/bin/update -tftp 127.0.0.1 u-boot -wait
check "after the run both copies are sealed at 128 KiB" [ "$CUT_END_STATE" = "uboot new env 128K bakenv 128K" ]
check "a cut as the boot loader begins to change leaves it torn, the environment at 128 KiB, the backup at 512 KiB" \
	[ "$(cut_seen_at uboot /dev/mtd1)" = "uboot torn env 128K bakenv 512K: brick" ]
cut_at -a "Env re-sealed at 0x20000" uboot 0 /usr/bin/update -tftp 127.0.0.1 u-boot -wait
check "a cut just after the environment's re-seal leaves the backup at 512 KiB" \
	[ "${CUT_STATE#* env }" = "128K bakenv 512K" ]

step "uboot: the update again after that cut"
rec_reset
cut_recorder_uboot
rec_run /usr/bin/update -tftp 127.0.0.1 u-boot -wait
expect_status 0
check "only the backup is re-sealed, after the boot loader is written" \
	in_log_order "Begin write flash, mtd:/dev/mtd1" "Write flash over." "BakEnv re-sealed at 0x20000"
check "one copy re-sealed" [ "$(log_count "Env re-sealed at ")" = 1 ]
expect_components "$T/small.bin" uboot
expect_env /dev/mtd2 0x20000 "$T/env-mtd2.txt"
expect_env /dev/mtd7 0x20000 "$T/env-mtd7.txt"
cut_table uboot "power cuts of a boot loader update with the re-seal"
