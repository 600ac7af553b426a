# The stand-ins for the recorder's own tools do their job for real: the NAND
# tools write the flash (skipping bad blocks), ubiupdatevol fills a UBI
# volume, flash_tool and loadtools store what they get; the parameter device
# and the kernel files answer as the recorder's kernel would.
nand_flash "$(nand_block ActiveX 1)"
make_data "$T/pkg.bin" 700000
rec_copy "$T/pkg.bin" /tmp/pkg.bin

step "nandwrite -p writes the region past a bad block"
rec_run /usr/sbin/nandwrite -p /dev/mtd6 -g 1234 -l 400000 -m /tmp/pkg.bin
expect_status 0
region "$T/pkg.bin" 1234 400000 >"$T/want.bin"
expect_flash_good /dev/mtd6 "$T/want.bin"
expect_erased_good /dev/mtd6 400000
expect_tool_call "nandwrite -p /dev/mtd6 -g 1234 -l 400000 -m /tmp/pkg.bin"

step "nandwrite -o writes the same way, nandwrite_mboot writes the boot loader partition"
rec_run /usr/sbin/nandwrite -o /dev/mtd10 -g 0 -l 65536 -m /tmp/pkg.bin
expect_status 0
region "$T/pkg.bin" 0 65536 >"$T/want.bin"
expect_flash_good /dev/mtd10 "$T/want.bin"
rec_run /usr/sbin/nandwrite_mboot -g 100 -l 200000 -m /tmp/pkg.bin
expect_status 0
region "$T/pkg.bin" 100 200000 >"$T/want.bin"
expect_flash_good /dev/mtd1 "$T/want.bin"

step "NAND tools refuse a wrong command line"
rec_run /usr/sbin/nandwrite -p /dev/mtd6 -g 0 -m /tmp/pkg.bin
expect_status 1
rec_run /usr/sbin/nandwrite_mboot -g 0 -l 10
expect_status 1

step "ubiupdatevol puts the region into a UBI volume"
ubi_volume program_slave tvconfig
rec_run /usr/sbin/ubiupdatevol /dev/ubi0_0 --skip 5000 -s 123456 /tmp/pkg.bin
expect_status 0
region "$T/pkg.bin" 5000 123456 >"$T/want.bin"
# a static volume reads back exactly the data written to it
cat /dev/ubi0_0 >"$T/vol.bin"
expect_same "the volume holds the region and nothing more" "$T/want.bin" "$T/vol.bin"

step "flash_tool and loadtools store what they get"
rec_put /tmp/bootlogo_non.gz "logo"
rec_put /tmp/manu.txt "DEVICE_SERIAL_NUMBER:X\n"
rec_sh 'flash_tool w /tmp/bootlogo_non.gz && loadtools /tmp/manu.txt ManuInfo && loadtools /tmp/manu.txt CfgInfo'
expect_status 0
expect_stored flash_tool/bootlogo_non.gz "$REC/tmp/bootlogo_non.gz"
expect_stored loadtools/ManuInfo "$REC/tmp/manu.txt"
expect_stored loadtools/CfgInfo "$REC/tmp/manu.txt"
rec_sh 'loadtools /tmp/manu.txt Other'
expect_status 1

step "the parameter device keeps variables"
nvram_set slave_bootcmd "nand read 0x82000000 0x7440000 0x80000"
rec_sh '/sim/bin/simnvram get slave_bootcmd && /sim/bin/simnvram set sync_mmap 1 && /sim/bin/simnvram get sync_mmap'
expect_status 0
expect_stdout_is "nand read 0x82000000 0x7440000 0x80000\n1\n"
expect_nvram sync_mmap 1
expect_nvram_written sync_mmap 1
rec_sh '/sim/bin/simnvram get no_such_name'
expect_status 1
expect_stderr_has "No such file or directory"
nvram_refuse 2
rec_sh '/sim/bin/simnvram set sync_mmap 0'
expect_status 1
expect_nvram sync_mmap 1

step "the kernel files"
rec_proc nvram "MAC_ADDRESS:00:11:22:33:44:55\n"
rec_sh 'cat /proc/nvram | grep MAC_ADDRESS; cat /proc/uboot_rev; cat /proc/cmdline; echo r > /proc/rmc/test'
expect_status 0
expect_stdout_is "MAC_ADDRESS:00:11:22:33:44:55\n$DEFAULT_UBOOT_REV\n$DEFAULT_CMDLINE\n"
check "the reset request is recorded" _rmc_is r
