# Shared by the stand-ins for the recorder's own tools: every call is recorded
# in /sim/tools.log, one line each, so that scenarios can check what ran.
echo "${0##*/} $*" >>/sim/tools.log

tool_fail() {
	echo "${0##*/}: $*" >&2
	exit 1
}

# mtd_named NAME: the device node of the partition NAME in /proc/mtd
mtd_named() {
	local dev
	dev=$(grep "\"$1\"\$" /proc/mtd | cut -d: -f1)
	[ -n "$dev" ] && echo "/dev/$dev"
}

# nand_write_region DEVICE OFFSET LENGTH FILE: LENGTH bytes of FILE from OFFSET
# onto DEVICE, bad blocks skipped, the last page padded with 0xff. The region is
# piped in: given --input-size, mtd-utils' nandwrite (2.1.5) reads on to the end
# of the last page from the file instead of padding. The status is nandwrite's.
nand_write_region() {
	local size
	# stat, not wc: busybox's wc reads the whole package to count it
	size=$(stat -L -c %s "$4" 2>/dev/null) && [ -r "$4" ] || tool_fail "$4: cannot read"
	[ $(($2 + $3)) -le "$size" ] || tool_fail "$4: region $2+$3 runs past its end ($size)"
	# head ends the pipe after the region; the updater's children ignore
	# SIGPIPE as the updater does, so tail then says "short write": not a fault
	tail -c +$(($2 + 1)) "$4" 2>/dev/null | head -c "$3" | /usr/lib/mtd-utils/nandwrite -p -q "$1" -
}
