# Host side of the simulated recorder: the VM image (kept in a cache directory)
# and one VM boot. Sourced by run-system-tests.sh and demo.sh; needs bash and root.
#
# The image is made only from Debian packages: the kernel of the current ABI
# (with its headers, to build our modules), busybox-static and mtd-utils, and
# the servers of the test network (tftpd-hpa, vsftpd, nginx) and curl, whose
# binaries are copied with their shared libraries.

SIM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SIM_APT_OPTS=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=300)
SIM_NAND_MODULES="mtd nand nandsim ubi"
SIM_BASE_MODULES="9p 9pnet_virtio virtio_pci"
# what the VM runs, beside busybox and mtd-utils
SIM_VM_BINARIES="/usr/sbin/nginx /usr/sbin/in.tftpd /usr/sbin/vsftpd /usr/bin/curl /usr/bin/openssl"
SIM_VM_PAM="pam_unix.so pam_permit.so"
SIM_MTD_UTILS="flashcp flash_erase flash_eraseall nandwrite nanddump mtdpart mtdinfo mtd_debug
ubiattach ubidetach ubimkvol ubinfo ubiupdatevol"

sim_log() { printf 'sim: %s\n' "$*" >&2; }
sim_die() { printf 'sim: error: %s\n' "$*" >&2; exit 2; }

# sim_host_packages: install what the harness needs, unless it is all there.
sim_host_packages() {
	local abi=$1 missing=() p
	for p in qemu-system-x86 kmod xz-utils cpio make gcc libc6-dev openssl curl \
		nginx tftpd-hpa vsftpd libpam-modules "linux-headers-$abi"; do
		dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
			missing+=("$p")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	[ "$(id -u)" = 0 ] || sim_die "packages missing and not root: ${missing[*]}"
	sim_log "installing: ${missing[*]}"
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -q >&2 || sim_die "apt-get update failed"
	apt-get install "${SIM_APT_OPTS[@]}" "${missing[@]}" >&2 ||
		sim_die "apt-get install failed: ${missing[*]}"
}

# sim_abi CACHE: the kernel ABI of Debian's current linux-image-amd64, fixed
# in the cache by the first run so that later runs need no package lists.
sim_abi() {
	local cache=$1 abi
	if [ -s "$cache/abi" ]; then cat "$cache/abi"; return; fi
	abi=$(apt-cache depends linux-image-amd64 2>/dev/null |
		awk '/Depends: linux-image-[0-9]/{sub("linux-image-","",$2); print $2; exit}')
	if [ -z "$abi" ]; then
		apt-get update -q >&2 || sim_die "apt-get update failed"
		abi=$(apt-cache depends linux-image-amd64 |
			awk '/Depends: linux-image-[0-9]/{sub("linux-image-","",$2); print $2; exit}')
	fi
	[ -n "$abi" ] || sim_die "cannot find the ABI of linux-image-amd64"
	mkdir -p "$cache" && echo "$abi" >"$cache/abi" && echo "$abi"
}

# sim_closure FILE...: the shared libraries (and loader) the files need
sim_closure() {
	local f
	for f in "$@"; do
		ldd "$f" 2>/dev/null | awk -v f="$f" '
			/not found/ { print "MISSING " $1 " for " f; next }
			$2 == "=>" && $3 ~ /^\// { print $3 }
			$1 ~ /^\// { print $1 }'
	done | sort -u
}

# sim_install_libs DEST FILE...: copy the libraries the files need into DEST at their own paths
sim_install_libs() {
	local dest=$1 f libs; shift
	libs=$(sim_closure "$@")
	if grep -q '^MISSING' <<<"$libs"; then
		sim_die "$(grep '^MISSING' <<<"$libs" | head -3)"
	fi
	for f in $libs; do
		mkdir -p "$dest$(dirname "$f")"
		cp -L "$f" "$dest$f"
	done
}

# sim_install_tree DEST FILE...: copy host files and their libraries into DEST at their own paths
sim_install_tree() {
	local dest=$1 f; shift
	sim_install_libs "$dest" "$@"
	for f in "$@"; do
		mkdir -p "$dest$(dirname "$f")"
		cp -L "$f" "$dest$f"
	done
}

# sim_install_as DEST FILE PATH: FILE and its libraries into DEST, FILE at PATH
sim_install_as() {
	local dest=$1 file=$2 path=$3
	[ -x "$file" ] || sim_die "$file not found"
	sim_install_libs "$dest" "$file"
	mkdir -p "$dest$(dirname "$path")"
	cp -L "$file" "$dest$path"
}

sim_image_key() {
	local abi=$1
	{
		echo "$abi"
		cat "$SIM_DIR/lib/host.sh" "$SIM_DIR/guest/init" "$SIM_DIR"/kmod/* "$SIM_DIR"/tools/*.c
		dpkg-query -W -f='${Package} ${Version}\n' busybox-static mtd-utils nginx tftpd-hpa \
			vsftpd curl libc6 2>/dev/null || true
	} | sha256sum | cut -c1-16
}

# sim_prepare CACHE: make sure the cache holds kernel, modules, tools and initramfs.
# Sets SIM_KERNEL and SIM_INITRD.
sim_prepare() {
	local cache=$1 abi key
	mkdir -p "$cache"
	cache=$(cd "$cache" && pwd)
	abi=$(sim_abi "$cache") || exit 2
	sim_host_packages "$abi"
	SIM_KERNEL=$cache/vmlinux
	SIM_INITRD=$cache/initrd.gz
	key=$(sim_image_key "$abi")
	if [ -f "$SIM_INITRD" ] && [ -f "$SIM_KERNEL" ] && [ "$(cat "$cache/initrd.key" 2>/dev/null)" = "$key" ]; then
		return 0
	fi
	sim_log "building the VM image in $cache (kernel $abi)"
	sim_fetch_debs "$cache" "$abi"
	sim_extract "$cache" "$abi"
	sim_build_modules "$cache" "$abi"
	sim_build_tools "$cache"
	sim_build_initramfs "$cache" "$abi"
	echo "$key" >"$cache/initrd.key"
}

sim_fetch_debs() {
	local cache=$1 abi=$2 p
	mkdir -p "$cache/dl"
	for p in "linux-image-$abi" busybox-static mtd-utils; do
		ls "$cache/dl/${p}_"*.deb >/dev/null 2>&1 && continue
		sim_log "downloading $p"
		# apt's sandbox user cannot write into a root-owned build tree: say nothing of it
		(cd "$cache/dl" && apt-get download -q "$p" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2) || true
		ls "$cache/dl/${p}_"*.deb >/dev/null 2>&1 || sim_die "cannot download $p"
	done
}

sim_extract() {
	local cache=$1 abi=$2 v off
	if [ ! -d "$cache/kernel/lib/modules/$abi" ]; then
		rm -rf "$cache/kernel"
		dpkg-deb -x "$cache/dl/linux-image-${abi}_"*.deb "$cache/kernel"
		depmod -b "$cache/kernel" "$abi"
	fi
	if [ ! -f "$cache/vmlinux" ]; then
		# the uncompressed kernel boots through PVH, twice as fast as vmlinuz under TCG
		v=$cache/kernel/boot/vmlinuz-$abi
		off=$(LC_ALL=C grep -abo $'\xfd7zXZ' "$v" | awk -F: 'NR==1{print $1}')
		[ -n "$off" ] || sim_die "no xz stream in $v"
		tail -c +$((off + 1)) "$v" >"$cache/vmlinux.xz"
		xz -dc --single-stream "$cache/vmlinux.xz" >"$cache/vmlinux.tmp" 2>/dev/null || true
		rm -f "$cache/vmlinux.xz"
		[ -s "$cache/vmlinux.tmp" ] || sim_die "cannot unpack $v"
		mv "$cache/vmlinux.tmp" "$cache/vmlinux"
	fi
	[ -x "$cache/busybox/bin/busybox" ] || {
		rm -rf "$cache/busybox"; dpkg-deb -x "$cache/dl/busybox-static_"*.deb "$cache/busybox"; }
	[ -x "$cache/mtd-utils/usr/sbin/nandwrite" ] || {
		rm -rf "$cache/mtd-utils"; dpkg-deb -x "$cache/dl/mtd-utils_"*.deb "$cache/mtd-utils"; }
}

sim_build_modules() {
	local cache=$1 abi=$2 hdr=/usr/src/linux-headers-$2
	[ -f "$hdr/Makefile" ] || sim_die "kernel headers $hdr missing"
	rm -rf "$cache/kmod" && mkdir -p "$cache/kmod"
	cp "$SIM_DIR"/kmod/*.c "$SIM_DIR/kmod/Makefile" "$cache/kmod/"
	make -s -C "$hdr" M="$cache/kmod" modules >"$cache/kmod/build.log" 2>&1 ||
		{ cat "$cache/kmod/build.log" >&2; sim_die "module build failed"; }
	if grep -E 'warning:|error:' "$cache/kmod/build.log" | grep -v BTF >&2; then
		sim_die "module build has warnings"
	fi
}

sim_build_tools() {
	local cache=$1 t
	mkdir -p "$cache/tools"
	for t in "$SIM_DIR"/tools/*.c; do
		gcc -static -O2 -Wall -Wextra -Werror -o "$cache/tools/$(basename "$t" .c)" "$t" ||
			sim_die "cannot build $t"
	done
}

sim_build_initramfs() {
	local cache=$1 abi=$2 r mods m f pam
	r=$cache/initramfs
	rm -rf "$r" && mkdir -p "$r"/{bin,sbin,etc,proc,sys,dev,tmp,run,mnt/host,srv,sim/bin,opt/mtd-utils}
	cp "$cache/busybox/bin/busybox" "$r/bin/"
	for f in $("$r/bin/busybox" --list); do
		[ -e "$r/bin/$f" ] || ln -s busybox "$r/bin/$f"
	done
	ln -sf /bin/busybox "$r/sbin/modprobe"
	# kernel modules with their dependencies
	local mdir=$cache/kernel/lib/modules/$abi
	mkdir -p "$r/lib/modules/$abi/extra"
	for m in $SIM_BASE_MODULES $SIM_NAND_MODULES; do
		mods=$(grep -E "(^|/)$m\.ko:" "$mdir/modules.dep" | tr -d ':')
		[ -n "$mods" ] || sim_die "kernel module $m not found"
		for f in $mods; do install -D -m644 "$mdir/$f" "$r/lib/modules/$abi/$f"; done
	done
	cp "$cache"/kmod/*.ko "$r/lib/modules/$abi/extra/"
	cp "$mdir"/modules.{order,builtin,builtin.modinfo} "$r/lib/modules/$abi/"
	depmod -b "$r" "$abi"
	# mtd-utils keep their own directory: the recorder's /usr/sbin has our stand-ins
	for f in $SIM_MTD_UTILS; do
		cp "$cache/mtd-utils/usr/sbin/$f" "$r/opt/mtd-utils/" || sim_die "mtd-utils has no $f"
	done
	cp "$cache"/tools/* "$r/sim/bin/"
	pam=""
	for f in $SIM_VM_PAM; do pam="$pam /lib/x86_64-linux-gnu/security/$f"; done
	# shellcheck disable=SC2086
	sim_install_tree "$r" $SIM_VM_BINARIES $pam
	sim_install_libs "$r" "$r"/opt/mtd-utils/*
	install -m755 "$SIM_DIR/guest/init" "$r/init"
	mknod -m 600 "$r/dev/console" c 5 1
	(cd "$r" && find . | "$cache/busybox/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$cache/initrd.gz.tmp"
	mv "$cache/initrd.gz.tmp" "$cache/initrd.gz"
	rm -rf "$r"
}

# sim_make_ca DIR: a CA and a server certificate for localhost and 127.0.0.1
sim_make_ca() {
	local d=$1
	mkdir -p "$d"
	openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Simulated recorder test CA" \
		-keyout "$d/ca.key" -out "$d/ca.crt" 2>/dev/null || sim_die "openssl CA failed"
	openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
		-keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null || sim_die "openssl CSR failed"
	printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$d/ext.cnf"
	openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial \
		-days 2 -extfile "$d/ext.cnf" -out "$d/server.crt" 2>/dev/null || sim_die "openssl sign failed"
}

# sim_stage SHARE UPDATE_BINARY: fill the 9p share for one boot.
# rec-update/ is copied over every fresh recorder root: the updater at
# /usr/bin/update and its libraries. SIM_DRIVERS (programs for the recorder's
# /usr/bin, such as test drivers) join it; SIM_TOOLS (host tools the scenarios
# use, such as the package builder) go to vm-tools/, installed into the VM.
sim_stage() {
	local share=$1 update=$2 b
	rm -rf "$share" && mkdir -p "$share/results" "$share/rec-update" "$share/vm-tools"
	cp -r "$SIM_DIR/guest" "$SIM_DIR/recorder" "$share/"
	sim_install_as "$share/rec-update" "$update" /usr/bin/update
	for b in ${SIM_DRIVERS:-}; do
		sim_install_as "$share/rec-update" "$b" "/usr/bin/$(basename "$b")"
	done
	for b in ${SIM_TOOLS:-}; do
		sim_install_as "$share/vm-tools" "$b" "/usr/bin/$(basename "$b")"
	done
	sim_make_ca "$share/tls"
}

# sim_boot SHARE LIMIT_SECONDS: boot the VM on the staged share. The guest's
# verdict counts only when it comes through the result channel (second serial
# port) and the debug-exit device agrees; a panic, a hang past the limit or a
# VM that reports nothing is a failed run.  Returns the guest's status, or 125.
sim_boot() {
	local share=$1 limit=$2 q rc smp=1
	rm -f "$share/console.log" "$share/result.txt"
	[ "$(nproc)" -ge 4 ] && smp=2
	set +e
	timeout --kill-after=10 "$limit" qemu-system-x86_64 -accel tcg -m 1024M -smp "$smp" \
		-nodefaults -no-user-config -display none -monitor none -no-reboot \
		-serial "file:$share/console.log" -serial "file:$share/result.txt" \
		-kernel "$SIM_KERNEL" -initrd "$SIM_INITRD" \
		-append "console=ttyS0 panic=-1 oops=panic quiet loglevel=4" \
		-virtfs "local,path=$share,mount_tag=host,security_model=none,id=host" \
		-device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null
	q=$?
	set -e
	if [ "$q" = 124 ] || [ "$q" = 137 ]; then
		sim_log "VM hung past its limit of ${limit}s"
		return 125
	fi
	if [ $((q % 2)) = 1 ]; then
		rc=$(((q - 1) / 2))
		if tr -d '\r' <"$share/result.txt" | grep -qx "@SIM@ END rc=$rc"; then
			return "$rc"
		fi
	fi
	sim_log "VM failed: qemu status $q, no matching result (panic or lost report)"
	return 125
}
