# One update at a time, run from RAM. A second update started while one runs
# prints "Update is running, please wait." and exits 255 without touching the
# log, while the first runs on from its RAM copy in its own directory in /tmp
# (/tmp/update-run.XXXXXX/memupdate), past a reader of its output
# that went away (SIGPIPE), to its end. Of two updates started at once exactly
# one writes the flash. An updater whose path has 64 characters or more cannot
# relocate itself: the run reboots the recorder and writes nothing.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"

step "a second update while one runs"
fresh_recorder
rec_copy "$T/Program.bin" /mnt/usb/fw/Program.bin
rec_sh '
mkfifo /tmp/out
head -c 1 </tmp/out >/dev/null &
/usr/bin/update -local /mnt/usb/fw all -wait >/tmp/out 2>&1 &
first=$!
i=0
while [ ! -e /tmp/update_rate.log ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
echo "first runs from $(readlink /proc/$first/exe)"
/usr/bin/update -local /mnt/usb/fw all -wait
echo "second $?"
wait $first
echo "first $?"'
expect_stdout_run_has "first runs from RUNDIR/memupdate"
expect_stdout_line "Update is running, please wait."
expect_stdout_line "second 255"
expect_stdout_line "first 0"
expect_components "$T/Program.bin" kernel program web
check "one start line in the log" [ "$(log_count "Start update process:")" = 1 ]
expect_no_reboot

step "two updates started at once"
fresh_recorder
rec_copy "$T/Program.bin" /mnt/usb/fw/Program.bin
rec_sh '
/usr/bin/update -local /mnt/usb/fw all -wait >/tmp/a.out 2>&1 &
a=$!
/usr/bin/update -local /mnt/usb/fw all -wait >/tmp/b.out 2>&1 &
b=$!
wait $a; echo "status $?"
wait $b; echo "status $?"
cat /tmp/a.out /tmp/b.out'
check "one ends with 0, the other with 255" \
	[ "$(grep '^status ' "$OUT/stdout" | sort | tr '\n' ' ')" = "status 0 status 255 " ]
check "one refusal" [ "$(stdout_count "Update is running, please wait.")" = 1 ]
check "one start line in the log" [ "$(log_count "Start update process:")" = 1 ]
expect_components "$T/Program.bin" kernel program web

step "an updater whose path has 64 characters or more"
fresh_recorder
rec_copy "$T/Program.bin" /mnt/usb/fw/Program.bin
LONG=/tmp/a-directory-whose-name-gives-the-updater-a-long-path/update
check "the path has 64 characters or more" [ ${#LONG} -ge 64 ]
rec_sh "mkdir -p ${LONG%/*} && cp /usr/bin/update $LONG && $LONG -local /mnt/usb/fw all"
expect_status 255
expect_stdout_has "read update link failed, error: File name too long"
expect_no_file /tmp/memupdate
expect_no_file /var/log/update.log
expect_components "$T/Program.bin"
expect_reboot
