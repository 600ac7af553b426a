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
