# "-debug": one bare image fetched and written straight into its partition,
# without a package. Refused without writing: a request for the
# configuration (no image of its own) and a local image that is not there; a
# write that fails still says "update uImage failed."; each failure ends with
# the debug load's own reboot command line. Written: a kernel by tftp from a
# path, a boot loader by ftp, a kernel read in place from a local directory.
# One chip for all: the refusals come first, and each write is checked
# against what it must change and what it must leave.
make_data "$T/uImage" 1572911
make_data "$T/uImage.local" 1048579
make_data "$T/u-boot.bin" 300007
serve "$T/uImage" img/uImage
serve "$T/u-boot.bin"
fresh_recorder

# expect_debug_reboot: the reboot command line of a failed debug load ran:
# "reboot" asked process 1 once, then "r" went to the kernel's reset file
expect_debug_reboot() {
	check "one reboot request to process 1" [ "$(grep -c '^TERM' "$OUT/signals")" = 1 ]
	check "reset request 'r' in /proc/rmc/test" _rmc_is r
}

step "the configuration has no image of its own"
rec_run -t 60 /usr/bin/update -tftp 127.0.0.1 config -debug
expect_status 255
expect_stdout_has "not support this type, please check you param!"
expect_stdout_has "load or update failed!"
expect_daemons_running
expect_debug_reboot

step "a local image that is not there"
rec_reset
rec_run -t 60 /usr/bin/update -local /mnt/usb uImage -debug
expect_status 255
expect_stdout_has "image file /mnt/usb/uImage cannot be examined: No such file or directory; nothing written"
expect_stdout_lacks "update uImage failed."
expect_debug_reboot

step "a write that fails: the flash tool runner is missing"
rec_reset
rec_copy "$T/uImage.local" /mnt/usb/uImage
rm -f "$REC/bin/busybox"
rec_run -t 60 /usr/bin/update -local /mnt/usb uImage -debug
expect_status 1
expect_stdout_has "Failed to exe cmd No such file or directory"
expect_stdout_has "update uImage failed."
expect_stdout_has "load or update failed!"
expect_debug_reboot
expect_old kernel program web uboot config

step "kernel by tftp from a path"
rec_reset
rec_run /usr/bin/update -tftp 127.0.0.1 -path img uImage -debug -wait
expect_status 0
expect_log_has "loading cmd: tftp -g -r img/uImage -l /tmp/uImage 127.0.0.1 -b 8192"
expect_log_has "loading done!"
expect_flash_good /dev/mtd4 "$T/uImage"
expect_erased_good /dev/mtd4 "$(size_of "$T/uImage")"
expect_old program web uboot config
expect_progress 40
expect_daemons_stopped
expect_no_reboot

step "boot loader by ftp"
rec_reset
rec_run /usr/bin/update -ftp 127.0.0.1 u-boot -debug -wait
expect_status 0
expect_log_has "loading cmd: ftpget -u admin -p '***' 127.0.0.1 /tmp/u-boot.bin u-boot.bin"
expect_log_lacks "pqmzw"
expect_flash_good /dev/mtd1 "$T/u-boot.bin"
expect_flash_good /dev/mtd4 "$T/uImage"
expect_old program web config

step "kernel in place from a local directory, then the reboot"
rec_reset
rec_copy "$T/uImage.local" /mnt/usb/uImage
rec_run -t 60 /usr/bin/update -local /mnt/usb uImage -debug
expect_status 0
expect_log_lacks "loading cmd"
expect_log_has "/usr/sbin/nandwrite -p /dev/mtd4 -g 0 -l $(size_of "$T/uImage.local") -m /mnt/usb/uImage"
expect_flash_good /dev/mtd4 "$T/uImage.local"
expect_erased_good /dev/mtd4 "$(size_of "$T/uImage.local")"
expect_flash_good /dev/mtd1 "$T/u-boot.bin"
expect_reboot
