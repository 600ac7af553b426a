#!/bin/bash
# closure_test.sh: the VM image's library closure (sim/lib/host.sh) is found
# inside the unpacked root only. A small root holds a program, its libraries
# under both library directories (one reached through an absolute link, which
# must stay inside the root), and two links that lead out of it, to files the
# host has: those must be reported missing, never taken from the host. A
# library a program names only in its dlopen note belongs to its closure. A
# program of another architecture than the VM's is not staged.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
. "$SRC/sim/lib/host.sh"
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
T=$(gcc -print-multiarch)
ROOT_LIBDIRS="/lib/$T /usr/lib/$T /lib /usr/lib"
R=$W/root
mkdir -p "$W/b" "$R/usr/bin" "$R/lib/$T" "$R/usr/lib/$T" "$R/opt"

echo 'int b(void) { return 2; }' >"$W/b/b.c"
echo 'int b(void); int a(void) { return b() + 1; }' >"$W/b/a.c"
echo 'int a(void); int main(void) { return a(); }' >"$W/b/p.c"
gcc -shared -fPIC -nostdlib -Wl,-soname,libb.so.2 -o "$W/b/libb.so" "$W/b/b.c"
ln -s libb.so "$W/b/libb.so.2"
gcc -shared -fPIC -nostdlib -Wl,-soname,liba.so.1 -o "$W/b/liba.so" "$W/b/a.c" -L"$W/b" -lb
# prog needs liba, and (through the C library) libc.so.6, which the root lacks
gcc -o "$R/usr/bin/prog" "$W/b/p.c" -L"$W/b" -la -Wl,-rpath-link,"$W/b" \
	-Wl,--dynamic-linker=/opt/ld-inside.so
# opens libb.so.2 at run time, named in its ".note.dlopen" only
cat >"$W/b/p3.c" <<'EOF'
__attribute__((used, section(".note.dlopen"), aligned(4))) static const struct {
	unsigned name_size, desc_size, type;
	char name[4], desc[28];
} note = {4, 27, 0x407c0c0a, "FDO", "[{\"soname\":[\"libb.so.2\"]}]"};
int main(void) { return 0; }
EOF
gcc -o "$R/usr/bin/prog3" "$W/b/p3.c" -Wl,--dynamic-linker=/opt/ld-inside.so
# leaves the root: the link names a host file
gcc -o "$R/usr/bin/prog2" "$W/b/p.c" -L"$W/b" -la -Wl,-rpath-link,"$W/b" \
	-Wl,--dynamic-linker=/opt/ld-outside.so

cp "$W/b/liba.so" "$R/usr/lib/$T/liba.so.1"
cp "$W/b/libb.so" "$R/lib/$T/libb.so.2.0"
ln -s "/lib/$T/libb.so.2.0" "$R/lib/$T/libb.so.2"
cp "$W/b/libb.so" "$R/opt/ld-real.so"
ln -s ../opt/./ld-real.so "$R/opt/ld-inside.so"
ln -s /etc/passwd "$R/opt/ld-outside.so"
ln -s /etc/passwd "$R/usr/lib/$T/libc.so.6.host"

passed=0 failed=0
expect() { # DESCRIPTION EXPECTED ACTUAL
	if [ "$2" = "$3" ]; then
		echo "ok   $1"
		passed=$((passed + 1))
	else
		echo "FAIL $1"
		diff <(echo "$2") <(echo "$3") | sed 's/^/     /' || true
		failed=$((failed + 1))
	fi
}

expect "prog: libraries in both directories, links followed inside the root, libc missing" \
"lib /opt/ld-inside.so /opt/ld-real.so
lib /usr/lib/$T/liba.so.1 /usr/lib/$T/liba.so.1
missing libc.so.6 /usr/bin/prog
lib /lib/$T/libb.so.2 /lib/$T/libb.so.2.0" \
	"$(root_closure "$R" "$R/usr/bin/prog")"

expect "prog2: an interpreter whose link leaves the root is missing" \
"missing /opt/ld-outside.so /usr/bin/prog2
lib /usr/lib/$T/liba.so.1 /usr/lib/$T/liba.so.1
missing libc.so.6 /usr/bin/prog2
lib /lib/$T/libb.so.2 /lib/$T/libb.so.2.0" \
	"$(root_closure "$R" "$R/usr/bin/prog2")"

expect "prog3: a library named in the program's dlopen note is needed" \
"lib /opt/ld-inside.so /opt/ld-real.so
missing libc.so.6 /usr/bin/prog3
lib /lib/$T/libb.so.2 /lib/$T/libb.so.2.0" \
	"$(root_closure "$R" "$R/usr/bin/prog3")"

expect "a wanted soname, and one the root has only as a link out of it" \
"lib /usr/lib/$T/liba.so.1 /usr/lib/$T/liba.so.1
missing libc.so.6.host (wanted)
lib /lib/$T/libb.so.2 /lib/$T/libb.so.2.0" \
	"$(root_closure "$R" liba.so.1 libc.so.6.host)"

# installing refuses an incomplete closure and names what is missing
msg=$( (sim_install_libs "$R" "$W/dest" "$R/usr/bin/prog") 2>&1) && rc=0 || rc=$?
expect "install of an incomplete closure fails, naming libc.so.6" "2 yes" \
	"$rc $(grep -q 'libc.so.6 /usr/bin/prog' <<<"$msg" && echo yes || echo no)"
mkdir -p "$W/dest"
sim_install_libs "$R" "$W/dest" "$R/usr/lib/$T/liba.so.1"
expect "install copies the link's target to the soname's path" "regular same" \
	"$([ -f "$W/dest/lib/$T/libb.so.2" ] && ! [ -L "$W/dest/lib/$T/libb.so.2" ] && echo regular) $(cmp -s "$W/dest/lib/$T/libb.so.2" "$W/b/libb.so" && echo same)"

# a program staged into a VM of another architecture is refused, naming both
sim_arch armhf
msg=$( (sim_install_as "$W/dest-arm" "$R/usr/bin/prog" /usr/bin/prog) 2>&1) && rc=0 || rc=$?
expect "an amd64 program is not staged into the armhf VM" "2 yes no" \
	"$rc $(grep -q 'prog: amd64, the VM is armhf' <<<"$msg" && echo yes || echo no) $([ -e "$W/dest-arm/usr/bin/prog" ] && echo yes || echo no)"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
