# Update runs that fail to fetch: the tftp server has no package, or cannot
# be reached. The worker stops the recorder's daemons ("killall daemon core")
# before the fetch, tries six times (pauses of 1, 2, 4, 8 and 16 s between
# the attempts), shows the last attempt's cause, and the failed run ends in the reboot
# sequence, "-wait" notwithstanding: SIGTERM to process 1 after 6, 2 and 1
# seconds, then "r" into /proc/rmc/test.
nand_flash

step "failed tftp update: daemons stopped, progress 101, reboot requested"
rec_run -t 150 /usr/bin/update -tftp 127.0.0.1 program -wait
expect_status 255
expect_daemons_stopped
expect_progress 101
expect_log_has "Start update process: /usr/bin/update -tftp 127.0.0.1 program -wait"
expect_log_has "load bin file failed! please try again!"
expect_log_has "Update failed. System reboot soon..."
expect_reboot

step "unreachable tftp server: six attempts, then the reboot"
rec_reset
nand_flash
rec_run -t 150 /usr/bin/update -tftp 192.0.2.1 all
expect_status 255
# the client's own error line goes to the log, once per attempt, and the
# last one also to the console
check "six tftp attempts" [ "$(grep -c '^tftp: ' "$REC/var/log/update.log")" = 6 ]
expect_stdout_has "fetching Program.bin failed 6 times, the last time: tftp: "
check "one final failure" [ "$(log_count "load bin file failed! please try again!")" = 1 ]
expect_progress 101
expect_reboot

step "a version report neither stops the daemons nor reboots"
rec_run /usr/bin/update -v
expect_status 0
expect_daemons_running
expect_no_reboot
