# A failed web plug-in write does not stop the installation. With the web
# partition's NAND write failing (a stand-in for the recorder's nandwrite that
# refuses /dev/mtd6), "update -local DIR all config" still writes kernel and
# program, runs the configuration call (on a jffs2 root its partition is
# erased), and ends as failed with the web write's code: no "done!",
# progress 101, the reboot "-wait" notwithstanding (the recorder was
# changed), and the update record naming the package's version, which the
# recorder now starts. Board 7's partitions of 512 KiB each.
small_partitions
small_images
make_package "$T/Program.bin" "$FW_IMAGES"
fresh_recorder
rec_cmdline "mem=256M console=ttyAMA0,115200 root=/dev/mtdblock5 rootfstype=jffs2 rw"
mv "$REC/usr/sbin/nandwrite" "$REC/usr/sbin/nandwrite.real"
cat >"$REC/usr/sbin/nandwrite" <<'EOF'
#!/bin/sh
case " $* " in
*" /dev/mtd6 "*) echo "nandwrite: /dev/mtd6 refused by the test" >&2; exit 1 ;;
esac
exec /usr/sbin/nandwrite.real "$@"
EOF
chmod +x "$REC/usr/sbin/nandwrite"
rec_copy "$T/Program.bin" /mnt/usb/p/Program.bin

step "the web write fails: the configuration call still runs, the update ends as failed"
rec_run -t 120 /usr/bin/update -local /mnt/usb/p all config -wait
expect_status 255
expect_stdout_has "update Activex.bin failed, ulRet=-1: the update goes on and ends as failed"
check "the configuration call comes after the failed web write" \
	in_log_order "update Activex.bin failed" "remount config mtd as read-only" "loading config...."
expect_stdout_has "update failed! please try again!, ulRet=-1"
expect_stdout_lacks "done!"
expect_new "$T/Program.bin" kernel program
expect_erased /dev/mtd3
expect_progress 101
expect_record QMTKX600Q001C02_240301
expect_reboot
