# Scenario library of the simulated recorder (busybox sh, inside the test VM).
#
# A scenario is a shell file sourced after this library. It states its flash
# (nand_flash, nor_flash), recorder files (rec_proc, rec_cmdline, rec_put,
# nvram_set) and servers (serve, stall_server), runs commands in the recorder
# (rec_run), and checks the outcome with the expect_* helpers. Every run is a
# fresh PID + mount namespace chrooted into /rec, whose process 1 (recinit)
# starts the dummy daemons "daemon" and "core" and records signals sent to it.

SHARE=/mnt/host
REC=/rec
OUT=$REC/sim/out
NV=/sys/class/misc/hal_nvram
PUB=/srv/pub
T=/run/scenario
RECBASE=/run/recbase
CHECKS=0
FAILS=0
STEP=
STALL_PID=

# Board 7's flash map: name, offset, size (mtd1 .. mtd11 in this order)
BOARD7_PARTS="uboot:0x0:0xc0000 env:0xc0000:0x80000 config:0x2c0000:0xa00000
kernel:0xcc0000:0x800000 program:0x14c0000:0x55e0000 ActiveX:0x6ac0000:0x800000
backenv:0x72c0000:0x80000 custom:0x7340000:0x100000 uboot_slave:0x7440000:0x80000
kernel_slave:0x74c0000:0x300000 program_slave:0x77c0000:0x840000"
NAND_BLOCK=131072

# an ftp account whose name and password are shell syntax: run by a shell
# instead of passed as one word, each creates the file /tmp/X (at most 31
# characters each, the updater's limit)
FTP_ODD_USER='u;'\''$(>/tmp/X)'\''"`>/tmp/X`"'
FTP_ODD_PASSWORD='"$(>/tmp/X)"'\''`>/tmp/X`'\'';>/tmp/X'

# the recorder's defaults; scenarios change them with rec_proc and rec_cmdline
DEFAULT_BOARD_TYPE="REC-K500-M16@64-B"
DEFAULT_UBOOT_REV="RB60.10-201807"
DEFAULT_CMDLINE="mem=256M console=ttyAMA0,115200 root=ubi0:rootfs rootfstype=ubifs rw"
DEFAULT_NVRAM="DEVICE_SERIAL_NUMBER:SN0123456789ABCDEF
MAC_ADDRESS:00:1a:2b:3c:4d:5e
BOARD_SERIAL_NUMBER:BSN-77-000123
"

# --- reporting ---------------------------------------------------------------

step() {
	STEP=$1
	echo "-- $1"
}

pass() {
	CHECKS=$((CHECKS + 1))
	echo "ok   $*"
}

fail() {
	CHECKS=$((CHECKS + 1))
	FAILS=$((FAILS + 1))
	echo "FAIL ${STEP:+[$STEP] }$*"
}

# check DESCRIPTION COMMAND...: one check, passed when COMMAND succeeds
check() {
	local what=$1
	shift
	if "$@"; then pass "$what"; else fail "$what"; fi
}

# setup_fail: the scenario cannot go on; counts as a failed scenario
setup_fail() {
	echo "SETUP FAILED ${STEP:+[$STEP] }$*"
	exit 3
}

# --- flash ---------------------------------------------------------------------

mtd_dev() {
	local n
	n=$(grep "\"$1\"\$" /proc/mtd | cut -d: -f1)
	[ -n "$n" ] && echo "/dev/$n"
}

flash_release() {
	local i
	for i in /sys/class/ubi/ubi[0-9]*; do
		[ -e "$i" ] && ubidetach -d "${i##*ubi}" >/dev/null 2>&1
	done
	rmmod ubi 2>/dev/null
	rmmod simnor 2>/dev/null
	rmmod simparts 2>/dev/null
	rmmod nandsim 2>/dev/null
	! grep -q '^mtd' /proc/mtd || setup_fail "MTD devices still present: $(cat /proc/mtd)"
}

# nand_flash [BLOCK...]: a fresh 128 MiB NAND chip (2 KiB pages, 128 KiB
# blocks) as /dev/mtd0, partitioned as board 7 into /dev/mtd1 .. /dev/mtd11
# (or as NAND_PARTS says, in the form of BOARD7_PARTS); the BLOCKs (chip block
# numbers, see nand_block) are bad. All else erased.
nand_flash() {
	local bad p parts= n=0
	flash_release
	bad=$(echo "$*" | tr ' ' ',')
	modprobe nandsim id_bytes=0xec,0xa1,0x00,0x15 ${bad:+badblocks=$bad} ||
		setup_fail "nandsim did not load"
	for p in ${NAND_PARTS:-$BOARD7_PARTS}; do
		parts="$parts${parts:+,}$p"
		n=$((n + 1))
	done
	modprobe simparts parent=0 parts="$parts" || setup_fail "simparts did not load"
	[ "$(grep -c '^mtd' /proc/mtd)" = $((n + 1)) ] || setup_fail "unexpected flash map: $(cat /proc/mtd)"
	[ -n "$NAND_PARTS" ] || [ "$(mtd_dev program_slave)" = /dev/mtd11 ] ||
		setup_fail "unexpected flash map: $(cat /proc/mtd)"
}

# nand_block PART N: chip block number of block N (from 0) of partition PART
nand_block() {
	local p off
	for p in $BOARD7_PARTS; do
		[ "${p%%:*}" = "$1" ] || continue
		off=${p#*:}
		echo $((${off%%:*} / NAND_BLOCK + $2))
		return 0
	done
	setup_fail "no partition $1"
}

# nor_flash [KIB]: RAM MTD devices "nor0" (32 MiB or KIB KiB of NOR, 64 KiB
# blocks: a write ANDs bits, an erase sets 0xff) and "nandnobb" (1 MiB NAND
# whose driver has no bad-block query), as $NOR_DEV and $NOBB_DEV, numbered
# after the NAND chip's partitions.
nor_flash() {
	grep -q '^mtd0:' /proc/mtd || nand_flash
	rmmod simnor 2>/dev/null
	modprobe simnor names=nor0,nandnobb sizes_kib="${1:-32768}",1024 kinds=nor,nandnobb ||
		setup_fail "simnor did not load"
	NOR_DEV=$(mtd_dev nor0)
	NOBB_DEV=$(mtd_dev nandnobb)
	[ -n "$NOR_DEV" ] && [ -n "$NOBB_DEV" ] || setup_fail "simnor devices missing"
}

# ubi_volume PART NAME: attach UBI to partition PART with one static volume NAME
# filling it; sets UBI_VOL
ubi_volume() {
	local dev
	dev=$(mtd_dev "$1") || setup_fail "no partition $1"
	modprobe ubi || setup_fail "ubi did not load"
	ubiattach -p "$dev" -d 0 -b 0 >/dev/null 2>&1 || setup_fail "ubiattach $dev"
	ubimkvol /dev/ubi0 -N "$2" -m -t static >/dev/null || setup_fail "ubimkvol $2"
	UBI_VOL=/dev/ubi0_0
	[ -e "$UBI_VOL" ] || setup_fail "no $UBI_VOL"
}

flash_size() {
	simmtd info "$1" | awk '{print $4}'
}

# good_size DEV: bytes in the good blocks of DEV
good_size() {
	local bad
	bad=$(simmtd bad "$1" | grep -c '^0x')
	echo $(($(flash_size "$1") - bad * $(simmtd info "$1" | awk '{print $6}')))
}

# flash_dump DEV FILE: raw copy of the whole device
flash_dump() {
	simmtd read "$1" 0 "$(flash_size "$1")" >"$2" || setup_fail "flash_dump $1"
}

# flash_fill DEV FILE: erase DEV with mtd-utils and write FILE from its start
# (on NAND with bad-block support, bad blocks skipped)
flash_fill() {
	if [ "$(simmtd info "$1" | awk '{print $2}')" = 4 ] && [ "$(simmtd bad "$1")" != unsupported ]; then
		flash_erase -q "$1" 0 0 2>/dev/null && nandwrite -q -p "$1" "$2" || setup_fail "flash_fill $1"
	else
		mtd_debug erase "$1" 0 "$(flash_size "$1")" >/dev/null &&
			mtd_debug write "$1" 0 "$(size_of "$2")" "$2" >/dev/null || setup_fail "flash_fill $1"
	fi
}

# --- data ------------------------------------------------------------------------

# make_data FILE BYTES: random content
make_data() {
	head -c "$2" /dev/urandom >"$1" || setup_fail "make_data $1"
}

size_of() {
	wc -c <"$1" | tr -d ' '
}

# region FILE OFFSET LENGTH: bytes of FILE to stdout
region() {
	tail -c +$(($2 + 1)) "$1" | head -c "$3"
}

# le32 FILE OFFSET: the little-endian 32-bit number at OFFSET
le32() {
	od -A n -t u4 -j "$2" -N 4 "$1" | tr -d ' '
}

# subimage_field PKG INDEX length|offset|flash
subimage_field() {
	local at=$((2052 + 144 * $2))
	case $3 in
	length) le32 "$1" $((at + 128)) ;;
	offset) le32 "$1" $((at + 132)) ;;
	flash) le32 "$1" $((at + 136)) ;;
	esac
}

# make_package PACKAGE MANIFEST-LINES: a firmware package made by the project's
# package tool; image files in the manifest are relative to $T. The version
# head and board list default to a package newer than the recorder and fit for
# it; PKG_INNER, PKG_PUBLIC and PKG_BOARD set them otherwise. 14 table entries,
# as board 7's sub-image indexes need.
make_package() {
	command -v fwpkg >/dev/null || setup_fail "the package tool fwpkg is not installed in the VM"
	{
		echo "inner ${PKG_INNER:-QMTKX600Q001C02_240301}"
		echo "public ${PKG_PUBLIC:-R3120P06}"
		echo "board ${PKG_BOARD:-$DEFAULT_BOARD_TYPE}"
		echo "count 14"
		printf '%s\n' "$2"
	} >"$T/manifest.txt"
	fwpkg create "$T/manifest.txt" "$1" >/dev/null || setup_fail "fwpkg create $1"
}

# --- the recorder -------------------------------------------------------------------

# rec_reset: a fresh recorder root and kernel state, as after power-on
rec_reset() {
	umount "$REC/tmp" 2>/dev/null
	umount "$REC" 2>/dev/null
	mkdir -p "$REC" /run/rec
	mount -t tmpfs -o size=400m,mode=755 tmpfs "$REC" || setup_fail "tmpfs $REC"
	cp -a "$RECBASE/." "$REC/" && cp -a "$SHARE/rec-update/." "$REC/" ||
		setup_fail "cannot fill $REC"
	mount -t tmpfs -o size=300m,mode=1777 tmpfs "$REC/tmp" || setup_fail "tmpfs $REC/tmp"
	echo 1 >"$NV/reset"
	rec_proc board_type "$DEFAULT_BOARD_TYPE\n"
	rec_proc uboot_rev "$DEFAULT_UBOOT_REV\n"
	printf '%s' "$DEFAULT_NVRAM" >"$NV/nvram"
	rec_cmdline "$DEFAULT_CMDLINE"
}

# rec_proc board_type|uboot_rev|nvram TEXT: the exact content (printf %b) of the /proc file
rec_proc() {
	printf '%b' "$2" >"$NV/$1" || setup_fail "rec_proc $1"
}

# rec_unreadable NAME...: those /proc files cannot be opened
rec_unreadable() {
	echo "$*" >"$NV/unreadable"
}

# rec_cmdline TEXT: the kernel command line the recorder shows in /proc/cmdline
rec_cmdline() {
	printf '%s\n' "$1" >/run/rec/cmdline
}

# rec_put PATH TEXT: a file in the recorder root (printf %b)
rec_put() {
	mkdir -p "$REC$(dirname "$1")"
	printf '%b' "$2" >"$REC$1"
}

# rec_copy FILE PATH: a host-side file into the recorder root
rec_copy() {
	mkdir -p "$REC$(dirname "$2")"
	cp "$1" "$REC$2" || setup_fail "rec_copy $1"
}

nvram_set() {
	echo "$1=$2" >"$NV/vars" || setup_fail "nvram_set $1"
}

nvram_refuse() {
	echo "$1" >"$NV/refuse"
}

# serve FILE [NAME]: offer FILE on every server (tftp, ftp, http, https, stall);
# NAME may hold directories
serve() {
	local name=${2:-$(basename "$1")}
	mkdir -p "$PUB/$(dirname "$name")" && cp "$1" "$PUB/$name" || setup_fail "serve $1"
}

# stall_server OFFSET SECONDS [-r] [-n]: HTTP on 127.0.0.1:8080 that stalls
# once at OFFSET; -r ignores ranges (whole file, 200), -n announces no length
stall_server() {
	local at=$1 secs=$2
	shift 2
	[ -n "$STALL_PID" ] && kill "$STALL_PID" 2>/dev/null
	stallhttpd -p 8080 -d "$PUB" -a "$at" -s "$secs" -l "$T/stall.log" "$@" &
	STALL_PID=$!
	sleep 0.2
}

# rec_run [-t SECONDS] [-i STDIN] [-l] [-w PATH]... [-n NETNS] PROGRAM [ARG]...:
# one run in the recorder (with -n in the network namespace NETNS, see
# net_recorder). PROGRAM is a path in the recorder root (it is executed, not
# searched). Afterwards $OUT holds status, stdout, stderr, signals and
# children. The first SHOW_LINES (default 60) lines of its stdout are shown
# after the run; with -l every line of stdout and stderr as it comes, and each
# new value of the recorder files PATH (-w) with the time.
rec_run() {
	local limit=120 input=/dev/null live= watch= follower= netns=
	while :; do
		case $1 in
		-t) limit=$2; shift 2 ;;
		-n) netns="ip netns exec $2"; shift 2 ;;
		-i) input=$2; shift 2 ;;
		-l) live=1; shift ;;
		-w) watch="$watch -v $2=$REC$2"; live=1; shift 2 ;;
		*) break ;;
		esac
	done
	rm -rf "$OUT" && mkdir -p "$OUT"
	echo 1 >"$NV/rmc"
	echo 1 >"$NV/writes"
	echo "\$ $*"
	if [ -n "$live" ]; then
		# shellcheck disable=SC2086
		simfollow -s "$OUT/status" -p $$ -f "   out| =$OUT/stdout" -f "   err| =$OUT/stderr" $watch &
		follower=$!
	fi
	$netns unshare -m -u -i -p -f --propagation private /bin/sh -c '
		R=$1; shift
		mount -t proc -o nosuid,nodev proc "$R/proc" &&
		mount --bind /run/rec/cmdline "$R/proc/cmdline" &&
		mount --rbind /dev "$R/dev" &&
		mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$R/sys" &&
		hostname recorder &&
		exec chroot "$R" /sim/bin/recinit -o /sim/out "$@"' sh "$REC" \
		-t "$limit" -i "$input" -d /usr/bin/daemon -d /usr/bin/core -- "$@"
	RUN_NS_STATUS=$?
	# reboot(2) inside the namespace ends it: 129 restart, 130 halt or power off
	case $RUN_NS_STATUS in
	129) echo "reboot-syscall restart" >>"$OUT/signals" ;;
	130) echo "reboot-syscall halt" >>"$OUT/signals" ;;
	esac
	[ -s "$OUT/status" ] || echo "none" >"$OUT/status"
	[ -z "$follower" ] || wait "$follower"
	echo "   status: $(cat "$OUT/status")"
	if [ -z "$follower" ]; then
		# progress lines rewrite themselves with \r: show what a terminal would
		# (a terminal's own line ends are \r\n)
		awk -F '\r' -v max="${SHOW_LINES:-60}" 'NR <= max { sub(/\r$/, ""); print "   out| " $NF }' "$OUT/stdout" 2>/dev/null
		awk -F '\r' 'NR <= 30 { sub(/\r$/, ""); print "   err| " $NF }' "$OUT/stderr" 2>/dev/null
	fi
	[ -s "$OUT/signals" ] && sed 's/^/   sig| /' "$OUT/signals"
	return 0
}

# rec_sh COMMAND-LINE: rec_run of the recorder's shell
rec_sh() {
	rec_run /bin/sh -c "$*"
}

# rec_pty [-t SECONDS] TEXT PROGRAM [ARG]...: rec_run of PROGRAM on a
# pseudo-terminal (its stdin, stdout and stderr, all in $OUT/stdout); TEXT
# (escapes \r \n \b \e \xHH) is typed once the terminal has gone raw
rec_pty() {
	local limit=120
	[ "$1" = -t ] && { limit=$2; shift 2; }
	rec_run -t "$limit" /sim/bin/ptyrun "$@"
}

# --- checks on the last run -----------------------------------------------------------

expect_status() {
	local got
	got=$(cat "$OUT/status")
	if [ "$got" = "exit $1" ]; then pass "exit status $1"; else fail "exit status $1 expected, got '$got'"; fi
}

_has() { grep -qF -- "$2" "$1" 2>/dev/null; }
_lacks() { ! grep -qF -- "$2" "$1" 2>/dev/null; }
_absent() { ! [ -e "$1" ]; }
# sysfs attributes always show a size: look at the content
_empty() { [ -z "$(cat "$1" 2>/dev/null)" ]; }

expect_stdout_has() { check "stdout has '$1'" _has "$OUT/stdout" "$1"; }
expect_stdout_lacks() { check "stdout lacks '$1'" _lacks "$OUT/stdout" "$1"; }
expect_stderr_has() { check "stderr has '$1'" _has "$OUT/stderr" "$1"; }
expect_stderr_lacks() { check "stderr lacks '$1'" _lacks "$OUT/stderr" "$1"; }
expect_stdout_line() { check "stdout line '$1'" grep -qxF -- "$1" "$OUT/stdout"; }

# expect_stdout_is TEXT: the whole standard output (printf %b)
expect_stdout_is() {
	printf '%b' "$1" >"$T/expected"
	if cmp -s "$T/expected" "$OUT/stdout"; then
		pass "stdout is as expected"
	else
		fail "stdout differs:"
		diff "$T/expected" "$OUT/stdout" | sed 's/^/     /'
	fi
}

expect_stderr_empty() { check "stderr empty" _empty "$OUT/stderr"; }
expect_log_has() { check "update log has '$1'" _has "$REC/var/log/update.log" "$1"; }
expect_log_lacks() { check "update log lacks '$1'" _lacks "$REC/var/log/update.log" "$1"; }

# expect_file PATH TEXT: recorder file PATH holds exactly TEXT (printf %b)
expect_file() {
	printf '%b' "$2" >"$T/expected"
	if cmp -s "$T/expected" "$REC$1"; then
		pass "$1 holds the expected text"
	else
		fail "$1 is '$(cat "$REC$1" 2>&1)', expected '$(cat "$T/expected")'"
	fi
}

expect_no_file() { check "no $1" _absent "$REC$1"; }
expect_progress() { expect_file /tmp/update_rate.log "$1"; }

# expect_flash DEV FILE [OFFSET]: DEV holds FILE at OFFSET (raw, no bad-block skipping)
expect_flash() {
	local n
	n=$(size_of "$2")
	if simmtd read "$1" "${3:-0}" "$n" | cmp -s - "$2"; then
		pass "$1 holds $(basename "$2") at ${3:-0} ($n bytes)"
	else
		fail "$1 at ${3:-0} differs from $(basename "$2") ($n bytes): $(simmtd read "$1" "${3:-0}" "$n" | cmp - "$2" 2>&1 | head -1)"
	fi
}

# expect_flash_good DEV FILE: the good blocks of DEV, bad ones skipped, start with FILE
expect_flash_good() {
	local n
	n=$(size_of "$2")
	if simmtd readgood "$1" "$n" | cmp -s - "$2"; then
		pass "$1 (good blocks) holds $(basename "$2") ($n bytes)"
	else
		fail "$1 (good blocks) differs from $(basename "$2"): $(simmtd readgood "$1" "$n" | cmp - "$2" 2>&1 | head -1)"
	fi
}

# expect_erased DEV [OFFSET LENGTH]: all 0xff (default: the whole device)
expect_erased() {
	local off=${2:-0} len=$3 left
	[ -n "$len" ] || len=$(simmtd info "$1" | awk '{print $4}')
	left=$(simmtd read "$1" "$off" "$len" | tr -d '\377' | wc -c | tr -d ' ')
	if [ "$left" = 0 ]; then pass "$1 erased from $off for $len bytes"; else fail "$1 has $left non-0xff bytes in $off+$len"; fi
}

# expect_erased_good DEV [FROM]: the good blocks of DEV hold only 0xff from
# byte FROM of their content (default 0) to their end
expect_erased_good() {
	local from=${2:-0} left
	left=$(simmtd readgood "$1" "$(good_size "$1")" | tail -c +$((from + 1)) | tr -d '\377' | wc -c | tr -d ' ')
	if [ "$left" = 0 ]; then pass "$1 good blocks erased from $from"; else fail "$1 good blocks: $left non-0xff bytes after $from"; fi
}

# expect_same DESCRIPTION FILE1 FILE2
expect_same() {
	if cmp -s "$2" "$3"; then pass "$1"; else fail "$1: $(cmp "$2" "$3" 2>&1 | head -1)"; fi
}

# stdout_count TEXT: how often TEXT occurs in the last run's stdout (lines split at \r too)
stdout_count() {
	tr '\r' '\n' <"$OUT/stdout" | grep -cF -- "$1"
}

# expect_subimage DEV PKG INDEX: partition DEV holds sub-image INDEX of package PKG
# (from the partition start, bad blocks skipped, as the NAND writer puts it)
expect_subimage() {
	local len off
	len=$(subimage_field "$2" "$3" length) off=$(subimage_field "$2" "$3" offset)
	region "$2" "$off" "$len" >"$T/sub-image-$3-of-$(basename "$2")"
	expect_flash_good "$1" "$T/sub-image-$3-of-$(basename "$2")"
}

# expect_subimage_chip DEV PKG INDEX: whole-chip DEV holds sub-image INDEX at its FlashOffset
expect_subimage_chip() {
	local len off at
	len=$(subimage_field "$2" "$3" length) off=$(subimage_field "$2" "$3" offset)
	at=$(subimage_field "$2" "$3" flash)
	region "$2" "$off" "$len" >"$T/subimage.$3"
	expect_flash "$1" "$T/subimage.$3" "$at"
}

expect_bad_blocks() {
	local got
	got=$(simmtd bad "$1" | tr '\n' ' ' | sed 's/ $//')
	if [ "$got" = "$2" ]; then pass "$1 bad blocks: ${2:-none}"; else fail "$1 bad blocks '$got', expected '$2'"; fi
}

expect_nvram() { check "nvram $1=$2" grep -qxF -- "$1=$2" "$NV/vars"; }
expect_nvram_written() { check "nvram write request $1=$2" grep -qxF -- "$1=$2" "$NV/writes"; }
expect_no_nvram_write() { check "no nvram write request" _empty "$NV/writes"; }

# expect_reboot: the reboot sequence ran: SIGTERM to process 1 after 6, 2 and
# 1 seconds, then "r" into /proc/rmc/test
expect_reboot() {
	local times t1 t2 t3
	times=$(awk '$1 == "TERM" {print $2}' "$OUT/signals" | tr '\n' ' ')
	set -- $times
	if [ $# -ne 3 ]; then
		fail "reboot request: 3 SIGTERMs to process 1 expected, got $# ($times)"
	else
		t1=$1 t2=$2 t3=$3
		# sleeps are real time; allow for a slow sync under emulation
		if [ $((t2 - t1)) -ge 1900 ] && [ $((t2 - t1)) -le 3500 ] &&
			[ $((t3 - t2)) -ge 900 ] && [ $((t3 - t2)) -le 2500 ] && [ "$t1" -ge 5900 ]; then
			pass "reboot request: SIGTERM to process 1 at $t1, $t2, $t3 ms"
		else
			fail "reboot request: SIGTERMs at $t1, $t2, $t3 ms, not 6 s, +2 s, +1 s"
		fi
	fi
	check "reset request 'r' in /proc/rmc/test" _rmc_is r
}

expect_no_reboot() {
	check "no signal to process 1" _empty "$OUT/signals"
	check "no reset request" _empty "$NV/rmc"
}

_rmc_is() { [ "$(cat "$NV/rmc")" = "$1" ]; }
_stopped() { grep -qE "^exit [0-9]+ /usr/bin/$1 signal 15 " "$OUT/children"; }
_running() { grep -qE "^alive [0-9]+ /usr/bin/$1\$" "$OUT/children"; }
expect_daemons_stopped() {
	check "daemon stopped by SIGTERM" _stopped daemon
	check "core stopped by SIGTERM" _stopped core
}
expect_daemons_running() {
	check "daemon still running" _running daemon
	check "core still running" _running core
}

expect_tool_call() { check "tool call '$1'" grep -qxF -- "$1" "$REC/sim/tools.log"; }
expect_no_tool_call() { check "no tool call" _empty "$REC/sim/tools.log"; }

# expect_stored KIND/NAME FILE: what flash_tool or loadtools stored equals FILE
expect_stored() {
	check "stored $1 equals $(basename "$2")" cmp -s "$REC/sim/store/$1" "$2"
}

# --- whole updates on board 7 -------------------------------------------------------

# The components a package carries for board 7 and where the updater puts
# them: name, sub-image index, partition. "all" is kernel, program and web.
BOARD7_COMPONENTS="uboot:0:/dev/mtd1 config:2:/dev/mtd3 kernel:3:/dev/mtd4 program:4:/dev/mtd5 web:5:/dev/mtd6"

# bench_package MIB [LINE...]: $T/Program.bin of board 7 with a 4 MiB kernel,
# a 4 MiB web image and a program that brings the whole package to MIB MiB,
# then the manifest LINEs (more sub-images, which add to the size)
bench_package() {
	local mib=$1 more=
	shift
	for l in "$@"; do more="$more
$l"; done
	make_data "$T/kernel.img" $((4 << 20))
	make_data "$T/program.img" $((((mib - 8) << 20) - 4096))
	make_data "$T/web.img" $((4 << 20))
	make_package "$T/Program.bin" "image 3 kernel.img uImage
image 4 program.img program.img
image 5 web.img activex.img$more"
	rm -f "$T"/*.img
}

# _images_of UBOOT CONFIG KERNEL PROGRAM WEB: random sub-images $T/NAME.img of
# these sizes for the five components, and FW_IMAGES, the manifest lines
# that place them
_images_of() {
	make_data "$T/uboot.img" "$1"
	make_data "$T/config.img" "$2"
	make_data "$T/kernel.img" "$3"
	make_data "$T/program.img" "$4"
	make_data "$T/web.img" "$5"
	FW_IMAGES="image 0 uboot.img u-boot.bin
image 2 config.img config.img
image 3 kernel.img uImage
image 4 program.img program.img
image 5 web.img activex.img"
}

# fw_images: sub-images of odd sizes, some of them many erase blocks long
fw_images() { _images_of 300007 40009 1572911 3145777 1048613; }

# small_images: small sub-images, for scenarios that make many runs or
# compare whole partitions
small_images() { _images_of 30011 20011 150011 300007 100003; }

# small_partitions: board 7's partitions of 512 KiB each (NAND_PARTS) and old
# contents of 128 KiB, so that whole partitions are quick to copy and compare
small_partitions() {
	local p c
	NAND_PARTS=
	for p in uboot env config kernel program ActiveX backenv custom uboot_slave kernel_slave program_slave; do
		NAND_PARTS="$NAND_PARTS $p:$(($(echo "$NAND_PARTS" | wc -w) * 0x80000)):0x80000"
	done
	for c in uboot config kernel program web; do
		make_data "$T/old-$c.bin" 131072
	done
}

# component NAME index|dev: the sub-image index or the partition of a component
component() {
	local c
	for c in $BOARD7_COMPONENTS; do
		[ "${c%%:*}" = "$1" ] || continue
		case $2 in
		index) c=${c#*:}; echo "${c%%:*}" ;;
		dev) echo "${c##*:}" ;;
		esac
		return 0
	done
	setup_fail "no component $1"
}

# fresh_recorder [BLOCK...]: a fresh recorder root and board 7 chip (the
# BLOCKs bad) whose component partitions hold old contents $T/old-NAME.bin:
# 2 MiB for the kernel, longer than the new one, 256 KiB for the others. A
# partition without good blocks stays as it is.
fresh_recorder() {
	local c name dev
	rec_reset
	nand_flash "$@"
	for c in $BOARD7_COMPONENTS; do
		name=${c%%:*} dev=${c##*:}
		[ -f "$T/old-$name.bin" ] || make_data "$T/old-$name.bin" $([ "$name" = kernel ] && echo 2097152 || echo 262144)
		[ "$(good_size "$dev")" -gt 0 ] && flash_fill "$dev" "$T/old-$name.bin"
	done
}

# expect_new PACKAGE NAME...: the components' partitions hold their sub-images
expect_new() {
	local pkg=$1 name
	shift
	for name in "$@"; do
		expect_subimage "$(component "$name" dev)" "$pkg" "$(component "$name" index)"
	done
}

# expect_old NAME...: the components' partitions still hold their old contents
expect_old() {
	local name
	for name in "$@"; do
		expect_flash_good "$(component "$name" dev)" "$T/old-$name.bin"
	done
}

# expect_components PACKAGE [NAME...]: exactly the named components were
# installed from PACKAGE, every other one is untouched
expect_components() {
	local pkg=$1 c name
	shift
	for c in $BOARD7_COMPONENTS; do
		name=${c%%:*}
		case " $* " in
		*" $name "*) expect_new "$pkg" "$name" ;;
		*) expect_old "$name" ;;
		esac
	done
}

RECORD_FILE=/var/runtime/log/update_record.log

# expect_record INNER: the record of a full update from the installed
# firmware to the package whose inner version is INNER, with a date line
expect_record() {
	local f=$REC$RECORD_FILE
	check "record file names the installed version" \
		[ "$(sed -n 1p "$f" 2>&1)" = "Previous Verion: $(sed -n 's/^INN://p' "$REC/.version")" ]
	check "record file names the package's version $1" [ "$(sed -n 2p "$f" 2>&1)" = "Upgraded Verion: $1" ]
	check "record file ends with the date line: $(sed -n 3p "$f" 2>&1)" _date_last "$f"
}

_date_last() {
	[ "$(wc -l <"$1")" = 3 ] &&
		sed -n 3p "$1" | grep -qE '^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z]+ [0-9]{4}$'
}

# corrupt FILE OFFSET: the byte at OFFSET inverted
corrupt() {
	local b
	b=$(od -A n -t u1 -j "$2" -N 1 "$1" | tr -d ' ')
	printf "\\$(printf '%03o' $((255 - b)))" | dd of="$1" bs=1 seek="$2" count=1 conv=notrunc 2>/dev/null ||
		setup_fail "corrupt $1"
}

# log_count TEXT: lines of the update log holding TEXT
log_count() {
	grep -cF -- "$1" "$REC/var/log/update.log" 2>/dev/null
}

# --- boot-time setup (main.sh) -----------------------------------------------------

recbase_build() {
	local a r=$RECBASE
	rm -rf "$r" && mkdir -p "$r"
	mkdir -p "$r"/bin "$r"/sbin "$r"/usr/bin "$r"/usr/sbin "$r"/usr/lib/mtd-utils \
		"$r"/proc "$r"/sys "$r"/dev "$r"/tmp "$r"/root \
		"$r"/var/log "$r"/var/runtime/log "$r"/mnt/usb "$r"/etc/ssl/certs \
		"$r"/sim/bin "$r"/sim/out "$r"/sim/store
	cp /bin/busybox "$r/bin/busybox.real"
	for a in $(/bin/busybox --list); do
		[ -e "$r/bin/$a" ] || ln -s busybox.real "$r/bin/$a"
	done
	cp /opt/mtd-utils/* "$r/usr/lib/mtd-utils/"
	# the C library and its loader, at the paths of the VM's architecture
	for a in $(cat /sim/recorder-libs); do
		mkdir -p "$r${a%/*}" && cp -L "$a" "$r$a" || setup_fail "cannot copy $a"
	done
	cp /sim/bin/recinit /sim/bin/simmtd /sim/bin/simnvram /sim/bin/ptyrun /sim/bin/simuser "$r/sim/bin/"
	cp /sim/bin/simdaemon "$r/usr/bin/daemon"
	cp /sim/bin/simdaemon "$r/usr/bin/core"
	# the overlay's /bin/busybox must replace a symlink, not write through it
	rm -f "$r/bin/busybox"
	cp -a "$SHARE/recorder/." "$r/"
	cp "$SHARE/tls/ca.crt" "$r/etc/ssl/certs/ca-certificates.crt"
	# a recorder's own busybox has no flash applets of its own: the wrapper at
	# /bin/busybox gives them to the updater; all other applets stay busybox's
	[ -x "$r/bin/busybox" ] || setup_fail "no /bin/busybox wrapper"
}

# vsftpd_config ADDRESS LOGFILE: the ftp server's configuration, listening on ADDRESS
vsftpd_config() {
	cat <<-EOF
		listen=YES
		listen_address=$1
		background=YES
		anonymous_enable=NO
		local_enable=YES
		write_enable=NO
		pam_service_name=vsftpd
		secure_chroot_dir=/run/vsftpd/empty
		nopriv_user=nobody
		seccomp_sandbox=NO
		isolate=NO
		isolate_network=NO
		pasv_enable=YES
		pasv_address=$1
		pasv_min_port=30000
		pasv_max_port=30100
		xferlog_enable=YES
		vsftpd_log_file=$2
	EOF
}

servers_start() {
	local u
	mkdir -p "$PUB" /run/vsftpd/empty /run/nginx /etc/pam.d
	# accounts of the ftp server: the updater's default login and one of our own
	cat >/etc/passwd <<-EOF
		root:x:0:0:root:/root:/bin/sh
		nobody:x:65534:65534:nobody:/nonexistent:/bin/false
		admin:x:1000:1000:ftp:$PUB:/bin/sh
		recftp:x:1001:1001:ftp:$PUB:/bin/sh
		$FTP_ODD_USER:x:1002:1002:ftp:$PUB:/bin/sh
	EOF
	printf 'root:x:0:\nnogroup:x:65534:\nadmin:x:1000:\nrecftp:x:1001:\nodd:x:1002:\n' >/etc/group
	{
		echo "root:*:19000:0:99999:7:::"
		for u in admin:pqmzw recftp:Ftp-Pass-42; do
			echo "${u%%:*}:$(openssl passwd -6 -salt simrec "${u#*:}"):19000:0:99999:7:::"
		done
		echo "$FTP_ODD_USER:$(openssl passwd -6 -salt simrec "$FTP_ODD_PASSWORD"):19000:0:99999:7:::"
	} >/etc/shadow
	chmod 600 /etc/shadow
	printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n' \
		>/etc/pam.d/vsftpd
	vsftpd_config 127.0.0.1 /run/vsftpd.log >/run/vsftpd.conf
	vsftpd /run/vsftpd.conf || echo "servers: vsftpd did not start"
	# a numeric -a address makes in.tftpd exit 66 here; the VM has only loopback anyway
	in.tftpd -l -s "$PUB" -a :69 -u root -P /run/tftpd.pid ||
		echo "servers: in.tftpd did not start"
	cp "$SHARE/tls/server.crt" "$SHARE/tls/server.key" /run/nginx/
	cat >/run/nginx/nginx.conf <<-EOF
		user root;
		worker_processes 1;
		pid /run/nginx/nginx.pid;
		error_log /run/nginx/error.log;
		events { worker_connections 64; }
		http {
			access_log /run/nginx/access.log;
			client_body_temp_path /run/nginx/body;
			proxy_temp_path /run/nginx/proxy;
			fastcgi_temp_path /run/nginx/fastcgi;
			uwsgi_temp_path /run/nginx/uwsgi;
			scgi_temp_path /run/nginx/scgi;
			default_type application/octet-stream;
			server { listen 127.0.0.1:80; root $PUB; }
			server {
				listen 127.0.0.1:443 ssl;
				ssl_certificate /run/nginx/server.crt;
				ssl_certificate_key /run/nginx/server.key;
				root $PUB;
			}
			include /run/nginx/download.conf;
		}
	EOF
	download_servers_config
	nginx -p /run/nginx -c /run/nginx/nginx.conf -e /run/nginx/error.log ||
		echo "servers: nginx did not start"
}

# scenario_begin / scenario_end: bracket one scenario (scenario.sh calls them)
scenario_begin() {
	rm -rf "$T" && mkdir -p "$T"
	rm -rf "$PUB"/*
	rec_reset
}

scenario_end() {
	[ -n "$STALL_PID" ] && kill "$STALL_PID" 2>/dev/null
	[ -z "$NET_UP" ] || net_down
	if [ "$CHECKS" -eq 0 ]; then
		echo "RESULT: no checks ran"
		return 1
	fi
	echo "RESULT: $((CHECKS - FAILS)) of $CHECKS checks passed"
	[ "$FAILS" -eq 0 ]
}

# must_fail CHECK [ARG]...: passes when the check reports a failure (the
# harness's own checks must be able to fail)
must_fail() {
	local failed
	failed=$(CHECKS=0 FAILS=0; "$@" >/dev/null 2>&1; echo "$FAILS")
	if [ "$failed" -gt 0 ]; then pass "'$*' reports a failure"; else fail "'$*' reports no failure"; fi
}

# --- customisation and languages ----------------------------------------------------

# expect_oem_calls TEXT: the recorder's loadtools and flash_tool were called
# exactly so and in this order (printf %b, one call a line, "" for none;
# RUNDIR stands for the run's own directory)
expect_oem_calls() {
	printf '%b' "$1" >"$T/expected-calls"
	grep -E '^(loadtools|flash_tool) ' "$REC/sim/tools.log" 2>/dev/null | run_dir_as_word >"$T/oem-calls"
	if cmp -s "$T/expected-calls" "$T/oem-calls"; then
		pass "loadtools and flash_tool calls as expected"
	else
		fail "loadtools and flash_tool calls differ:"
		diff "$T/expected-calls" "$T/oem-calls" | sed 's/^/     /'
	fi
}

# expect_tar_holds ARCHIVE NAME FILE: the gzip tar ARCHIVE holds exactly one
# member, NAME, equal to FILE
expect_tar_holds() {
	check "$(basename "$1") lists exactly $2" [ "$(tar -tzf "$1" 2>&1)" = "$2" ]
	check "$(basename "$1"): $2 equals $(basename "$3")" sh -c 'tar -xzOf "$1" "$2" | cmp -s - "$3"' sh "$1" "$2" "$3"
}

# --- hostile packages and refused writes -------------------------------------------

# le32_put FILE OFFSET VALUE: VALUE written at OFFSET as a little-endian 32-bit number
le32_put() {
	local i bytes=
	for i in 0 1 2 3; do
		bytes="$bytes\\$(printf '%03o' $((($3 >> (8 * i)) & 255)))"
	done
	printf "$bytes" | dd of="$1" bs=1 seek="$2" count=4 conv=notrunc 2>/dev/null || setup_fail "le32_put $1"
}

# subimage_set PKG INDEX length|offset|flash VALUE: one field of a table entry
# changed (the table lies before offset 4096: the checksum stays right)
subimage_set() {
	local at=$((2052 + 144 * $2))
	case $3 in
	length) le32_put "$1" $((at + 128)) "$4" ;;
	offset) le32_put "$1" $((at + 132)) "$4" ;;
	flash) le32_put "$1" $((at + 136)) "$4" ;;
	*) setup_fail "subimage_set: no field $3" ;;
	esac
}

# flash_snapshot DIR: a raw copy of every partition (/dev/mtd1 on) in DIR
flash_snapshot() {
	local d
	rm -rf "$1" && mkdir -p "$1"
	for d in $(grep '^mtd[1-9]' /proc/mtd | cut -d: -f1); do
		flash_dump "/dev/$d" "$1/$d"
	done
}

# expect_flash_unchanged DIR: every partition still holds, byte for byte,
# what flash_snapshot copied into DIR
expect_flash_unchanged() {
	local f changed=
	for f in "$1"/mtd*; do
		simmtd read "/dev/${f##*/}" 0 "$(size_of "$f")" | cmp -s - "$f" || changed="$changed ${f##*/}"
	done
	if [ -z "$changed" ]; then pass "every partition as before"; else fail "partitions changed:$changed"; fi
}

# expect_plan_refused SAVED [-check]: the last run's plan was refused before
# the first change: exit status 255, every partition as saved in SAVED; a
# check run says so and does not reboot, a real run fails and reboots
expect_plan_refused() {
	expect_status 255
	expect_flash_unchanged "$1"
	if [ "${2:-}" = -check ]; then
		expect_stdout_has "update check install plan failed."
		expect_no_reboot
	else
		expect_stdout_has "update failed! please try again!, ulRet=-1"
		expect_reboot
	fi
}

# --- hand-over and single instance ---------------------------------------------------

# Board 7's entry for the updater a package carries ("Update.bin"): the web
# sub-image's index (5) + 3.
UPDATER_INDEX=8
MARKED_START="Start update process: (package updater) "

# marked_updater: $T/marked-updater.bin, a build of this updater whose start
# line in the update log carries "(package updater) " (MARKED_START)
marked_updater() {
	cp "$REC/usr/bin/sim_update_marked" "$T/marked-updater.bin" 2>/dev/null ||
		setup_fail "sim_update_marked is not installed in the recorder (--driver)"
}

# script_updater FILE STATUS: a stand-in for a package's updater ($T/FILE)
# that writes its arguments to /tmp/args, one per line, and exits with STATUS
script_updater() {
	printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done >/tmp/args\necho "stand-in updater ran"\nexit %s\n' \
		"$2" >"$T/$1" || setup_fail "script_updater $1"
}

# updater_package PACKAGE FILE: the package of fw_images (FW_IMAGES) carrying
# $T/FILE as its updater for board 7
updater_package() {
	make_package "$1" "$FW_IMAGES
image $UPDATER_INDEX $2 Update.bin"
}

# marked_count: start lines of the package's updater in the update log
marked_count() {
	log_count "$MARKED_START"
}

# swap_at_first_open PATH FILE: the recorder file PATH is replaced by FILE (a
# file of the VM, copied beside PATH first) the moment a run first opens it
# (or writes a file of that name there); swap_done then tells whether the
# swap happened
swap_at_first_open() {
	_swap_start "$1" "$2" swap 300
	SWAP_PID=$!
}

# _swap_start PATH FILE NAME SECONDS: simswap puts FILE in the place of the
# recorder file PATH (NAME: its files in $T), once it watches
_swap_start() {
	local n=0
	rec_copy "$2" "$1.swap"
	rm -f "$T/$3.ready"
	simswap "$REC$1" "$REC$1.swap" "$T/$3.ready" "$4" >"$T/$3.log" 2>&1 &
	while [ ! -e "$T/$3.ready" ]; do
		n=$((n + 1))
		[ "$n" -le 200 ] || setup_fail "simswap does not watch $1"
		sleep 0.05
	done
}

swap_done() {
	wait "$SWAP_PID"
}

# --- the run's own files in /tmp -----------------------------------------------------

# run_dir_as_word: standard input with every run directory
# (/tmp/update-run.XXXXXX) as RUNDIR
run_dir_as_word() { sed -E 's#/tmp/update-run\.[A-Za-z0-9]{6}#RUNDIR#g'; }
_run_has() { run_dir_as_word <"$1" 2>/dev/null | grep -qF -- "$2"; }
# expect_stdout_run_has TEXT, expect_log_run_has TEXT: TEXT in the last
# run's output or in the update log, RUNDIR standing for the run's directory
expect_stdout_run_has() { check "stdout has '$1'" _run_has "$OUT/stdout" "$1"; }
expect_log_run_has() { check "update log has '$1'" _run_has "$REC/var/log/update.log" "$1"; }
_no_run_dir() { ! ls -d "$REC"/tmp/update-run.* >/dev/null 2>&1; }
# expect_no_run_dir: no run directory is left in the recorder's /tmp
expect_no_run_dir() { check "no run directory left in /tmp" _no_run_dir; }

# watch_shared PATH FILE: FILE planted at the recorder path PATH (a name in
# /tmp that an updater of the older kind used), and a watcher (simswap) that
# puts another copy of FILE there the moment anyone opens PATH or writes a
# file of that name; expect_shared_unused PATH... then checks that no one
# did and ends the watchers
watch_shared() {
	local key
	key=watch$(echo "$1" | tr '/' '_')
	rec_copy "$2" "$1"
	cp "$2" "$T/$key.planted"
	_swap_start "$1" "$2" "$key" 900
	echo $! >"$T/$key.pid"
}

expect_shared_unused() {
	local p key pid
	for p in "$@"; do
		key=watch$(echo "$p" | tr '/' '_')
		pid=$(cat "$T/$key.pid")
		check "no one opened or wrote $p" kill -0 "$pid"
		kill "$pid" 2>/dev/null
		wait "$pid" 2>/dev/null
		check "$p is what was planted there" cmp -s "$REC$p" "$T/$key.planted"
		rm -f "$REC$p.swap"
	done
}

# --- boot environment, parameter device and slave chip (board 7) ----------------

# slave_images: small random sub-images $T/NAME.img for the slave chip's boot
# loader, kernel and program, and their manifest lines appended to FW_IMAGES
# (call after fw_images)
slave_images() {
	make_data "$T/slave_uboot.img" 65543
	make_data "$T/slave_kernel.img" 131101
	make_data "$T/slave_program.img" 196613
	FW_IMAGES="$FW_IMAGES
image 11 slave_uboot.img slave-u-boot.bin
image 12 slave_kernel.img slave-uImage
image 13 slave_program.img slave-program.img"
}

# The slave chip's partitions: name, sub-image index, partition.
SLAVE_COMPONENTS="slave_uboot:11:/dev/mtd9 slave_kernel:12:/dev/mtd10 slave_program:13:/dev/mtd11"
# "slave_bootcmd" at the old load addresses, and as the repair for the new ones makes it
SLAVE_CMD_OLD="sf probe 0;sf read 0x61000000 0x100000 0x400000;sf read 0x62000000 0x500000 0x800000;bootm 0x61000000 0x62000000"
SLAVE_CMD_NEW="sf probe 0;sf read 0x91000000  0x100000 0x400000;sf read 0x92000000  0x500000 0x800000;bootm 0x91000000 0x92000000"

# env_pair: /dev/mtd2 and /dev/mtd7 each hold an environment of their own,
# sealed at 512 KiB by mkenvimage; their variables are $T/env-mtd2.txt and
# $T/env-mtd7.txt, the blocks as written $T/env-mtd2.bin and $T/env-mtd7.bin
env_pair() {
	printf '%s\n' "bootcmd=nand read 0x82000000 0xcc0000 0x800000; bootm 0x82000000" "bootdelay=1" \
		"ethaddr=00:1a:2b:3c:4d:5e" "copy=main" >"$T/env-mtd2.txt"
	printf '%s\n' "bootcmd=run recover" "bootdelay=3" "copy=backup" >"$T/env-mtd7.txt"
	local n
	for n in mtd2 mtd7; do
		mkenvimage -s 0x80000 -o "$T/env-$n.bin" "$T/env-$n.txt" || setup_fail "mkenvimage $n"
		flash_fill "/dev/$n" "$T/env-$n.bin"
	done
}

# expect_env DEV SIZE VARS: fw_printenv, reading a copy of the first SIZE
# bytes of DEV with a configuration of that size, accepts its seal and prints
# exactly the variables of the file VARS (it prints them sorted)
expect_env() {
	local n
	n=$(basename "$1")-$2
	simmtd read "$1" 0 $(($2)) >"$T/$n.env" || setup_fail "read $1"
	echo "$T/$n.env 0x0 $2" >"$T/$n.cfg"
	mkdir -p /var/lock
	sort "$3" >"$T/$n.want"
	if fw_printenv -c "$T/$n.cfg" >"$T/$n.printed" 2>"$T/$n.err" && sort "$T/$n.printed" | cmp -s - "$T/$n.want"; then
		pass "$1 sealed at $2 holds the variables of $(basename "$3")"
	else
		fail "$1 at $2: fw_printenv says '$(head -c 200 "$T/$n.err")', prints '$(head -c 200 "$T/$n.printed")'"
	fi
}

# expect_no_env DEV SIZE: fw_printenv finds no sealed environment of SIZE on DEV
expect_no_env() {
	local n
	n=$(basename "$1")-$2
	simmtd read "$1" 0 $(($2)) >"$T/$n.env" || setup_fail "read $1"
	echo "$T/$n.env 0x0 $2" >"$T/$n.cfg"
	mkdir -p /var/lock
	check "$1 holds no environment sealed at $2" _fails fw_printenv -c "$T/$n.cfg"
}

_fails() { ! "$@" >/dev/null 2>&1; }

# slave_old: the slave partitions hold old contents $T/old-NAME.bin (64 KiB each)
slave_old() {
	local c name
	for c in $SLAVE_COMPONENTS; do
		name=${c%%:*}
		[ -f "$T/old-$name.bin" ] || make_data "$T/old-$name.bin" 65536
		flash_fill "${c##*:}" "$T/old-$name.bin"
	done
}

# expect_slaves PACKAGE [NAME...]: exactly the named slave partitions hold
# their sub-images of PACKAGE, the others their old contents
expect_slaves() {
	local pkg=$1 c name index
	shift
	for c in $SLAVE_COMPONENTS; do
		name=${c%%:*} index=${c#*:}
		case " $* " in
		*" $name "*) expect_subimage "${c##*:}" "$pkg" "${index%%:*}" ;;
		*) expect_flash_good "${c##*:}" "$T/old-$name.bin" ;;
		esac
	done
}

# in_log_order TEXT...: each TEXT is in the update log, the first line holding
# it after the first line holding the one before (use with check)
in_log_order() {
	local prev=0 at text
	for text in "$@"; do
		at=$(grep -nF -- "$text" "$REC/var/log/update.log" 2>/dev/null | head -1 | cut -d: -f1)
		[ -n "$at" ] && [ "$at" -gt "$prev" ] || return 1
		prev=$at
	done
}

# --- power cuts ------------------------------------------------------------------
#
# A power cut ends every process of one run at once: SIGKILL to the run's
# process 1 (recinit, the init of the run's PID namespace), after which the
# kernel kills everything else in that namespace, as a power loss stops the
# recorder. Nothing outside the namespace is signalled. The flash keeps what
# the MTD drivers had done by then: the updater's erases and writes reach the
# devices without a cache, so this is what a power loss at that moment
# leaves, except that a page program or block erase under way is finished,
# never left half done. The recorder's RAM (its root here) is gone with the
# next rec_reset, its next power-on.

# cut_run [-t SECONDS] [-f DEV | -a TEXT]... [-k N] MS|- PROGRAM [ARG]...:
# rec_run of PROGRAM in the background, and a power cut MS milliseconds
# after PROGRAM started ("-": no cut), by simcut (sim/tools/simcut.c), which
# finds the run's process 1 and cuts it. It also watches for events, in the
# order they are given and will come: -f, the first page of DEV differs from
# what it held before the run (its erase or write has begun); -a, TEXT shows
# in the update log. With -k N the MS count from the N-th event instead.
# Afterwards CUT_SEEN holds, for each event, when it came ("-": not before
# the cut or the end), CUT_MS when the cut came (empty: the run had ended
# first) and RUN_MS how long PROGRAM ran (to its end or to the cut), all in
# milliseconds after PROGRAM started. rec_run's report is in $T/cut-run.txt.
cut_run() {
	local limit=120 watch= ms bg got
	while :; do
		case $1 in
		-t) limit=$2; shift 2 ;;
		-f | -a | -k) watch="$watch $1 $(_cut_quote "$2")"; shift 2 ;;
		*) break ;;
		esac
	done
	ms=$1
	shift
	CUT_MS= RUN_MS= CUT_SEEN=
	rm -f "$OUT/t0" "$OUT/t1"
	# PROGRAM's start and end stamped by the recorder's shell from /proc/uptime
	(
		SHOW_LINES=0
		rec_run -t "$limit" /bin/sh -c 'read -r t _ </proc/uptime; echo "$t" >/sim/out/t0; "$@"; s=$?
			read -r t _ </proc/uptime; echo "$t" >/sim/out/t1; exit $s' sh "$@"
	) >"$T/cut-run.txt" 2>&1 &
	bg=$!
	got=$(eval "simcut -b $bg -o \"\$OUT\" -l \"\$REC/var/log/update.log\" $watch \"\$ms\"")
	wait "$bg"
	[ -n "$got" ] || { cat "$T/cut-run.txt"; setup_fail "the run did not start"; }
	CUT_SEEN=$(echo "$got" | awk '$1 == "seen" { printf "%s%s", sep, $3; sep = " " }')
	CUT_MS=$(echo "$got" | awk '$1 == "cut" && $2 != "-" { print $2 }')
	if [ -n "$CUT_MS" ]; then
		RUN_MS=$CUT_MS
	elif [ -s "$OUT/t1" ]; then
		RUN_MS=$(($(_cut_ms "$(cat "$OUT/t1")") - $(_cut_ms "$(cat "$OUT/t0")")))
	fi
}

_cut_quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# _cut_ms UPTIME: milliseconds of a /proc/uptime reading ("12.34")
_cut_ms() { echo $((${1%.*} * 1000 + (1${1#*.} - 100) * 10)); }

# part_state DEV NEW OLD: "new" when the good blocks of DEV begin with the
# file NEW, "old" when they begin with OLD, else "torn" (partly erased or written)
part_state() {
	if simmtd readgood "$1" "$(size_of "$2")" | cmp -s - "$2"; then
		echo new
	elif simmtd readgood "$1" "$(size_of "$3")" | cmp -s - "$3"; then
		echo old
	else
		echo torn
	fi
}

# env_state DEV VARS: the block size at which fw_printenv accepts the seal of
# the copy on DEV and prints exactly the variables of the file VARS: 128K,
# 512K, or none (a copy with other variables is no copy of its own either)
env_state() {
	local n s
	n=$(basename "$1")
	mkdir -p /var/lock
	sort "$2" >"$T/$n.want"
	simmtd read "$1" 0 $((0x80000)) >"$T/$n-512K.env" || setup_fail "read $1"
	head -c $((0x20000)) "$T/$n-512K.env" >"$T/$n-128K.env"
	echo "$T/$n-128K.env 0x0 0x20000" >"$T/$n-128K.cfg"
	echo "$T/$n-512K.env 0x0 0x80000" >"$T/$n-512K.cfg"
	for s in 128K 512K; do
		if fw_printenv -c "$T/$n-$s.cfg" 2>/dev/null | sort | cmp -s - "$T/$n.want"; then
			echo "$s"
			return 0
		fi
	done
	echo none
}

# cut_sweep CASE DEVS BEFORE SPREAD CUTS RESOLUTION PROGRAM [ARG]...: the
# power-cut table of one kind of run. DEVS are the partitions the run
# changes, in the order it begins to change them: the anchors of its time
# line. cut_prepare_CASE makes the recorder as before the run;
# cut_classify_CASE runs the checks every cut must pass (their descriptions
# start with $CUT_LABEL) and sets CUT_STATE, what the flash holds (words),
# and CUT_VERDICT: boots, defaults (the boot loader in flash finds no
# environment it can read and starts on its defaults) or brick (the recorder
# does not start).
#
# An uncut run first (it must succeed) gives the time line of the table:
# when each of DEVS began to change (CUT_REF) and when the run ended
# (CUT_END_MS). The runs differ in speed by a tenth or more, most of it in
# the download and the checks before the first change: so a cut aimed at a
# moment of that time line is made at its distance from the last anchor
# before it, in its own run, and its row is put where its distance from the
# last anchor it followed puts it (never past the next one). First BEFORE
# cuts spread over the first three quarters of the time before the first
# change; then one as each of DEVS begins to change; then SPREAD cuts spread
# between the first change and the end; then cuts half way between two
# neighbours after the first change that left different states, until all
# those are RESOLUTION ms apart or CUTS cuts were made in all. The rows are
# in $T/cuts-CASE.txt (see cut_table); CUT_END_STATE is what the uncut run
# left.
cut_sweep() {
	local case=$1 i=1 n=0 at first aimed
	CUT_DEVS=$2
	local before=$3 spread=$4 cuts=$5 res=$6
	shift 6
	: >"$T/cuts-$case.txt"
	step "$case: the run without a cut"
	"cut_prepare_$case"
	CUT_REF= CUT_END_MS=0
	_cut_row "$case" 0 - - "(before the run)"
	# shellcheck disable=SC2046
	cut_run $(_cut_watch) - "$@"
	sed 's/^/   /' "$T/cut-run.txt"
	expect_status 0
	case " $CUT_SEEN " in
	*" - "*) setup_fail "the run did not change $CUT_DEVS in this order (seen at: $CUT_SEEN)" ;;
	esac
	[ -n "$RUN_MS" ] || setup_fail "the run did not end"
	CUT_REF=$CUT_SEEN CUT_END_MS=$RUN_MS
	echo "   $CUT_DEVS began to change at $CUT_REF ms, the run ended at $RUN_MS ms"
	_cut_row "$case" "$RUN_MS" end - "$(_cut_last_log)"
	CUT_END_STATE=$CUT_STATE
	first=${CUT_REF%% *}
	while [ "$i" -le "$before" ]; do
		_cut_on_line "$case" $((first * 3 * i / (4 * before))) "$@"
		i=$((i + 1)) n=$((n + 1))
	done
	for at in $CUT_REF; do
		_cut_on_line "$case" "$at" "$@"
		n=$((n + 1))
	done
	i=1
	while [ "$i" -le "$spread" ]; do
		_cut_on_line "$case" $((first + (CUT_END_MS - first) * i / (spread + 1))) "$@"
		i=$((i + 1)) n=$((n + 1))
	done
	# a cut aimed half way that lands where another did (a run that ended
	# first) leaves the gap as it was: each place is aimed at once
	aimed=
	while [ "$n" -lt "$cuts" ]; do
		at=$(sort -n "$T/cuts-$case.txt" | awk -F '\t' -v res="$res" -v first="$first" -v aimed="$aimed" '
			BEGIN { split(aimed, a, " "); for (i in a) done[a[i]] = 1 }
			$1 == "-" { next }
			n++ && $4 != state && last >= first && $1 - last > res && $1 - last > gap &&
				!(int((last + $1) / 2) in done) { gap = $1 - last; at = int((last + $1) / 2) }
			{ last = $1; state = $4 }
			END { if (gap) print at }')
		[ -n "$at" ] || break
		aimed="$aimed $at"
		_cut_on_line "$case" "$at" "$@"
		n=$((n + 1))
	done
}

# _cut_watch: cut_run's watches of the anchors CUT_DEVS
_cut_watch() {
	local d
	for d in $CUT_DEVS; do printf -- '-f %s ' "$d"; done
}

# _cut_on_line CASE AT PROGRAM [ARG]...: the cut aimed at AT ms of the time
# line, counted from the last anchor before it
_cut_on_line() {
	local case=$1 at=$2 k from
	shift 2
	set -- "$(echo "$CUT_REF" | awk -v at="$at" '{ k = 0; from = 0
		for (i = 1; i <= NF; i++) if ($i <= at) { k = i; from = $i }
		print k, from }')" "$@"
	k=${1% *} from=${1#* }
	shift
	"cut_prepare_$case"
	if [ "$k" = 0 ]; then
		step "$case: cut at $at ms"
	else
		step "$case: cut at $at ms, $((at - from)) ms after $(_cut_anchor "$k") began to change"
	fi
	# shellcheck disable=SC2046
	cut_run $(_cut_watch) -k "$k" $((at - from)) "$@"
	_cut_done "$case"
}

# _cut_anchor N: the N-th of CUT_DEVS
_cut_anchor() {
	echo "$CUT_DEVS" | awk -v n="$1" '{ print $n }'
}

# cut_at -a TEXT|-f DEV CASE MS PROGRAM [ARG]...: one cut of a CASE run MS
# ms after an event of its own (see cut_run); its row, which is not on the
# time line of the sweep, is added to $T/cuts-CASE.txt with the event
cut_at() {
	local how=$1 what=$2 case=$3 ms=$4
	shift 4
	step "$case: cut $ms ms after $([ "$how" = -a ] && echo "'$what' is logged" || echo "$what began to change")"
	"cut_prepare_$case"
	cut_run "$how" "$what" -k 1 "$ms" "$@"
	echo "   cut at ${CUT_MS:-(the run had ended)} ms, the event seen at $CUT_SEEN ms"
	_cut_row "$case" - "${CUT_MS:-end}" "$([ -n "$CUT_MS" ] && echo "+$((CUT_MS - CUT_SEEN))" || echo -)" \
		"$what: $(_cut_last_log)"
}

# _cut_done CASE: the row of the last cut of the sweep, put on the time
# line by its distance from the last anchor it followed (never past the
# next); a run that ended first at the end of the time line
_cut_done() {
	local place
	echo "   cut at ${CUT_MS:-(the run had ended)} ms, $CUT_DEVS began to change at $CUT_SEEN ms"
	if [ -z "$CUT_MS" ]; then
		_cut_row "$1" "$CUT_END_MS" end - "$(_cut_last_log)"
		return
	fi
	place=$(awk -v cut="$CUT_MS" -v seen="$CUT_SEEN" -v ref="$CUT_REF" -v devs="$CUT_DEVS" 'BEGIN {
		n = split(seen, s, " "); split(ref, r, " "); split(devs, d, " ")
		j = 0
		for (i = 1; i <= n; i++) if (s[i] != "-" && s[i] <= cut) j = i
		at = j ? r[j] + cut - s[j] : cut
		if (j < n && at >= r[j + 1]) at = r[j + 1] - 1
		sub(".*/", "", d[j])
		print at, (j ? d[j] "+" cut - s[j] : "-") }')
	_cut_row "$1" "${place% *}" "$CUT_MS" "${place#* }" "$(_cut_last_log)"
}

# cut_seen_at CASE DEV: "STATE: VERDICT" of the sweep's cut as DEV began to change
cut_seen_at() {
	awk -F '\t' -v at="${2##*/}+" 'index($3, at) == 1 { print $4 ": " $5; exit }' "$T/cuts-$1.txt"
}

# _cut_last_log: the last line of the update log, without its time and place
_cut_last_log() {
	tail -n 1 "$REC/var/log/update.log" 2>/dev/null | tr -d '\r\t' | sed 's/^[0-9: -]*\[[^]]*\]//' | cut -c 1-60
}

# _cut_row CASE AT CUT AFTER NOTE: the row of what the flash holds now
_cut_row() {
	CUT_LABEL="cut at $3 ms"
	[ "$3" = - ] && CUT_LABEL="before the run"
	[ "$3" = end ] && CUT_LABEL="after the run"
	CUT_STATE= CUT_VERDICT=
	"cut_classify_$1"
	[ -n "$CUT_STATE" ] && [ -n "$CUT_VERDICT" ] || setup_fail "cut_classify_$1 said nothing"
	echo "   $CUT_LABEL: $CUT_STATE: $CUT_VERDICT"
	printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$2" "$3" "$4" "$CUT_STATE" "$CUT_VERDICT" "$5" >>"$T/cuts-$1.txt"
}

# cut_table CASE TITLE: the rows of cut_sweep on the uncut run's time line
# (with when each cut came in its own run, and how long after the last
# anchor it followed), then those of cut_at; the phases (neighbouring rows
# of the time line that left the same state, from and to half way to the
# next different one, or to the first anchor when that lies between them:
# nothing changes before it); and the brick window: the seconds of the run
# in which a cut leaves the recorder unable to start (also in
# $T/window-CASE.txt: those seconds and the run's)
cut_table() {
	sort -n "$T/cuts-$1.txt" | awk -F '\t' -v title="$2" -v end="$CUT_END_MS" -v ref="$CUT_REF" \
		-v devs="$CUT_DEVS" -v out="$T/window-$1.txt" '
		function sec(ms) { return sprintf("%.2f", ms / 1000) }
		function row(i) { printf "    %7s %7s %-10s %-40s %-9s %s\n", at[i], cut[i], after[i], st[i], ve[i], note[i] }
		function close_phase(to) {
			printf "    %6s - %6s s  %-40s %-9s (%d rows)\n", sec(from), sec(to), state, verdict, count
			if (verdict == "brick") { brick += to - from; if (first == "") first = from; last = to }
		}
		# the rows off the time line ("-") sort first
		$1 == "-" { events[++ne] = NR }
		{ at[NR] = $1; cut[NR] = $2; after[NR] = $3; st[NR] = $4; ve[NR] = $5; note[NR] = $6 }
		END {
			n = split(ref, r, " "); split(devs, d, " ")
			printf "%s: %d cuts; the run takes %s s", title, NR - 2, sec(end)
			for (i = 1; i <= n; i++)
				printf "%s %s begins to change at %s s", (i == 1 ? ";" : ","), d[i], sec(r[i])
			printf "\n    %7s %7s %-10s %-40s %-9s %s\n", "at ms", "cut ms", "after", "state", "verdict",
				"last line of the update log"
			for (i = ne + 1; i <= NR; i++)
				row(i)
			if (ne > 0) {
				print "  cuts after an event of their own run:"
				for (i = 1; i <= ne; i++)
					row(events[i])
			}
			print "  phases:"
			from = 0; state = st[ne + 1]; verdict = ve[ne + 1]; count = 0
			for (i = ne + 1; i <= NR; i++) {
				if (st[i] != state) {
					to = (at[i - 1] < r[1] && at[i] >= r[1]) ? r[1] : (at[i - 1] + at[i]) / 2
					close_phase(to); from = to; state = st[i]; verdict = ve[i]; count = 0
				}
				count++
			}
			close_phase(at[NR])
			if (brick > 0)
				printf "  brick window %s s of the %s s run (%.0f %%), from %s s to %s s\n", sec(brick), sec(end),
					100 * brick / end, sec(first), sec(last)
			else
				printf "  brick window: none (0 s of the %s s run)\n", sec(end)
			printf "%s %s\n", sec(brick), sec(end) >out
		}'
}

# cut_bench TITLE CASE DEVS BEFORE SPREAD CUTS RESOLUTION PROGRAM [ARG]...:
# cut_sweep, and its cut_table and brick window in the benchmark figures
cut_bench() {
	local title=$1 case=$2
	shift
	cut_sweep "$@"
	cut_table "$case" "$title" | tee "$T/table-$case.txt" >>"$SHARE/results/bench.txt"
	awk -v t="$title" -v n="$(($(wc -l <"$T/cuts-$case.txt") - 2))" '{
		printf "bench %-28s brick window %5.2f s of the %5.2f s run (%.0f %%), %d cuts\n", t, $1, $2,
			($2 > 0 ? 100 * $1 / $2 : 0), n }' "$T/window-$case.txt" | tee -a "$SHARE/results/bench.txt"
	cat "$T/table-$case.txt"
}

# --- power cuts of board 7's updates: the cases of cut_sweep -------------------

# "all": a whole update (kernel, program, web) of the fw_images package, on
# a fresh_recorder with env_pair. A cut may leave the kernel, program and web
# only in the install order, one partition at a time torn; the boot loader,
# configuration and both environment copies stay as they were. The recorder
# boots with kernel and program of one generation: a new kernel with the old
# program does not.
cut_prepare_all() {
	fresh_recorder
	env_pair
}

CUT_ALL_ORDER="old-old-old torn-old-old new-old-old new-torn-old new-new-old new-new-torn new-new-new"

cut_classify_all() {
	local k p w n
	k=$(part_state /dev/mtd4 "$T/kernel.img" "$T/old-kernel.bin")
	p=$(part_state /dev/mtd5 "$T/program.img" "$T/old-program.bin")
	w=$(part_state /dev/mtd6 "$T/web.img" "$T/old-web.bin")
	CUT_STATE="kernel $k program $p web $w"
	CUT_VERDICT=brick
	[ "$k" = "$p" ] && [ "$k" != torn ] && CUT_VERDICT=boots
	check "$CUT_LABEL: kernel, program and web change in their order, one at a time" \
		_word_in "$k-$p-$w" "$CUT_ALL_ORDER"
	check "$CUT_LABEL: boot loader and configuration untouched" _parts_old uboot config
	for n in mtd2 mtd7; do
		check "$CUT_LABEL: /dev/$n sealed at 512 KiB as it was" [ "$(env_state /dev/$n "$T/env-$n.txt")" = 512K ]
	done
}

_word_in() { case " $2 " in *" $1 "*) return 0 ;; esac; return 1; }

# _parts_old NAME...: the components' partitions hold their old contents
_parts_old() {
	local name
	for name in "$@"; do
		[ "$(part_state "$(component "$name" dev)" "$T/$name.img" "$T/old-$name.bin")" = old ] || return 1
	done
}

# "uboot": a boot loader update that re-seals the environment pair from
# 512 KiB to 128 KiB (the recorder of bootenv-reseal: inner version
# QMTKX500Q007C05, boot loader revision 57; the package of the 22P15
# generation). The old boot loader reads a copy at 512 KiB, the new one at
# 128 KiB, each the environment first and its backup when that fails its
# seal; either way each copy must hold its own variables. A cut during the
# boot loader's own erase and write leaves it torn: the recorder does not
# start until a boot loader is written again by other means, which may bring
# either generation, so such a cut must leave a copy at each size. Every cut
# must leave at least one valid copy.
cut_recorder_uboot() {
	rec_put /.version "PUB:R3120P05\nINN:QMTKX500Q007C05_230601\nBUILD:2023-06-01 10:00:00\n"
	rec_proc uboot_rev "RB57.10-201701\n"
}

cut_prepare_uboot() {
	fresh_recorder
	cut_recorder_uboot
	env_pair
}

cut_classify_uboot() {
	local u e b need what
	u=$(part_state /dev/mtd1 "$T/uboot.img" "$T/old-uboot.bin")
	e=$(env_state /dev/mtd2 "$T/env-mtd2.txt")
	b=$(env_state /dev/mtd7 "$T/env-mtd7.txt")
	CUT_STATE="uboot $u env $e bakenv $b"
	case $u in
	old) need=512K what="a copy at 512K" ;;
	new) need=128K what="a copy at 128K" ;;
	torn) need="128K 512K" what="a copy at 128K and one at 512K" ;;
	esac
	CUT_VERDICT=boots
	_copies_for "$need" "$e" "$b" || CUT_VERDICT=defaults
	[ "$u" = torn ] && CUT_VERDICT=brick
	check "$CUT_LABEL: $what for the $u boot loader" _copies_for "$need" "$e" "$b"
	check "$CUT_LABEL: not both copies invalid" [ "$e $b" != "none none" ]
}

# _copies_for SIZES ENV BAKENV: for each of SIZES, one of the two copies is valid at it
_copies_for() {
	local s
	for s in $1; do
		[ "$2" = "$s" ] || [ "$3" = "$s" ] || return 1
	done
}

# --- downloads over HTTP and HTTPS --------------------------------------------------
#
# nginx servers beside the plain ones on 80 and 443, all serving $PUB:
#   127.0.0.1:8081 (http) and 127.0.0.1:8443 (https, the run's certificate):
#     /slow/NAME at 2 MiB/s, so that a download lasts long enough to watch;
#     /redirect/N/NAME is N redirects (302) away from /NAME, N = 1 .. 4
#   127.0.0.2:443 (https): the run's certificate, which does not name 127.0.0.2
#   127.0.0.1:4443 (https): a self-signed certificate for localhost and
#     127.0.0.1, not from the run's CA
# servers_start writes the configuration with download_servers_config.

download_servers_config() {
	local n
	# the VM has no openssl.cnf; everything the certificate needs is given here
	OPENSSL_CONF=/dev/null openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
		-days 2 -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
		-keyout /run/nginx/self.key -out /run/nginx/self.crt 2>/dev/null ||
		echo "servers: no self-signed certificate"
	{
		echo "location /slow/ { alias $PUB/; limit_rate 2m; }"
		echo "location ~ ^/redirect/1/(.*)\$ { return 302 /\$1; }"
		for n in 2 3 4; do
			echo "location ~ ^/redirect/$n/(.*)\$ { return 302 /redirect/$((n - 1))/\$1; }"
		done
	} >/run/nginx/download-locations.conf
	cat >/run/nginx/download.conf <<-EOF
		server { listen 127.0.0.1:8081; root $PUB; include /run/nginx/download-locations.conf; }
		server {
			listen 127.0.0.1:8443 ssl;
			ssl_certificate /run/nginx/server.crt;
			ssl_certificate_key /run/nginx/server.key;
			root $PUB;
			include /run/nginx/download-locations.conf;
		}
		server {
			listen 127.0.0.2:443 ssl;
			ssl_certificate /run/nginx/server.crt;
			ssl_certificate_key /run/nginx/server.key;
			root $PUB;
		}
	EOF
	# without its certificate nginx would refuse to start at all
	[ -s /run/nginx/self.crt ] && cat >>/run/nginx/download.conf <<-EOF
		server {
			listen 127.0.0.1:4443 ssl;
			ssl_certificate /run/nginx/self.crt;
			ssl_certificate_key /run/nginx/self.key;
			root $PUB;
		}
	EOF
}

# progress_watch_start / progress_watch_stop: sample the recorder's progress
# file every 20 ms while a run goes on in the background of the scenario;
# $T/progress.seq gets each new value on a line of its own
progress_watch_start() {
	rm -f "$REC/tmp/update_rate.log" "$T/progress.seq"
	(
		last=
		while :; do
			# one read(): the file is truncated and rewritten on every
			# report, and a reader that reads twice may join two values
			# ("9" then the "0" of "10")
			v=$(dd if="$REC/tmp/update_rate.log" bs=16 count=1 2>/dev/null)
			if [ -n "$v" ] && [ "$v" != "$last" ]; then
				echo "$v" >>"$T/progress.seq"
				last=$v
			fi
			usleep 20000
		done
	) &
	PROGRESS_PID=$!
}

progress_watch_stop() {
	[ -n "$PROGRESS_PID" ] && kill "$PROGRESS_PID" 2>/dev/null && wait "$PROGRESS_PID" 2>/dev/null
	PROGRESS_PID=
	echo "   progress seen: $(tr '\n' ' ' <"$T/progress.seq" 2>/dev/null)"
}

# expect_progress_blended: the sampled progress of a run with a cloud
# download never went back, rose through 1 .. 49 while downloading (at least
# three values), showed the installation above 50 and ended at 100
expect_progress_blended() {
	check "progress never went back" awk 'NR > 1 && $1 < last { exit 1 } { last = $1 }' "$T/progress.seq"
	check "progress rose through 1 .. 49 while downloading" \
		[ "$(awk '$1 > 0 && $1 < 50' "$T/progress.seq" | wc -l)" -ge 3 ]
	check "the installation showed between 50 and 100" [ -n "$(awk '$1 > 50 && $1 < 100' "$T/progress.seq")" ]
	check "progress ended at 100" [ "$(tail -n 1 "$T/progress.seq")" = 100 ]
}

# expect_download_removed: neither the package nor the stat file is left
expect_download_removed() {
	expect_no_file /tmp/Program.bin
	expect_no_file /tmp/download_stat.log
}

# --- links with delay and loss, fleets of recorders -----------------------------------
#
# A test network beside the servers on loopback: the bridge "netbr" joins the
# server namespace "netsrv" ($NET_SERVER: in.tftpd, vsftpd and nginx, http on
# 80 and https on 443 with a certificate of the run's CA for that address,
# all serving $PUB; /slow/NAME at 1 MiB/s) and one namespace per recorder
# (net_recorder). The server's link is the one all recorders share: net_link
# gives it delay and loss, both ways, with netem. nginx logs each request as
# "GET /NAME range=RANGE status=N sent=BYTES" in $NET_DIR/access.log.
#   net_up / net_down (scenario_end calls it), net_link RTT_MS LOSS_PCT,
#   net_recorder I (namespace recI, address 10.77.0.(10+I)),
#   net_stop tftp|ftp|http, net_start tftp|ftp|http, net_signal SIG ftp|http,
#   net_reset PORT (the server ends its connections from PORT with a reset),
#   when_size FILE BYTES COMMAND... (COMMAND once FILE has BYTES, in the
#   background) and when_done (waits for that command, or ends the wait),
#   fleet_run N [-t SECONDS] PROGRAM [ARG]... and expect_fleet.

# iproute2's ip, tc and ss, not busybox's applets of those names (which the
# shell prefers to any program on the path); a namespace's commands name them
# with their path
ip() { /opt/net/ip "$@"; }
tc() { /opt/net/tc "$@"; }
ss() { /opt/net/ss "$@"; }
NET_SERVER=10.77.0.1
NET_DIR=/run/net
FLEET=/run/fleet
NET_UP=

# milliseconds since boot (to 10 ms)
now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }

net_up() {
	[ -z "$NET_UP" ] || net_down
	mkdir -p "$NET_DIR/nginx"
	for m in veth bridge sch_netem inet_diag tcp_diag; do modprobe "$m" || setup_fail "module $m did not load"; done
	ip link add netbr type bridge && ip link set netbr up &&
		ip netns add netsrv && ip -n netsrv link set lo up &&
		ip link add srvlink type veth peer name eth0 netns netsrv &&
		ip link set srvlink master netbr up &&
		ip -n netsrv addr add "$NET_SERVER/24" dev eth0 && ip -n netsrv link set eth0 up ||
		setup_fail "no test network"
	NET_UP=1
	# segments as they go on a wire: netem then loses packets, not 64 KiB bursts
	net_unbatch srvlink && ip netns exec netsrv sh -c "$(net_unbatch_cmd eth0)" || setup_fail "offloads stay on"
	net_fresh_tcp netsrv || setup_fail "the server keeps TCP metrics"
	net_certificate
	net_nginx_config
	for s in tftp ftp http; do net_start "$s"; done
}

# net_fresh_tcp NS: TCP in namespace NS keeps no metrics of closed
# connections, so that each connection starts as the first did: a transfer
# does not inherit the loss of the one before it from the same peer
net_fresh_tcp() { ip netns exec "$1" sh -c 'echo 1 >/proc/sys/net/ipv4/tcp_no_metrics_save'; }

# net_unbatch DEV: no segmentation offload on DEV (in the current namespace)
net_unbatch_cmd() { echo "/opt/net/ip link set dev $1 gso_max_size 1514 gso_max_segs 1"; }
net_unbatch() { sh -c "$(net_unbatch_cmd "$1")"; }

net_down() {
	local ns p
	for ns in $(ip netns list 2>/dev/null | cut -d' ' -f1); do
		case $ns in netsrv | rec[0-9]*) ;; *) continue ;; esac
		# what runs there was started by this scenario
		for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
		ip netns del "$ns"
	done
	ip link del netbr 2>/dev/null
	rm -rf "$NET_DIR" "$FLEET"
	NET_UP=
}

# net_link RTT_MS LOSS_PCT [RATE]: half the round trip each way on the
# server's link, and LOSS_PCT of the packets lost each way (0 0: a plain
# link); RATE (as tc takes it, 1mbit) limits each way with a short queue, so
# that little of a transfer is on its way at any time
net_link() {
	local half_us=$(($1 * 500)) shape="limit 100000"
	[ -z "$3" ] || shape="rate $3 limit 100"
	# shellcheck disable=SC2086
	tc qdisc replace dev srvlink root netem delay "${half_us}us" loss "$2%" $shape &&
		ip netns exec netsrv /opt/net/tc qdisc replace dev eth0 root netem delay "${half_us}us" loss "$2%" $shape ||
		setup_fail "netem $1 ms $2 % $3"
	echo "   link: $1 ms round trip, $2 % loss each way${3:+, $3}"
}

# net_recorder I: the namespace recI of recorder I on the bridge (kept when there)
net_recorder() {
	[ -e "/run/netns/rec$1" ] && return 0
	ip netns add "rec$1" && ip -n "rec$1" link set lo up &&
		ip link add "rec$1" type veth peer name eth0 netns "rec$1" &&
		ip link set "rec$1" master netbr up &&
		ip -n "rec$1" addr add "10.77.0.$((10 + $1))/24" dev eth0 && ip -n "rec$1" link set eth0 up &&
		net_unbatch "rec$1" && ip netns exec "rec$1" sh -c "$(net_unbatch_cmd eth0)" && net_fresh_tcp "rec$1" ||
		setup_fail "no namespace for recorder $1"
}

net_certificate() {
	printf 'subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\n' "$NET_SERVER" >"$NET_DIR/ext.cnf"
	OPENSSL_CONF=/dev/null openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$NET_SERVER" \
		-keyout "$NET_DIR/nginx/server.key" -out "$NET_DIR/server.csr" 2>/dev/null &&
		OPENSSL_CONF=/dev/null openssl x509 -req -in "$NET_DIR/server.csr" -CA "$SHARE/tls/ca.crt" \
			-CAkey "$SHARE/tls/ca.key" -CAcreateserial -CAserial "$NET_DIR/ca.srl" -days 2 \
			-extfile "$NET_DIR/ext.cnf" -out "$NET_DIR/nginx/server.crt" 2>/dev/null ||
		setup_fail "no certificate for $NET_SERVER"
}

net_nginx_config() {
	cat >"$NET_DIR/nginx/nginx.conf" <<-EOF
		user root;
		worker_processes 1;
		pid $NET_DIR/nginx/nginx.pid;
		error_log $NET_DIR/nginx/error.log;
		events { worker_connections 512; }
		http {
			log_format ranges 'GET \$uri range=\$http_range status=\$status sent=\$body_bytes_sent';
			access_log $NET_DIR/access.log ranges;
			client_body_temp_path $NET_DIR/nginx/body;
			proxy_temp_path $NET_DIR/nginx/proxy;
			fastcgi_temp_path $NET_DIR/nginx/fastcgi;
			uwsgi_temp_path $NET_DIR/nginx/uwsgi;
			scgi_temp_path $NET_DIR/nginx/scgi;
			default_type application/octet-stream;
			server {
				listen $NET_SERVER:80;
				listen $NET_SERVER:443 ssl;
				ssl_certificate $NET_DIR/nginx/server.crt;
				ssl_certificate_key $NET_DIR/nginx/server.key;
				root $PUB;
				location /slow/ { alias $PUB/; limit_rate 1m; }
			}
		}
	EOF
}

# net_pids NAME: the processes called NAME in the server namespace
net_pids() {
	local p
	for p in $(ip netns pids netsrv 2>/dev/null); do
		[ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$1" ] && echo "$p"
	done
}

net_start() {
	case $1 in
	tftp) ip netns exec netsrv in.tftpd -l -s "$PUB" -a :69 -u root -P "$NET_DIR/tftpd.pid" ;;
	ftp)
		vsftpd_config "$NET_SERVER" "$NET_DIR/vsftpd.log" >"$NET_DIR/vsftpd.conf"
		ip netns exec netsrv vsftpd "$NET_DIR/vsftpd.conf"
		;;
	http) ip netns exec netsrv nginx -p "$NET_DIR/nginx" -c "$NET_DIR/nginx/nginx.conf" -e "$NET_DIR/nginx/error.log" ;;
	esac || setup_fail "the $1 server did not start"
	# until it listens
	local n=0 port
	case $1 in tftp) port=69 ;; ftp) port=21 ;; http) port=80 ;; esac
	while ! ip netns exec netsrv /opt/net/ss -Hlnut "( sport = :$port )" | grep -q .; do
		n=$((n + 1))
		[ "$n" -lt 100 ] || setup_fail "the $1 server does not listen"
		usleep 50000
	done
}

# net_signal SIG ftp|http: SIG to every process of that server (stop, continue, kill)
net_signal() {
	local name p
	case $2 in ftp) name=vsftpd ;; http) name=nginx ;; tftp) name=in.tftpd ;; esac
	for p in $(net_pids "$name"); do kill "-$1" "$p"; done
}

# net_stop tftp|ftp|http: the server and its sessions are gone
net_stop() {
	local n=0
	net_signal KILL "$1"
	while [ -n "$(net_pids "$(case $1 in ftp) echo vsftpd ;; http) echo nginx ;; tftp) echo in.tftpd ;; esac)")" ]; do
		n=$((n + 1))
		[ "$n" -lt 100 ] || setup_fail "the $1 server does not end"
		usleep 50000
	done
	echo "   $1 server stopped"
}

# net_reset PORT: the server side ends its connections from PORT at once,
# and the peers get a reset
net_reset() {
	ip netns exec netsrv /opt/net/ss -K -tn state established "( sport = :$1 )" >/dev/null
	echo "   connections from port $1 reset"
}

# when_size FILE BYTES COMMAND...: in the background (WHEN_PID), COMMAND once
# FILE holds at least BYTES (a recorder file given with its path in $REC);
# when_done waits up to 10 s for it to end, then ends it (FILE never got there)
when_size() {
	local f=$1 n=$2
	shift 2
	(
		while [ "$(size_or_0 "$f")" -lt "$n" ]; do usleep 20000; done
		"$@"
	) &
	WHEN_PID=$!
}
# size_or_0 FILE: its size, 0 while there is none
size_or_0() {
	if [ -e "$1" ]; then size_of "$1"; else echo 0; fi
}
when_done() {
	local n=0
	while kill -0 "$WHEN_PID" 2>/dev/null && [ "$n" -lt 100 ]; do
		usleep 100000
		n=$((n + 1))
	done
	kill "$WHEN_PID" 2>/dev/null
	wait "$WHEN_PID" 2>/dev/null
}

# fleet_run N [-t SECONDS] PROGRAM [ARG]...: N recorders run PROGRAM at once,
# recorder I in its namespace recI with /tmp, /var/log, /var/runtime/log and
# the run's outputs of its own in $FLEET/I (tmp/, log/, out/ with status,
# stdout, stderr; ms: its time from the start of all). FLEET_MS: the time
# until the last one ended.
fleet_run() {
	local n=$1 limit=600 i pids= start
	shift
	[ "$1" = -t ] && { limit=$2; shift 2; }
	rm -rf "$FLEET"
	i=1
	while [ "$i" -le "$n" ]; do
		net_recorder "$i"
		mkdir -p "$FLEET/$i/tmp" "$FLEET/$i/log" "$FLEET/$i/rt" "$FLEET/$i/out"
		chmod 1777 "$FLEET/$i/tmp"
		i=$((i + 1))
	done
	echo "\$ $n recorders: $*"
	start=$(now_ms)
	i=1
	while [ "$i" -le "$n" ]; do
		(
			ip netns exec "rec$i" unshare -m -u -i -p -f --propagation private /bin/sh -c '
				R=$1 D=$2 I=$3; shift 3
				mount --bind "$D/tmp" "$R/tmp" && mount --bind "$D/log" "$R/var/log" &&
				mount --bind "$D/rt" "$R/var/runtime/log" && mount --bind "$D/out" "$R/sim/out" &&
				mount -t proc -o nosuid,nodev proc "$R/proc" &&
				mount --bind /run/rec/cmdline "$R/proc/cmdline" &&
				mount --rbind /dev "$R/dev" &&
				mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$R/sys" &&
				hostname "recorder$I" &&
				exec chroot "$R" /sim/bin/recinit -o /sim/out "$@"' sh "$REC" "$FLEET/$i" "$i" \
				-t "$limit" -i /dev/null -d /usr/bin/daemon -d /usr/bin/core -- "$@"
			echo $(($(now_ms) - start)) >"$FLEET/$i/ms"
		) &
		pids="$pids $!"
		i=$((i + 1))
	done
	for i in $pids; do wait "$i"; done
	FLEET_MS=$(($(now_ms) - start))
	i=1
	while [ "$i" -le "$n" ]; do
		[ -s "$FLEET/$i/out/status" ] || echo none >"$FLEET/$i/out/status"
		i=$((i + 1))
	done
	echo "   all $n ended after $FLEET_MS ms: $(cat "$FLEET"/*/out/status | sort | uniq -c | tr -s ' \n' '  ')"
}

# expect_fleet N FILE PATH: every recorder of the last fleet ended with 0 and
# holds FILE (the server's bytes) at PATH; one that failed must hold nothing
# there: it is named as failed either way
expect_fleet() {
	local i good=0 bad=0 got
	i=1
	while [ "$i" -le "$1" ]; do
		got=$(cat "$FLEET/$i/out/status")
		if [ "$got" = "exit 0" ] && cmp -s "$2" "$FLEET/$i/tmp/${3#/tmp/}"; then
			good=$((good + 1))
		else
			bad=$((bad + 1))
			echo "   recorder $i: $got; $(cmp "$2" "$FLEET/$i/tmp/${3#/tmp/}" 2>&1 | head -1)"
			tail -n 5 "$FLEET/$i/log/update.log" 2>/dev/null | sed 's/^/   log| /'
			[ "$got" = "exit 0" ] || [ ! -e "$FLEET/$i/tmp/${3#/tmp/}" ] ||
				fail "recorder $i failed and left $3 behind"
		fi
		i=$((i + 1))
	done
	check "$good of $1 recorders ended 0 with the server's bytes" [ "$bad" = 0 ]
}

# net_package KIB: $T/Program.bin of board 7 with KIB KiB in all, a kernel,
# a program and a web image, fit for a check run of "all"
net_package() {
	local quarter=$(($1 * 1024 / 4))
	make_data "$T/kernel.img" "$quarter"
	make_data "$T/program.img" $((quarter * 2 - 4096))
	make_data "$T/web.img" "$quarter"
	make_package "$T/Program.bin" "image 3 kernel.img uImage
image 4 program.img program.img
image 5 web.img activex.img"
	rm -f "$T"/*.img
}
