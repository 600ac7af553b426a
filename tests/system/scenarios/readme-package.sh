# The board 7 package of tools/README.md, made from the README's own lines
# (the share's data/README.md): the here-document of its manifest, images of
# the sizes its commands make, its /.version. fwpkg finds that it fits board
# 7; the recorder admits it, a check run of "all" from a local directory
# checks it and its whole install and writes nothing, and the update itself
# then writes the kernel, program and web, as the README says.
README=$SHARE/data/README.md
[ -f "$README" ] || setup_fail "no $README (the runner's --data tools/README.md)"
EX=$T/example
mkdir -p "$EX"
sed -n "/^    cat >build-release\/example\/Program.manifest <<'EOF'\$/,/^    EOF\$/p" "$README" |
	sed '1d;$d;s/^    //' >"$EX/Program.manifest"
sed -n 's|^    head -c \([0-9]*\) /dev/urandom >build-release/example/\([^ ]*\)$|\1 \2|p' "$README" >"$EX/images"
grep -E '^    (PUB|INN|BUILD):' "$README" | sed 's/^    //' >"$EX/version"
[ -s "$EX/images" ] && [ -s "$EX/version" ] && grep -q '^image ' "$EX/Program.manifest" ||
	setup_fail "the example of $README was not found"
while read -r size name; do make_data "$EX/$name" "$size"; done <"$EX/images"
PUB=$(sed -n 's/^public[ 	]*//p' "$EX/Program.manifest")

step "fwpkg builds the README's package and finds that it fits board 7"
check "fwpkg create" eval 'fwpkg create "$EX/Program.manifest" "$EX/Program.bin" >/dev/null'
check "fwpkg verify --board 7 --board-type (this recorder's)" \
	eval 'fwpkg verify --board 7 --board-type "$DEFAULT_BOARD_TYPE" "$EX/Program.bin" >"$T/verify.out"'
check "the kernel goes to /dev/mtd4" grep -q '(uImage, [0-9]* bytes): kernel, /dev/mtd4 ' "$T/verify.out"
CRC=$(head -c 256 "$EX/Program.bin" | tr -d '\000' | cut -d '$' -f 4)

step "check run of all from a local directory, on the recorder of the README's /.version"
fresh_recorder
rec_copy "$EX/version" /.version
rec_copy "$EX/Program.bin" /mnt/usb/Program.bin
rec_run /usr/bin/update -local /mnt/usb all -check
expect_status 0
expect_stdout_has "Image version $PUB (Type"
expect_log_has "Board Compatible"
expect_log_has "Read head crc: $CRC, count file crc: $CRC."
expect_log_lacks "update check install plan failed."
expect_components "$EX/Program.bin"
expect_no_file /tmp/update_rate.log
expect_daemons_running
expect_no_reboot

step "a board type the package does not list: fwpkg and the recorder both refuse it"
check "fwpkg verify --board-type REC-K500-M8 fails" eval '! fwpkg verify --board-type REC-K500-M8 "$EX/Program.bin" >/dev/null 2>&1'
fresh_recorder
rec_proc board_type "REC-K500-M8\n"
rec_copy "$EX/version" /.version
rec_copy "$EX/Program.bin" /mnt/usb/Program.bin
rec_run /usr/bin/update -local /mnt/usb all -check
expect_status 253
expect_stdout_has "Board type is not compatible."

step "the update of all installs it"
fresh_recorder
rec_copy "$EX/version" /.version
rec_copy "$EX/Program.bin" /mnt/usb/Program.bin
rec_run -t 150 /usr/bin/update -local /mnt/usb all -wait
expect_status 0
expect_components "$EX/Program.bin" kernel program web
expect_progress 100
expect_no_reboot
