# Signed packages, with an updater built with a key (sim_update_signed; the
# key pair is made for the build tree, its private half in the share's data):
# a signed package installs by tftp, ftp, a local directory and HTTPS, the
# log naming the key by its id; an
# unsigned package, one signed with another key and a signed one whose
# sub-image table was patched afterwards (its checksum still right) are
# refused before anything is read or written; a package's own updater under a
# wrong signature never runs; a debug image needs its own signature too; and
# the default build still takes unsigned packages. The installs write the kernel only: what is checked is the
# signature, the same for every component.
SIGNED=/usr/bin/sim_update_signed
KEY=$SHARE/data/package.pem
[ -f "$KEY" ] || setup_fail "no test key in the share's data (--data)"

small_images
make_package "$T/Program.bin" "$FW_IMAGES"
fwpkg sign --key "$KEY" "$T/Program.bin" >/dev/null || setup_fail "fwpkg sign"
serve "$T/Program.bin"
serve "$T/Program.bin.sig"
fresh_recorder

# again: a fresh recorder root over the same flash, the kernel partition back to its old contents
again() {
	rec_reset
	flash_fill /dev/mtd4 "$T/old-kernel.bin"
}

# signed_update TITLE ARG...: the kernel installed by the keyed updater
signed_update() {
	step "a signed package installs $1"
	shift
	again
	rec_copy "$T/Program.bin" /mnt/usb/fw/Program.bin
	rec_copy "$T/Program.bin.sig" /mnt/usb/fw/Program.bin.sig
	rec_run -t 150 "$SIGNED" "$@" uImage -wait
	expect_status 0
	expect_components "$T/Program.bin" kernel
	expect_stdout_lacks "refused"
	expect_progress 100
}

signed_update "by tftp" -tftp 127.0.0.1
expect_log_has "loading cmd: mkdir -p /tmp;tftp -g -r Program.bin.sig -l /tmp/Program.bin.sig 127.0.0.1 -b 8192"
expect_log_has "package signature /tmp/Program.bin.sig good"
expect_no_file /tmp/Program.bin.sig
signed_update "by ftp" -ftp 127.0.0.1
expect_log_has "ftpget -u admin -p '***' 127.0.0.1 /tmp/Program.bin.sig Program.bin.sig"
signed_update "from a local directory" -local /mnt/usb/fw
expect_log_has "package signature /mnt/usb/fw/Program.bin.sig good"
# the key's id as the build computed and built it in, and as openssl computes it here
KEY_ID=$(OPENSSL_CONF=/dev/null openssl pkey -in "$KEY" -pubout -outform DER 2>/dev/null | sha256sum | cut -c1-16)
check "openssl gives the key's id ($KEY_ID)" eval 'echo "$KEY_ID" | grep -qxE "[0-9a-f]{16}"'
expect_log_has ", board 7, package key $KEY_ID"
signed_update "over HTTPS" -mycloud https://127.0.0.1/Program.bin
check "the signature came from the URL with .sig" grep -q 'GET /Program.bin.sig HTTP/1.1" 200' /run/nginx/access.log

# refused ARG...: the keyed updater refuses the package before anything of
# it is used: every component partition as it was, nothing left in /tmp
refused() {
	again
	rec_run -t 150 "$SIGNED" "$@"
	expect_status 250
	expect_components "$T/Program.bin"
	expect_stdout_lacks "check update valid failed."
	expect_log_lacks "Image InnerVersion"
	expect_no_file /tmp/Program.bin
	expect_no_file /tmp/Program.bin.sig
}

step "an unsigned package is refused by a real update"
rm -f "$PUB/Program.bin.sig"
refused -tftp 127.0.0.1 all
expect_stdout_has "package signature /tmp/Program.bin.sig refused: missing"
expect_progress 101
expect_reboot

step "a package signed with another key is refused, even forced and in a check run"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$T/other.pem" 2>/dev/null ||
	setup_fail "openssl genpkey"
cp "$T/Program.bin" "$T/other.bin"
fwpkg sign --key "$T/other.pem" "$T/other.bin" >/dev/null || setup_fail "fwpkg sign"
serve "$T/other.bin" Program.bin
serve "$T/other.bin.sig" Program.bin.sig
refused -tftp 127.0.0.1 all -force -check -wait
expect_stdout_has "package signature /tmp/Program.bin.sig refused: does not match this package and key"
expect_no_file /tmp/update_rate.log
expect_no_reboot

step "a signed package whose table was patched afterwards is refused (its checksum still matches)"
cp "$T/Program.bin" "$T/patched.bin"
cp "$T/Program.bin.sig" "$T/patched.bin.sig"
# the kernel entry names the program's data: the checksum covers none of the table
subimage_set "$T/patched.bin" 3 offset "$(subimage_field "$T/Program.bin" 4 offset)"
fwpkg verify "$T/patched.bin" >/dev/null || setup_fail "the patched package should pass its checksum"
again
rec_copy "$T/patched.bin" /mnt/usb/p/Program.bin
rec_copy "$T/patched.bin.sig" /mnt/usb/p/Program.bin.sig
rec_run -t 150 "$SIGNED" -local /mnt/usb/p all -check
expect_status 250
expect_stdout_has "package signature /mnt/usb/p/Program.bin.sig refused: does not match this package and key"
expect_components "$T/Program.bin"
check "the local package is left in place" [ -f "$REC/mnt/usb/p/Program.bin" ]

step "a package's own updater under a wrong signature never runs"
script_updater fake-updater.sh 0
updater_package "$T/with-updater.bin" fake-updater.sh
cp "$T/Program.bin.sig" "$T/with-updater.bin.sig" # the signature of another package
serve "$T/with-updater.bin" Program.bin
serve "$T/with-updater.bin.sig" Program.bin.sig
rec_reset
rec_run -t 150 "$SIGNED" -tftp 127.0.0.1 all unknownword
expect_status 250
expect_stdout_has "refused: does not match this package and key"
expect_no_file /tmp/busybox
expect_no_file /tmp/args
expect_stdout_lacks "stand-in updater ran"

step "a debug image is written only under its own signature"
make_data "$T/uImage.dbg" 150001
serve "$T/uImage.dbg" dbg/uImage
again
rec_run -t 60 "$SIGNED" -tftp 127.0.0.1 -path dbg uImage -debug -wait
expect_status 250
expect_stdout_has "image signature /tmp/uImage.sig refused: missing"
expect_components "$T/Program.bin"
expect_no_file /tmp/uImage
fwpkg sign --key "$KEY" "$T/uImage.dbg" >/dev/null || setup_fail "fwpkg sign"
serve "$T/uImage.dbg.sig" dbg/uImage.sig
again
rec_run -t 60 "$SIGNED" -tftp 127.0.0.1 -path dbg uImage -debug -wait
expect_status 0
expect_log_has "image signature /tmp/uImage.sig good"
expect_flash_good /dev/mtd4 "$T/uImage.dbg"
expect_no_file /tmp/uImage.sig

step "the default build takes an unsigned package as before"
rec_reset
rec_copy "$T/Program.bin" /mnt/usb/fw/Program.bin
rec_run -t 150 /usr/bin/update -local /mnt/usb/fw all -check
expect_status 0
expect_log_lacks "package signature"
