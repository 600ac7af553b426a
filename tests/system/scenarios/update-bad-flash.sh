# A kernel partition whose blocks are all bad: the erase skips them, each of
# the ten write attempts fails, one second apart, and the update fails with
# -1 and reboots. The kernel comes first: nothing after it is written.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"
first=$(nand_block kernel 0)

step "full update onto a kernel partition without good blocks"
fresh_recorder $(seq "$first" $((first + 63)))
rec_run -t 150 /usr/bin/update -tftp 127.0.0.1 all
expect_status 255
check "ten write attempts" [ "$(stdout_count "NAND flash write failed[")" = 10 ]
expect_stdout_has "NAND flash write final failed."
expect_log_has "update uImage failed."
expect_stdout_has "update failed! please try again!, ulRet=-1"
# log stamps have whole seconds: nine pauses of 1 s lie between the first and the last attempt
t0=$(grep -F "NAND flash write failed[0]." "$REC/var/log/update.log" | cut -c12-19)
t9=$(grep -F "NAND flash write failed[9]." "$REC/var/log/update.log" | cut -c12-19)
apart=$(printf '%s\n%s\n' "$t0" "$t9" | awk -F: '{ s[NR] = $1 * 3600 + $2 * 60 + $3 }
	END { d = s[2] - s[1]; print (d < 0 ? d + 86400 : d) }')
check "attempts 0 and 9 at least 9 s apart ($t0, $t9)" [ "$apart" -ge 9 ]
expect_old uboot config program web
expect_progress 101
expect_no_file "$RECORD_FILE"
expect_reboot
