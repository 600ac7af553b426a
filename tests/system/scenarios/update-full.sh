# Full updates ("all": kernel, program and web on board 7) by each way of
# fetching the package: tftp, ftp with a given login, ftp with the default
# login, and a local directory read in place. Each ends with the sub-images
# on their partitions (the package's boot loader and configuration left
# alone), progress 100, the record file, the summary and the reboot request.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
serve "$T/Program.bin"

# full_update TITLE ARG...: one full update on a fresh recorder
full_update() {
	step "full update $1"
	shift
	fresh_recorder
	rec_copy "$T/Program.bin" /mnt/usb/fw/Program.bin
	rec_run -t 150 /usr/bin/update "$@"
	expect_status 0
	expect_components "$T/Program.bin" kernel program web
	# the old kernel was longer: its tail is erased, not left behind
	expect_erased_good /dev/mtd4 "$(size_of "$T/kernel.img")"
	expect_progress 100
	expect_record QMTKX600Q001C02_240301
	expect_stdout_has "update uImage......"
	expect_stdout_has "update program......"
	expect_stdout_has "update web oem activex & logo......"
	# the summary is the relaunched updater's: a run that may hand over prints none
	expect_stdout_lacks "update all success!"
	expect_stdout_has "Update success. System reboot now..."
	expect_log_has "done!"
	expect_daemons_stopped
	expect_reboot
}

full_update "by tftp" -tftp 127.0.0.1 all
expect_log_has "loading cmd: mkdir -p /tmp;tftp -g -r Program.bin -l /tmp/Program.bin 127.0.0.1 -b 8192 2>>/var/log/update.log"
expect_tool_call "nandwrite -p /dev/mtd5 -g $(subimage_field "$T/Program.bin" 4 offset) -l $(size_of "$T/program.img") -m /tmp/Program.bin"
expect_no_file /tmp/Program.bin

full_update "by ftp with a user name and password" -ftp 127.0.0.1 all -u recftp -p Ftp-Pass-42
expect_log_has "Start update process: /usr/bin/update -ftp 127.0.0.1 all -u recftp -p *** "
expect_log_has "ftpget -u recftp -p '***' 127.0.0.1 /tmp/Program.bin Program.bin"
expect_log_lacks "Ftp-Pass-42"
check "the ftp server served the package to recftp" grep -q '\[recftp\] OK DOWNLOAD:.*/Program.bin' /run/vsftpd.log

full_update "by ftp with the default login" -ftp 127.0.0.1 all
expect_log_has "ftpget -u admin -p '***' 127.0.0.1 /tmp/Program.bin Program.bin"
expect_log_lacks "pqmzw"
check "the ftp server served the package to admin" grep -q '\[admin\] OK DOWNLOAD:.*/Program.bin' /run/vsftpd.log

full_update "from a local directory" -local /mnt/usb/fw all
expect_log_lacks "loading Program.bin...."
expect_tool_call "nandwrite -p /dev/mtd4 -g $(subimage_field "$T/Program.bin" 3 offset) -l $(size_of "$T/kernel.img") -m /mnt/usb/fw/Program.bin"
expect_no_file /tmp/Program.bin
expect_same "the local package is left in place" "$T/Program.bin" "$REC/mnt/usb/fw/Program.bin"
