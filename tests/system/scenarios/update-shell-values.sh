# Values holding shell syntax reach the commands as one argument each and run
# nothing: an ftp login whose user name and password are shell syntax (an
# account of the ftp server), a server path, and a local directory holding
# ; $( ) ` ' and ". Read by a shell, each would create /tmp/X. A package path
# with a blank is refused by the partition writer before it erases anything:
# the flash tools run without a shell and would get two arguments.
fw_images
make_package "$T/Program.bin" "$FW_IMAGES"
ODD_DIR='fw;'\''$(>/tmp/X)'\''"`>/tmp/X`"'
serve "$T/Program.bin" "$ODD_DIR/Program.bin"

step "the values are live: inserted bare, in double or in plain single quotes, each creates /tmp/X"
for v in "$FTP_ODD_USER" "$FTP_ODD_PASSWORD" "$ODD_DIR"; do
	for form in "true $v" "true \"$v\"" "true '$v'"; do
		rm -f "$REC/tmp/X"
		rec_sh "$form" >/dev/null
		check "sh -c '$form' creates /tmp/X" [ -e "$REC/tmp/X" ]
	done
done

# odd_update TITLE ARG...: a full update (with -wait) that installs the
# package and creates no /tmp/X; the package is also in /mnt/usb/$ODD_DIR
odd_update() {
	step "$1"
	shift
	fresh_recorder
	rec_copy "$T/Program.bin" "/mnt/usb/$ODD_DIR/Program.bin"
	rec_run -t 150 /usr/bin/update "$@" -wait
	expect_status 0
	expect_components "$T/Program.bin" kernel program web
	expect_no_file /tmp/X
	expect_no_reboot
}

odd_update "ftp: user name, password and path with shell syntax" \
	-ftp 127.0.0.1 all -u "$FTP_ODD_USER" -p "$FTP_ODD_PASSWORD" -path "$ODD_DIR"
check "the ftp server served the package to that user" grep -qF "[$FTP_ODD_USER] OK DOWNLOAD" /run/vsftpd.log
expect_log_lacks "$FTP_ODD_PASSWORD"

odd_update "tftp: server path with shell syntax" -tftp 127.0.0.1 -path "$ODD_DIR" all

odd_update "local directory with shell syntax" -local "/mnt/usb/$ODD_DIR" all
expect_tool_call "nandwrite -p /dev/mtd5 -g $(subimage_field "$T/Program.bin" 4 offset) -l $(size_of "$T/program.img") -m /mnt/usb/$ODD_DIR/Program.bin"

step "a local directory with a blank: refused before the erase"
fresh_recorder
rec_copy "$T/Program.bin" "/mnt/usb/new fw/Program.bin"
rec_run /usr/bin/update -local "/mnt/usb/new fw" all
expect_status 255
expect_stdout_has 'Refuse to write flash: "/mnt/usb/new fw/Program.bin" contains a blank or tab'
expect_stdout_has "update failed! please try again!, ulRet=-1"
expect_components "$T/Program.bin"
expect_progress 101
expect_reboot
