# Nothing in /tmp taken on trust, on a /tmp as small as a recorder's. With a
# key built in (sim_update_signed), the names in /tmp that an updater of the
# older kind used (/tmp/busybox for the flash tool runner and the package's
# own updater, /tmp/memupdate, /tmp/custom.zip, the boot logo) hold hostile
# files, watched by a swapper that puts another in their place the moment
# anyone opens them or writes a file there: the signed package's own updater
# runs from the run's directory, installs the verified bytes, and nothing at
# those names is opened, written or run. The lock: another user's file held
# with flock, a symbolic link, and another user's file that its owner then
# tries to remove are no update's lock: each run makes it anew, and a second
# update started during the run still refuses. A run killed after its verified
# copy leaves its directory behind; with /tmp sized so that the next run's
# copy would not fit beside it, the next run removes it and succeeds. A
# customisation archive whose headers understate what an entry inflates to is
# refused, what was unpacked is removed, and /tmp is left as it was.
SIGNED=/usr/bin/sim_update_signed
KEY=$SHARE/data/package.pem
[ -f "$KEY" ] || setup_fail "no test key in the share's data (--data)"
command -v sim_zip >/dev/null || setup_fail "the zip writer sim_zip is not installed in the VM"

small_partitions
small_images
marked_updater
printf '#!/bin/sh\necho "$0 $*" >>/tmp/planted-ran\nexit 0\n' >"$T/hostile"
mkdir -p "$T/oem"
printf 'VENDOR:Rebrand Ltd\n' >"$T/oem/manuinfo.txt"
make_data "$T/oem/res.zip" 5003
make_data "$T/logo.gz" 3001

# In the recorder's shell: waits until the run's first write has begun,
# which /sim/hold-nandwrite then holds.
WAIT_HELD='n=0
while ! grep -q "^nandwrite " /sim/tools.log 2>/dev/null; do
	n=$((n + 1))
	[ $n -le 900 ] || { echo "the write never began"; break; }
	sleep 0.1
done'

# small_tmp KIB: the recorder's /tmp a tmpfs of that size
small_tmp() {
	mount -o remount,size="$1"k "$REC/tmp" || setup_fail "cannot make $REC/tmp $1 KiB"
}

step "the names an older updater used in /tmp, swapped whenever anyone opens or writes them: never used"
(cd "$T" && sim_zip "$T/brand.zip" oem/ -z oem/manuinfo.txt=oem/manuinfo.txt oem/res.zip=oem/res.zip) ||
	setup_fail "sim_zip brand"
(cd "$T" && sim_zip "$T/hostile.zip" oem/ oem/../busybox=hostile) || setup_fail "sim_zip hostile"
make_package "$T/handed.bin" "$FW_IMAGES
image $UPDATER_INDEX marked-updater.bin Update.bin
image 7 logo.gz bootlogo_non.gz
image 10 brand.zip custom.zip"
fwpkg sign --key "$KEY" "$T/handed.bin" >/dev/null || setup_fail "fwpkg sign"
fresh_recorder
small_tmp 24576
rec_copy "$T/handed.bin" /mnt/usb/fw/Program.bin
rec_copy "$T/handed.bin.sig" /mnt/usb/fw/Program.bin.sig
watch_shared /tmp/busybox "$T/hostile"
watch_shared /tmp/memupdate "$T/hostile"
watch_shared /tmp/bootlogo_non.gz "$T/hostile"
watch_shared /tmp/custom.zip "$T/hostile.zip"
rec_run -t 200 "$SIGNED" -local /mnt/usb/fw all -wait
expect_status 0
expect_stdout_has "package signature /mnt/usb/fw/Program.bin.sig good"
check "the signed package's own updater ran" [ "$(marked_count)" = 1 ]
expect_log_run_has "Launch update cmd (chmod +x RUNDIR/busybox; RUNDIR/busybox update -local RUNDIR/ all  -w -loop)"
expect_log_run_has "RUNDIR/busybox flash_eraseall /dev/mtd4"
expect_components "$T/handed.bin" kernel program web
expect_stored loadtools/ManuInfo "$T/oem/manuinfo.txt"
expect_stored flash_tool/bootlogo_non.gz "$T/logo.gz"
expect_no_file /tmp/planted-ran
expect_shared_unused /tmp/busybox /tmp/memupdate /tmp/bootlogo_non.gz /tmp/custom.zip
expect_no_run_dir

step "the lock: another user's file held with flock, a link, another user's file removed mid-run"
make_package "$T/plain.bin" "$FW_IMAGES"
fresh_recorder
rec_copy "$T/plain.bin" /mnt/usb/fw/Program.bin
# each case: what the other user does before the update, then the update held
# in its program write (the partition erased first, so that there is one)
# while its owner tries to remove the lock and a second update starts
rec_sh '
held_run() {
	/usr/lib/mtd-utils/flash_erase -q /dev/mtd5 0 0
	touch /sim/hold-nandwrite
	/usr/bin/update -local /mnt/usb/fw program -wait >/tmp/first.out 2>&1 &
	first=$!
	'"$WAIT_HELD"'
	/sim/bin/simuser 1000 /bin/rm -f /tmp/update.lock 2>/dev/null || echo "$1: the other user cannot remove the lock"
	/usr/bin/update -local /mnt/usb/fw program -wait >/tmp/second.out 2>&1
	echo "$1: second $? $(cat /tmp/second.out)"
	rm -f /sim/hold-nandwrite
	wait $first
	echo "$1: first $?"
	: >/sim/tools.log
}
/sim/bin/simuser 1000 -l /tmp/update.lock /tmp/held &
holder=$!
n=0; while [ ! -e /tmp/held ] && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
held_run held
kill $holder
rm -f /tmp/update.lock
ln -s /tmp/target /tmp/update.lock
held_run link
rm -f /tmp/update.lock
/sim/bin/simuser 1000 /bin/touch /tmp/update.lock
held_run foreign
ls -ln /tmp/update.lock'
for c in held link foreign; do
	expect_stdout_line "$c: the other user cannot remove the lock"
	expect_stdout_line "$c: second 255 Update is running, please wait."
	expect_stdout_line "$c: first 0"
done
expect_log_has "the lock file /tmp/update.lock is a file of another user, not an update's lock: it is removed and made anew"
expect_log_has "the lock file /tmp/update.lock is a symbolic link, not an update's lock: it is removed and made anew"
check "the lock is the run user's own file" grep -qE '^-rw------- +1 +0 +0 ' "$OUT/stdout"
expect_no_file /tmp/target
expect_components "$T/plain.bin" program

step "a run killed after its verified copy: the next run removes what it left, and fits"
fwpkg sign --key "$KEY" "$T/plain.bin" >/dev/null || setup_fail "fwpkg sign"
fresh_recorder
# room for one run (its RAM copy, verified copy and flash tool runner, and the
# copy's margin of 1 MiB) and half a package more, not for a second copy
exe=$(size_of "$REC$SIGNED")
pkg=$(size_of "$T/plain.bin")
small_tmp $(((2 * exe + pkg + 1048576 + pkg / 2) / 1024))
rec_copy "$T/plain.bin" /mnt/usb/fw/Program.bin
rec_copy "$T/plain.bin.sig" /mnt/usb/fw/Program.bin.sig
rec_run -t 200 /bin/sh -c '
	touch /sim/hold-nandwrite
	'"$SIGNED"' -local /mnt/usb/fw all -wait >/tmp/killed.out 2>&1 &
	killed=$!
	'"$WAIT_HELD"'
	kill -9 $killed
	wait $killed
	rm -f /sim/hold-nandwrite
	while pidof nandwrite >/dev/null; do sleep 0.1; done
	echo "left: $(ls -d /tmp/update-run.* | wc -l) free $(df -k /tmp | awk "NR == 2 { print \$4 }")"
	'"$SIGNED"' -local /mnt/usb/fw all -wait
	echo "next: $?"'
check "one run directory was left" grep -q '^left: 1 free ' "$OUT/stdout"
free=$(sed -n 's/^left: 1 free //p' "$OUT/stdout")
check "beside it, the next run's RAM copy and verified copy would not fit" \
	[ $((${free:-0} * 1024 - exe)) -lt $((pkg + 1048576)) ]
expect_stdout_line "next: 0"
expect_log_run_has "removed RUNDIR, left by an earlier run: "
expect_stdout_lacks "does not fit"
expect_components "$T/plain.bin" kernel program web
expect_no_run_dir

step "an archive whose headers understate what it inflates to: refused, /tmp as it was"
head -c $((20 << 20)) /dev/zero >"$T/zeros"
(cd "$T" && sim_zip "$T/bomb.zip" oem/ oem/manuinfo.txt=oem/manuinfo.txt -z -s 1000 oem/res.zip=zeros) ||
	setup_fail "sim_zip bomb"
rm -f "$T/zeros"
make_package "$T/bomb.bin" "$FW_IMAGES
image 7 logo.gz bootlogo_non.gz
image 10 bomb.zip custom.zip"
fresh_recorder
small_tmp 16384
rec_copy "$T/bomb.bin" /mnt/usb/fw/Program.bin
rec_run -t 150 /usr/bin/update -local /mnt/usb/fw all -wait
expect_status 0
expect_stdout_run_has "custom archive RUNDIR/custom.zip refused, what was unpacked is removed: entry 'oem/res.zip' inflates to more than the 1000 bytes its headers give"
expect_log_has "load custom failed."
expect_components "$T/bomb.bin" kernel program web
check "/tmp holds only the lock and the progress file" [ "$(ls -A "$REC/tmp" | tr '\n' ' ')" = "update.lock update_rate.log " ]
check "/tmp is as empty as before the run" [ "$(du -sk "$REC/tmp" | cut -f1)" -le 8 ]
