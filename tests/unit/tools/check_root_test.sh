#!/bin/bash
# check_root_test.sh UPDATER: tools/check-root on a small staged root made
# here around the host build's updater (its libraries copied in from the
# host, a busybox stand-in with its applet links, the recorder's tools as
# scripts), first whole, then with one piece at a time taken away or made
# wrong: each is reported and fails the check. README.md lists every piece.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../../.." && pwd)
UPDATER=$(realpath "$1")
. "$SRC/tools/lib/root-elf.sh"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
R=$W/root
T=$(gcc -print-multiarch)

passed=0 failed=0
# check DESCRIPTION STATUS TEXT: the last run ended with STATUS and printed TEXT
check() {
	if [ "$st" = "$2" ] && grep -qF -- "$3" <<<"$out"; then
		echo "ok   $1"
		passed=$((passed + 1))
	else
		echo "FAIL $1: status $st (wanted $2), output lacks: $3"
		sed 's/^/     /' <<<"$out"
		failed=$((failed + 1))
	fi
}
run() { st=0; out=$("$SRC/tools/check-root" "$@" 2>&1) || st=$?; }

# the updater and, from the host, every library it needs and opens
mkdir -p "$R/usr/bin" "$R/usr/sbin" "$R/bin" "$R/tmp" "$R/var/log" "$R/var/runtime/log" "$R/etc/ssl/certs" \
	"$R/var/devcap"
cp "$UPDATER" "$R/usr/bin/update"
ROOT_LIBDIRS="/lib/$T /usr/lib/$T /lib /usr/lib"
root_closure "" "$UPDATER" >"$W/closure"
if grep '^missing' "$W/closure"; then
	echo "the host lacks libraries of the updater"
	exit 1
fi
while read -r _ p real; do mkdir -p "$R${p%/*}" && cp "$real" "$R$p"; done <"$W/closure"

# a busybox with the flash applets, and the links of the applets the updater runs
printf '%s\n' '__attribute__((used)) static const char applets[] = "flashcp\0flash_eraseall";' \
	'int main(void) { return 0; }' >"$W/busybox.c"
gcc -o "$R/bin/busybox" "$W/busybox.c"
for a in sh tftp ftpget pidof cat grep rm mkdir mv chmod tar unzip mount killall date sleep reboot; do
	ln -s busybox "$R/bin/$a"
done
for t in usr/bin/flash_tool usr/bin/loadtools usr/sbin/nandwrite usr/sbin/nandwrite_mboot usr/sbin/ubiupdatevol; do
	printf '#!/bin/sh\nexit 0\n' >"$R/$t"
	chmod +x "$R/$t"
done
printf 'PUB:R3120P05\nINN:QMTKX600Q001C01_240115\n' >"$R/.version"
printf -- '-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n' >"$R/etc/ssl/certs/ca-certificates.crt"
echo '<ACustomCfg SupportLanguage="3"/><CurLanguage>1</CurLanguage>' >"$R/var/devcap/devcap.xml"

run "$R"
check "a whole root: nothing missing" 0 "check-root: nothing missing"
check "  the libraries the updater opens are named with what they are for" 0 \
	"libcurl.so.4 (HTTP(S) package downloads (-mycloud))"

# DESCRIPTION|BREAKAGE (run in a copy of the whole root)|WHAT THE CHECKER SAYS
curl=$(sed -n 's|^lib \(.*/libcurl\.so\.4\) .*|\1|p' "$W/closure")
dep=$(root_elf_deps "$R$curl" | awk '$1 == "needed" && $2 != "libc.so.6" { print $2; exit }')
depath=$(sed -n "s|^lib \\(.*/$dep\\) .*|\\1|p" "$W/closure")
cases="a NAND tool absent|rm usr/sbin/nandwrite|MISSING  /usr/sbin/nandwrite: writes every NAND partition
a recorder tool not executable|chmod -x usr/bin/flash_tool|WRONG    /usr/bin/flash_tool: not executable
an applet without its link|rm bin/tftp|MISSING  tftp (not in /bin /sbin /usr/bin /usr/sbin)
a script whose interpreter the root lacks|rm bin/sh|WRONG    /usr/sbin/nandwrite: a script for /bin/sh, which the root lacks
busybox without the flash applets|cp usr/bin/loadtools bin/busybox|WRONG    /bin/busybox: names no flashcp applet
no CA bundle|rm etc/ssl/certs/ca-certificates.crt|MISSING  /etc/ssl/certs/ca-certificates.crt: the trust store of HTTPS downloads
a version file without its public version|echo INN:X >.version|WRONG    /.version: no PUB: line
no log directory|rm -r var/log|MISSING  /var/log/
a library opened when first needed, absent|rm .$curl|MISSING  libcurl.so.4 (needed by /usr/bin/update, for HTTP(S) package downloads (-mycloud))
a library of that library, absent|rm .$depath|MISSING  $dep (needed by $curl)
the updater itself absent|rm usr/bin/update|MISSING  /usr/bin/update: the updater itself"
while IFS='|' read -r what breakage expected; do
	rm -rf "$W/broken" && cp -a "$R" "$W/broken"
	(cd "$W/broken" && eval "$breakage")
	run "$W/broken"
	check "$what" 1 "$expected"
done <<<"$cases"

# a library of another processor than the updater's, where the updater's would be
arm=/usr/lib/arm-linux-gnueabihf/libmxml.so.1
mxml=$(sed -n 's|^lib \(.*/libmxml\.so\.1\) .*|\1|p' "$W/closure")
if [ -f "$arm" ] && [ -n "$mxml" ]; then
	rm -rf "$W/broken" && cp -a "$R" "$W/broken"
	cp "$arm" "$W/broken$mxml"
	run "$W/broken"
	check "a library of another processor is no library of the updater" 1 \
		"WRONG    libmxml.so.1 (needed by /usr/bin/update, for the language settings of the device capability file): the root has only $mxml, ELF32 ARM"
else
	echo "skip a library of another processor (no $arm on this host)"
fi

rm -rf "$W/broken" && cp -a "$R" "$W/broken"
rm "$W/broken/usr/sbin/ubiupdatevol"
run --without /usr/sbin/ubiupdatevol "$W/broken"
check "a piece the recorder does without (--without) is not missing" 0 "without  /usr/sbin/ubiupdatevol (--without)"

# README.md lists the pieces as the checker checks them
out=$("$SRC/tools/check-root" --list | grep -vxF -f "$SRC/README.md" || true)
st=0
[ -z "$out" ] || st=1
check "README.md lists every piece the checker checks" 0 ""

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
