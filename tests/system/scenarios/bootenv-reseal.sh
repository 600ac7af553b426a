# The boot environment pair across firmware generations. Board 7's
# "/dev/mtd2" and its backup "/dev/mtd7" each hold an environment of their
# own, sealed at 512 KiB by mkenvimage. On a model that re-seals (inner
# version QMTKX500Q007C05...) with a boot loader older than revision 58, a boot
# loader update to the small-block generation (22P15) re-seals both at 128 KiB,
# the environment just before the boot loader is written and its backup just
# after, so that the boot loader in flash always has a copy sealed at the size
# it reads: fw_printenv reads each copy with a 128 KiB
# configuration and finds that copy's own variables, and no 512 KiB seal is
# left. An update that needs no re-seal (revision 58 or later, the pair at
# 128 KiB) leaves both copies as they are. An update back to the large-block
# generation (22P14) seals both at 512 KiB again, which gives mkenvimage's
# blocks byte for byte. (Both packages carry the same boot loader image, so
# once it is in flash the boot loader there is the package's.)
fw_images
PKG_PUBLIC=R3122P15 make_package "$T/small.bin" "$FW_IMAGES"
PKG_PUBLIC=R3122P14 make_package "$T/large.bin" "$FW_IMAGES"

step "boot loader update to the small-block generation: both copies re-sealed at 128 KiB"
fresh_recorder
rec_put /.version "PUB:R3120P05\nINN:QMTKX500Q007C05_230601\nBUILD:2023-06-01 10:00:00\n"
rec_proc uboot_rev "RB57.10-201701\n"
env_pair
serve "$T/small.bin" Program.bin
rec_run /usr/bin/update -tftp 127.0.0.1 u-boot -wait
expect_status 0
expect_stdout_has "Local need to update env"
expect_stdout_has "success to update envcrc bakenvcrc."
check "the environment is re-sealed before the boot loader is written, its backup after" \
	in_log_order "loading u-boot.bin...." "Env re-sealed at 0x20000" "Begin write flash, mtd:/dev/mtd1" \
	"Write flash over." "BakEnv re-sealed at 0x20000" "success to update envcrc"
expect_components "$T/small.bin" uboot
for n in mtd2 mtd7; do
	expect_env /dev/$n 0x20000 "$T/env-$n.txt"
	expect_no_env /dev/$n 0x80000
	# past the new block the partition is as mkenvimage left it
	region "$T/env-$n.bin" 131072 393216 >"$T/env-$n.tail"
	expect_flash /dev/$n "$T/env-$n.tail" 131072
done

step "no re-seal needed: both copies byte for byte as they were"
rec_proc uboot_rev "RB60.10-201807\n"
for n in mtd2 mtd7; do
	simmtd read /dev/$n 0 $((0x80000)) >"$T/small-$n.bin" || setup_fail "read /dev/$n"
done
rec_run /usr/bin/update -tftp 127.0.0.1 u-boot -wait
expect_status 0
expect_stdout_has "no need to update envcrc bakenvcrc."
expect_stdout_lacks "Local need to update env"
expect_stdout_lacks "Image need to update env"
expect_flash /dev/mtd2 "$T/small-mtd2.bin"
expect_flash /dev/mtd7 "$T/small-mtd7.bin"

step "back to the large-block generation: both sealed at 512 KiB again"
serve "$T/large.bin" Program.bin
rec_run /usr/bin/update -tftp 127.0.0.1 u-boot -wait
expect_status 0
expect_stdout_has "Image need to update env"
expect_stdout_has "success to update envcrc bakenvcrc."
for n in mtd2 mtd7; do
	expect_env /dev/$n 0x80000 "$T/env-$n.txt"
	expect_flash /dev/$n "$T/env-$n.bin"
done
