# What a run uses is what it verified, and what it created itself. With a
# key built in (sim_update_signed), a signed package, a signed package that
# carries its own updater, and a signed debug image are each swapped for an
# unsigned one the moment the run first opens them (a rename over the name,
# as another process on the recorder could do): the run installs the bytes
# it verified, and the unsigned updater never runs. Without a key, a
# truncated or foreign "/tmp/busybox" planted before the run is never
# executed, nor touched: the run's flash tool runner is a copy of its own in
# its own directory. A kill -9 of the
# updater in the middle of a partition write leaves its writer running; a
# second update started then refuses while that writer holds the update
# lock, and the partition is written once, whole.
SIGNED=/usr/bin/sim_update_signed
KEY=$SHARE/data/package.pem
[ -f "$KEY" ] || setup_fail "no test key in the share's data (--data)"

small_images
make_package "$T/signed.bin" "$FW_IMAGES"
fwpkg sign --key "$KEY" "$T/signed.bin" >/dev/null || setup_fail "fwpkg sign"
make_data "$T/kernel.img" 150011
make_package "$T/unsigned.bin" "$FW_IMAGES"
check "the unsigned package's kernel differs from the signed one's" \
	eval '! cmp -s "$T/signed.bin" "$T/unsigned.bin"'

# swapped_run FILE PATH OTHER SECS ARG...: FILE and its signature at PATH on a
# fresh recorder, FILE swapped for OTHER as the run first opens it; the keyed
# updater run with ARG... must end 0, after the swap
swapped_run() {
	local file=$1 path=$2 other=$3 secs=$4
	shift 4
	fresh_recorder
	rec_copy "$file" "$path"
	rec_copy "$file.sig" "$path.sig"
	swap_at_first_open "$path" "$other"
	rec_run -t "$secs" "$SIGNED" "$@"
	expect_status 0
	check "$path was swapped during the run" swap_done
}

step "a signed package swapped at its first open: the verified bytes are installed"
swapped_run "$T/signed.bin" /mnt/usb/fw/Program.bin "$T/unsigned.bin" 150 -local /mnt/usb/fw uImage -wait
check "the recorder's file is the unsigned package now" cmp -s "$REC/mnt/usb/fw/Program.bin" "$T/unsigned.bin"
expect_components "$T/signed.bin" kernel
expect_stdout_has "package signature /mnt/usb/fw/Program.bin.sig good"

step "a signed package with its own updater, swapped for one whose updater is unsigned: that one never runs"
marked_updater
script_updater stand-in.sh 0
updater_package "$T/signed-up.bin" marked-updater.bin
fwpkg sign --key "$KEY" "$T/signed-up.bin" >/dev/null || setup_fail "fwpkg sign"
updater_package "$T/unsigned-up.bin" stand-in.sh
swapped_run "$T/signed-up.bin" /mnt/usb/up/Program.bin "$T/unsigned-up.bin" 200 -local /mnt/usb/up uImage -wait
check "the signed package's own updater ran" [ "$(marked_count)" = 1 ]
expect_no_file /tmp/args
expect_stdout_lacks "stand-in updater ran"
expect_components "$T/signed-up.bin" kernel

step "a signed debug image swapped at its first open: the verified image is written"
make_data "$T/image.signed" 150001
make_data "$T/image.unsigned" 150001
fwpkg sign --key "$KEY" "$T/image.signed" >/dev/null || setup_fail "fwpkg sign"
swapped_run "$T/image.signed" /mnt/usb/img/uImage "$T/image.unsigned" 150 -local /mnt/usb/img uImage -debug -wait
expect_flash /dev/mtd4 "$T/image.signed"

# planted TITLE COMMAND: a run of "all" with what COMMAND planted at
# /tmp/busybox installs, and never runs or changes what was planted
planted() {
	step "$1"
	fresh_recorder
	rec_copy "$T/signed.bin" /mnt/usb/fw/Program.bin
	sh -c "$2"
	cp "$REC/tmp/busybox" "$T/planted"
	rec_run -t 150 /usr/bin/update -local /mnt/usb/fw all -wait
	expect_status 0
	expect_no_file /tmp/planted-ran
	expect_components "$T/signed.bin" kernel program web
	expect_stdout_run_has "RUNDIR/busybox flash_eraseall /dev/mtd4"
	check "/tmp/busybox is left as it was" cmp -s "$REC/tmp/busybox" "$T/planted"
}
planted "a foreign /tmp/busybox is never executed" \
	"printf '#!/bin/sh\\ntouch /tmp/planted-ran\\nexit 0\\n' >$REC/tmp/busybox && chmod 755 $REC/tmp/busybox"
planted "a truncated /tmp/busybox is never executed" \
	"head -c 100000 $REC/usr/bin/update >$REC/tmp/busybox && chmod 755 $REC/tmp/busybox"

step "kill -9 of the updater in the middle of the program write: a second update waits for the writer"
make_data "$T/program.img" 6291469
make_package "$T/big.bin" "$FW_IMAGES"
fresh_recorder
rec_copy "$T/big.bin" /mnt/usb/big/Program.bin
# one namespace for both runs, so that the killed run's writer lives on beside the second
rec_run -t 300 /bin/sh -c '
	/usr/bin/update -local /mnt/usb/big all -wait >/tmp/first.out 2>&1 &
	first=$!
	n=0
	while ! grep -q "nandwrite -p /dev/mtd5" /var/log/update.log 2>/dev/null; do
		n=$((n + 1)); [ $n -le 600 ] || { echo "the program write never began"; exit 9; }
		sleep 0.1
	done
	writer=$(pidof nandwrite)
	kill -9 $first
	wait $first
	/usr/bin/update -local /mnt/usb/big all -wait >/tmp/second.out 2>&1
	echo "second update: $?"
	[ -n "$writer" ] && kill -0 $writer 2>/dev/null && echo "the writer outlived its updater"
	while pidof nandwrite >/dev/null; do sleep 0.1; done
	/usr/bin/update -local /mnt/usb/big all -wait >/tmp/third.out 2>&1
	echo "third update: $?"'
expect_stdout_has "the writer outlived its updater"
expect_stdout_has "second update: 255"
expect_file /tmp/second.out "Update is running, please wait.\n"
expect_stdout_has "third update: 0"
expect_components "$T/big.bin" kernel program web
