# Hand-over to the updater a package carries ("Update.bin", entry 8 on board
# 7). With a build of this updater whose start line is marked, a full update
# and a two-component update are installed by the package's updater: its
# lines in the same update log, the flash read back against the package, the
# run's exit status its own, and the package's name restored between two
# hand-overs. With a stand-in that records its arguments: a failing package
# updater's status is the run's; words this updater does not know reach it
# as single arguments. Refused before anything is extracted: a package
# without an updater for the board, and one with a wrong checksum (-force
# notwithstanding).
fw_images
make_package "$T/plain.bin" "$FW_IMAGES"
marked_updater
updater_package "$T/Program.bin" marked-updater.bin
script_updater stand-in.bin 7
updater_package "$T/stand-in.bin" stand-in.bin
cp "$T/stand-in.bin" "$T/bad.bin"
corrupt "$T/bad.bin" $(($(subimage_field "$T/bad.bin" 4 offset) + 1000))
serve "$T/Program.bin"
serve "$T/plain.bin" plain/Program.bin
serve "$T/stand-in.bin" stand-in/Program.bin
serve "$T/bad.bin" bad/Program.bin

step "full update by tftp, installed by the package's updater"
fresh_recorder
rec_run -t 150 /usr/bin/update -tftp 127.0.0.1 all
expect_status 0
expect_components "$T/Program.bin" kernel program web
expect_log_has "after encode, szUpdatePara: all  -w"
expect_log_run_has "Launch update cmd (chmod +x RUNDIR/busybox; RUNDIR/busybox update -local /tmp/ all  -w -loop)"
expect_log_has "${MARKED_START}update -local /tmp/ all -w -loop "
check "one start line of the package's updater" [ "$(marked_count)" = 1 ]
# the summary of a relaunched updater (-loop); the first run prints none
expect_stdout_has "update all success!"
expect_log_has "done!"
# started from the run's own directory, which goes with the run
expect_no_file /tmp/busybox
expect_no_run_dir
expect_no_file /tmp/lnAll.bin
expect_progress 100
expect_record QMTKX600Q001C02_240301
expect_reboot

step "two hand-overs in one run: the package's name is back for the second"
fresh_recorder
rec_run -t 150 /usr/bin/update -tftp 127.0.0.1 program activex -wait
expect_status 0
expect_components "$T/Program.bin" program web
expect_log_has "${MARKED_START}update -local /tmp/ program -w -loop "
expect_log_has "${MARKED_START}update -local /tmp/ activex -w -loop "
check "two start lines of the package's updater" [ "$(marked_count)" = 2 ]
expect_log_lacks "failed to rename"
expect_no_file /tmp/lnProgram.bin
expect_no_file /tmp/lnActivex.bin
expect_no_reboot

step "a package updater that fails: its exit status is the run's, and the run reboots"
fresh_recorder
rec_run /usr/bin/update -tftp 127.0.0.1 -path stand-in program -wait
expect_status 7
expect_file /tmp/args "update\n-local\n/tmp/\nprogram\n-w\n-loop\n"
expect_stdout_run_has "Launch update cmd (chmod +x RUNDIR/busybox; RUNDIR/busybox update -local /tmp/ program  -w -loop) failed"
expect_stdout_has "Update failed. System reboot soon..."
expect_components "$T/stand-in.bin"
expect_progress 101
expect_reboot

step "words this updater does not know: named on the console (a backslash shown doubled), handed on one argument each"
rec_reset
rec_run /usr/bin/update -tftp 127.0.0.1 -path stand-in al 'a b' '$(>/tmp/X)' "it's"
expect_status 7
check "the console names them first" \
	[ "$(sed -n 1p "$OUT/stdout")" = "words not understood: al 'a b' '\$(>/tmp/X)' 'it'\\\\''s' -> handed to the package's own updater" ]
expect_file /tmp/args "update\n-local\n/tmp/\nal\na b\n\$(>/tmp/X)\nit's\n-loop\n"
expect_stdout_has "stand-in updater ran"
expect_no_file /tmp/X
expect_no_reboot

step "a package without an updater for the board"
rec_reset
rec_run /usr/bin/update -tftp 127.0.0.1 -path plain al
expect_status 255
expect_stdout_has "RelocateUpdate failed."
expect_progress 101
expect_no_file /tmp/busybox
expect_no_reboot

step "a package with a wrong checksum is refused before its updater is extracted, -force or not"
rec_reset
rec_run /usr/bin/update -tftp 127.0.0.1 -path bad program -f al
expect_status 252
expect_stdout_has "update check crc failed."
expect_progress 101
expect_no_file /tmp/busybox
expect_no_file /tmp/args
expect_no_reboot
