# Host side of the simulated recorder: the VM image (kept in a cache directory)
# and one VM boot. Sourced by run-system-tests.sh and demo.sh; needs bash and root.
#
# The image is made only from Debian packages of the VM's architecture
# (SIM_ARCH, default amd64), downloaded into the cache and unpacked there,
# never installed on the host: the kernel, busybox-static, mtd-utils, the
# servers of the test network (tftpd-hpa, vsftpd, nginx), curl, openssl's
# program, iproute2 (network namespaces, links with delay and loss through
# netem, ending connections with ss -K), the PAM modules, the boot
# environment tools (mkenvimage of
# u-boot-tools, fw_printenv and fw_setenv of libubootenv-tool), and the
# library packages that their ELF files need. The host installs only what it
# runs itself: qemu, the compiler and kernel headers for our modules and
# static tools, and the image tools.
#
# Two architectures: amd64 (qemu-system-x86_64, the host build) and armhf
# (qemu-system-arm -M virt with Debian's armmp kernel, the recorder's own
# 32-bit ARM, the cross build). What differs between them is in sim_arch,
# sim_boot and the guest's /sim/arch.conf; the scenarios are the same.
#
# Cache layout: dl/ the downloaded packages (of every architecture); ARCH/ the
# image of one architecture: root/ (the unpacked packages), kernel/, the
# kernel and initramfs, manifest (the packages it is made of, with versions),
# and for a foreign architecture headers/ (its kernel headers, unpacked).

SIM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SIM_APT_OPTS=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=300)
# modules the kernel may also have built in (armmp has mtd and nand inside)
SIM_NAND_MODULES="mtd nand nandsim ubi"
# the test network's links: namespaces joined by veth pairs on a bridge,
# delay and loss by netem, and the socket queries that ss -K needs
SIM_NET_MODULES="veth bridge sch_netem inet_diag tcp_diag"
# what the VM runs: the packages, and in them the programs beside busybox and mtd-utils
SIM_VM_PACKAGES="busybox-static mtd-utils nginx vsftpd tftpd-hpa curl openssl libpam-modules libstdc++6 libmxml1
u-boot-tools libubootenv-tool iproute2"
SIM_VM_PROGRAMS="/usr/sbin/nginx /usr/sbin/in.tftpd /usr/sbin/vsftpd /usr/bin/curl /usr/bin/openssl
/usr/bin/mkenvimage /usr/bin/fw_printenv /usr/bin/fw_setenv"
# iproute2's programs, in /opt/net of the VM: busybox links its own applets
# of those names into /bin at boot
SIM_NET_TOOLS="/bin/ip /sbin/tc /bin/ss"
SIM_VM_PAM="pam_unix.so pam_permit.so"
SIM_MTD_UTILS="flashcp flash_erase flash_eraseall nandwrite nanddump mtdpart mtdinfo mtd_debug
ubiattach ubidetach ubimkvol ubinfo ubiupdatevol"
# the C++ runtime and the libraries of the programs staged from a build tree
# (updater, drivers, tools; Mini-XML for the updater): kept in the unpacked
# root for sim_stage, not in the initramfs
SIM_VM_RUNTIME="libstdc++.so.6 libmxml.so.1"

# messages go to stderr and, when SIM_PROGRESS names a file, to it too (a
# caller that cannot show a run's output as it comes follows that file)
SIM_PROGRESS=${SIM_PROGRESS:-}
sim_say() {
	printf '%s\n' "$*"
	[ -z "$SIM_PROGRESS" ] || printf '%s\n' "$*" >>"$SIM_PROGRESS"
}
sim_log() { sim_say "sim: $*" >&2; }
sim_die() { sim_say "sim: error: $*" >&2; exit 2; }

# sim_arch ARCH: the facts of one VM architecture (a Debian architecture name)
sim_arch() {
	SIM_ARCH=$1
	case $1 in
	amd64)
		SIM_TRIPLET=x86_64-linux-gnu SIM_KERNEL_META=linux-image-amd64
		SIM_QEMU_PKG=qemu-system-x86 SIM_KARCH=x86
		# the kernel qemu boots: the uncompressed one (see sim_fetch_kernel)
		SIM_KERNEL_FILE=vmlinux
		# virtio over PCI; the result channel is the second serial port
		SIM_BOOT_MODULES="virtio_pci 9pnet_virtio 9p"
		;;
	armhf)
		SIM_TRIPLET=arm-linux-gnueabihf SIM_KERNEL_META=linux-image-armmp
		SIM_QEMU_PKG=qemu-system-arm SIM_KARCH=arm
		SIM_KERNEL_FILE=vmlinuz
		# virtio over MMIO; -M virt has one serial port, so the result
		# channel is a virtio serial port
		SIM_BOOT_MODULES="virtio_mmio virtio_console 9pnet_virtio 9p"
		;;
	*) sim_die "no simulated recorder for the architecture $1" ;;
	esac
	ROOT_LIBDIRS="/lib/$SIM_TRIPLET /usr/lib/$SIM_TRIPLET /lib /usr/lib"
	# our modules and static tools are built by a cross compiler unless the host is of ARCH
	SIM_CROSS=
	[ "$(dpkg --print-architecture)" = "$1" ] || SIM_CROSS=$SIM_TRIPLET-
	# where the libraries of programs staged from a build tree come from: for
	# the host's own architecture the VM's root, as for the VM's programs; a
	# cross build was linked against the host's multiarch packages of ARCH
	# (the :ARCH development packages) and the cross toolchain's root, and
	# takes its libraries from these directories of the host
	SIM_STAGE_LIBDIRS=
	[ -z "$SIM_CROSS" ] || SIM_STAGE_LIBDIRS="/lib/$SIM_TRIPLET /usr/lib/$SIM_TRIPLET /usr/$SIM_TRIPLET/lib"
}

# sim_arch_of FILE: the Debian architecture of an ELF executable (of those sim_arch knows)
sim_arch_of() {
	case $(LC_ALL=C readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p') in
	"Advanced Micro Devices X86-64") echo amd64 ;;
	ARM) echo armhf ;;
	*) return 1 ;;
	esac
}

SIM_APT_UPDATED=0
sim_apt_update() {
	[ "$SIM_APT_UPDATED" = 1 ] && return 0
	apt-get update -q >&2 || sim_die "apt-get update failed"
	SIM_APT_UPDATED=1
}

# sim_headers_deps ABI: the host packages that the kernel headers of a
# foreign architecture lean on: the common headers (one package for every
# architecture) and kbuild, whose programs (fixdep, modpost) run on the host.
# Prints "PACKAGE MIN-VERSION" lines.
sim_headers_deps() {
	apt-cache show --no-all-versions "linux-headers-$1:$SIM_ARCH" 2>/dev/null | sed -n 's/^Depends: //p' |
		tr ',' '\n' | sed -n 's/^ *\(linux-\(headers-[^ ]*-common\|kbuild-[^ ]*\)\)\( (\(=\|>=\) \([^)]*\))\)\{0,1\}.*/\1 \5/p'
}

# sim_build_pkgs ABI: the host packages our modules and static tools are built with
sim_build_pkgs() {
	local p _v
	echo make gcc libc6-dev binutils
	if [ -z "$SIM_CROSS" ]; then
		echo "linux-headers-$1"
	else
		echo "gcc-$SIM_TRIPLET" "libc6-dev-$SIM_ARCH-cross"
		while read -r p _v; do echo "$p"; done < <(sim_headers_deps "$1")
	fi
}

# sim_host_packages ABI: install what the host runs, unless it is all there.
sim_host_packages() {
	local abi=$1 missing=() p v pkgs
	if [ -n "$SIM_CROSS" ]; then
		# what a foreign kernel's headers need is known from the package lists
		[ -n "$(sim_headers_deps "$abi")" ] || sim_apt_update
		[ -n "$(sim_headers_deps "$abi")" ] || sim_die "no package linux-headers-$abi:$SIM_ARCH"
	fi
	# shellcheck disable=SC2207
	pkgs=("$SIM_QEMU_PKG" kmod xz-utils cpio openssl $(sim_build_pkgs "$abi"))
	for p in "${pkgs[@]}"; do
		dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
			missing+=("$p")
	done
	# the host's kbuild must be as new as the foreign headers want
	while read -r p v; do
		[ -n "$v" ] || continue
		dpkg --compare-versions "$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null)" ge "$v" ||
			missing+=("$p")
	done < <(sim_headers_deps "$abi" | sort -u)
	[ ${#missing[@]} -eq 0 ] && return 0
	[ "$(id -u)" = 0 ] || sim_die "packages missing and not root: ${missing[*]}"
	sim_log "installing on the host: ${missing[*]}"
	export DEBIAN_FRONTEND=noninteractive
	sim_apt_update
	apt-get install "${SIM_APT_OPTS[@]}" "${missing[@]}" >&2 ||
		sim_die "apt-get install failed: ${missing[*]}"
}

sim_abi_query() {
	apt-cache depends "$SIM_KERNEL_META:$SIM_ARCH" 2>/dev/null |
		awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ {
			n = $2; sub(/:.*/, "", n); sub("linux-image-", "", n); print n; exit }'
}

# sim_abi DIR: the kernel ABI of Debian's current kernel package of the
# architecture, fixed in DIR by the first run (the host's kernel headers match it)
sim_abi() {
	local dir=$1 abi
	if [ -s "$dir/abi" ]; then cat "$dir/abi"; return; fi
	abi=$(sim_abi_query)
	[ -n "$abi" ] || { sim_apt_update; abi=$(sim_abi_query); }
	[ -n "$abi" ] || sim_die "cannot find the ABI of $SIM_KERNEL_META:$SIM_ARCH"
	mkdir -p "$dir" && echo "$abi" >"$dir/abi" && echo "$abi"
}

# --- ELF files inside an unpacked root ------------------------------------------

# root_file, root_find_lib, root_closure: shared with the recorder root's checker
# shellcheck source=../../tools/lib/root-elf.sh
. "$SIM_DIR/../tools/lib/root-elf.sh"

# sim_root_copy ROOT DEST PATH [AS]: the file PATH of ROOT (links followed in
# ROOT) into DEST at AS (default PATH)
sim_root_copy() {
	local real to=$2${4:-$3}
	real=$(root_file "$1" "$3") || sim_die "$3 is not in $1"
	mkdir -p "${to%/*}" && cp "$1$real" "$to" || sim_die "cannot copy $3"
}

# sim_install_libs ROOT DEST SEED...: the libraries the seeds need, from ROOT
# into DEST at their own paths
sim_install_libs() {
	local root=$1 dest=$2 out kind p real
	shift 2
	out=$(root_closure "$root" "$@")
	if grep -q '^missing' <<<"$out"; then
		sim_die "the VM image lacks libraries: $(grep '^missing' <<<"$out" | cut -d' ' -f2- | head -5 | tr '\n' ';')"
	fi
	while read -r kind p real; do
		mkdir -p "$dest${p%/*}" && cp "$root$real" "$dest$p" || sim_die "cannot copy $p"
	done <<<"$out"
}

# sim_install_as DEST FILE PATH: FILE (a program or library of a build tree)
# at PATH in DEST, with the libraries it needs (sim_arch says from where)
sim_install_as() {
	local dest=$1 file=$2 path=$3 arch
	[ -f "$file" ] || sim_die "$file not found"
	arch=$(sim_arch_of "$file") || arch="not an executable of a known architecture"
	[ "$arch" = "$SIM_ARCH" ] || sim_die "$file: $arch, the VM is $SIM_ARCH"
	if [ -n "$SIM_STAGE_LIBDIRS" ]; then
		ROOT_LIBDIRS=$SIM_STAGE_LIBDIRS sim_install_libs "" "$dest" "$file"
	else
		sim_install_libs "$SIM_ROOT" "$dest" "$file"
	fi
	mkdir -p "$dest${path%/*}"
	cp -L "$file" "$dest$path"
}

# --- the packages of the image ----------------------------------------------------

# sim_pkg_info PACKAGE...: "PACKAGE VERSION FILE" of the candidates that are
# packages of SIM_ARCH (packages of all architectures and virtual ones drop
# out); FILE is the name apt-get download gives the package
sim_pkg_info() {
	local args=() p
	for p in "$@"; do args+=("$p:$SIM_ARCH"); done
	apt-cache show --no-all-versions "${args[@]}" 2>/dev/null | awk -v arch="$SIM_ARCH" '
		function out() {
			if (a == arch && !seen[p]++) { f = v; gsub(/:/, "%3a", f); print p, v, p "_" f "_" a ".deb" }
			p = a = v = ""
		}
		/^Package: / { p = $2 } /^Architecture: / { a = $2 } /^Version: / { v = $2 }
		/^$/ { out() }
		END { out() }'
}

# sim_dep_graph PACKAGE...: "PACKAGE DEPENDENCY..." lines for the packages and
# everything below them (Depends and Pre-Depends), names of SIM_ARCH only
sim_dep_graph() {
	local args=() p native=0
	for p in "$@"; do args+=("$p:$SIM_ARCH"); done
	[ "$(dpkg --print-architecture)" = "$SIM_ARCH" ] && native=1
	apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
		--no-replaces --no-enhances "${args[@]}" 2>/dev/null | awk -v arch="$SIM_ARCH" -v native="$native" '
		function name(n) {
			if (n ~ /^</) return ""
			if (native) return n ~ /:/ ? "" : n
			return sub(":" arch "$", "", n) ? n : ""
		}
		function flush() { if (cur != "") print cur deps }
		/^[^ ]/ { flush(); cur = name($1); deps = ""; next }
		$1 ~ /^\|?(Pre)?Depends:$/ { n = name($2); if (n != "") deps = deps " " n }
		END { flush() }'
}

# sim_download DIR PACKAGE...: the packages' files (as sim_pkg_info names them) into DIR
sim_download() {
	local dir=$1 p need=()
	shift
	for p in "$@"; do
		[ -f "$dir/${SIM_FILE[$p]}" ] || need+=("$p:$SIM_ARCH")
	done
	[ ${#need[@]} -gt 0 ] || return 0
	mkdir -p "$dir"
	sim_log "downloading ${need[*]}"
	# apt's sandbox user cannot write into a root-owned build tree: say nothing of it
	(cd "$dir" && apt-get download -q "${need[@]}" 2>&1 |
		grep -v -e '^W: Download is performed unsandboxed' -e '^Get:' -e '^Fetched' >&2) || true
	for p in "$@"; do
		[ -f "$dir/${SIM_FILE[$p]}" ] || sim_die "cannot download $p:$SIM_ARCH"
	done
}

# sim_build_root DIR DL: unpack into DIR/root the packages of SIM_VM_PACKAGES
# and the library packages that their ELF files need, found by following the
# dependencies of each package whose files the closure uses; writes
# DIR/manifest.root, "PACKAGE VERSION" of every package the image takes files from.
sim_build_root() {
	local dir=$1 dl=$2 root=$1/root line p d round out owners
	local -A deps=() got=() expanded=()
	local want=() next
	rm -rf "$root" "$dir/lists" && mkdir -p "$root" "$dir/lists"
	# shellcheck disable=SC2086
	while read -r p line; do deps[$p]=$line; done < <(sim_dep_graph $SIM_VM_PACKAGES)
	declare -gA SIM_VERSION=() SIM_FILE=()
	while read -r p line d; do SIM_VERSION[$p]=$line SIM_FILE[$p]=$d; done < <(sim_pkg_info "${!deps[@]}")
	for p in $SIM_VM_PACKAGES; do
		[ -n "${SIM_FILE[$p]:-}" ] || sim_die "no package $p for $SIM_ARCH"
		want+=("$p")
	done
	for round in 1 2 3 4 5 6 7 8 9 10; do
		sim_download "$dl" "${want[@]}"
		for p in "${want[@]}"; do
			dpkg-deb -X "$dl/${SIM_FILE[$p]}" "$root" >"$dir/lists/$p.list" || sim_die "cannot unpack $p"
			got[$p]=1
		done
		if [ "$round" = 1 ]; then
			for p in $(sim_vm_seeds "$root"); do [ -f "$p" ] || sim_die "the packages have no ${p#"$root"}"; done
		fi
		# shellcheck disable=SC2046
		out=$(root_closure "$root" $(sim_vm_seeds "$root") $SIM_VM_RUNTIME)
		owners=$(sim_owners "$dir/lists" "$root" "$out")
		grep -q '^missing' <<<"$out" || break
		next=()
		for p in $owners; do
			[ -z "${expanded[$p]:-}" ] || continue
			expanded[$p]=1
			for d in ${deps[$p]:-}; do
				[ -n "${SIM_FILE[$d]:-}" ] && [ -z "${got[$d]:-}" ] || continue
				got[$d]=1
				next+=("$d")
			done
		done
		[ ${#next[@]} -gt 0 ] ||
			sim_die "no package of the dependencies has: $(grep '^missing' <<<"$out" | cut -d' ' -f2- | tr '\n' ';')"
		want=("${next[@]}")
	done
	grep -q '^missing' <<<"$out" && sim_die "libraries still missing after $round rounds"
	for p in $owners; do echo "$p ${SIM_VERSION[$p]}"; done | LC_ALL=C sort >"$dir/manifest.root"
}

# sim_pam_paths ROOT: where ROOT has the PAM modules of SIM_VM_PAM (for one
# it lacks, the path in the first library directory)
sim_pam_paths() {
	local f d
	for f in $SIM_VM_PAM; do
		for d in $ROOT_LIBDIRS; do
			[ -f "$1$d/security/$f" ] && { echo "$d/security/$f"; continue 2; }
		done
		echo "/lib/$SIM_TRIPLET/security/$f"
	done
}

# sim_vm_seeds ROOT: the ELF files of ROOT that go into the initramfs (host paths)
sim_vm_seeds() {
	local f
	for f in /bin/busybox $SIM_VM_PROGRAMS $(sim_pam_paths "$1"); do echo "$1$f"; done
	for f in $SIM_MTD_UTILS; do echo "$1/usr/sbin/$f"; done
	for f in $SIM_NET_TOOLS; do echo "$1$f"; done
}

# sim_owners LISTS ROOT CLOSURE: the packages (from their file lists) that
# hold a seed or a library of the closure
sim_owners() {
	local lists=$1 root=$2 out=$3
	{
		sim_vm_seeds "$root" | sed "s|^$root|.|"
		awk '$1 == "lib" { print "." $2; print "." $3 }' <<<"$out"
	} | LC_ALL=C sort -u >"$lists/.paths"
	grep -lxF -f "$lists/.paths" "$lists"/*.list | sed 's|.*/||; s|\.list$||' | sort -u
}

# sim_apt_stamp: changes whenever the package lists or apt's sources change
sim_apt_stamp() {
	ls -l --time-style=+%s /var/lib/apt/lists/*_Packages* /etc/apt/sources.list* \
		/etc/apt/preferences* 2>/dev/null | sha256sum | cut -c1-16
}

# sim_image_key DIR ABI MANIFEST: the key of an image made of the packages of
# MANIFEST ("PACKAGE VERSION" lines), our sources and the host's build tools
sim_image_key() {
	local abi=$2
	{
		echo "$SIM_ARCH $abi"
		cat "$3"
		cat "$SIM_DIR/lib/host.sh" "$SIM_DIR/../tools/lib/root-elf.sh" "$SIM_DIR/guest/init" "$SIM_DIR"/kmod/* \
			"$SIM_DIR"/tools/*.c
		# shellcheck disable=SC2046
		dpkg-query -W -f='${Package} ${Version}\n' $(sim_build_pkgs "$abi") 2>/dev/null || true
	} | sha256sum | cut -c1-16
}

# sim_image_current DIR ABI: the image in DIR is made of what it would be made of now
sim_image_current() {
	local dir=$1 abi=$2
	[ -f "$dir/initrd.gz" ] && [ -f "$dir/$SIM_KERNEL_FILE" ] && [ -s "$dir/manifest" ] &&
		[ -d "$dir/root" ] && [ -f "$dir/initrd.key" ] || return 1
	if [ "$(cat "$dir/apt.stamp" 2>/dev/null)" != "$(sim_apt_stamp)" ]; then
		# the package lists changed: does a package of the image have a new version?
		# shellcheck disable=SC2046
		sim_pkg_info $(cut -d' ' -f1 "$dir/manifest") | cut -d' ' -f1,2 | LC_ALL=C sort >"$dir/manifest.now"
		if [ -s "$dir/manifest.now" ] && ! cmp -s "$dir/manifest.now" "$dir/manifest"; then
			sim_log "packages of the VM image changed: $(diff "$dir/manifest" "$dir/manifest.now" | grep '^>' | cut -c3- | tr '\n' ' ')"
			return 1
		fi
		sim_apt_stamp >"$dir/apt.stamp"
	fi
	[ "$(sim_image_key "$dir" "$abi" "$dir/manifest")" = "$(cat "$dir/initrd.key")" ]
}

# sim_prepare CACHE: make sure the cache holds kernel, modules, tools and
# initramfs of SIM_ARCH. Sets SIM_KERNEL, SIM_INITRD and SIM_ROOT.
sim_prepare() {
	local cache=$1 dir abi
	sim_arch "${SIM_ARCH:-amd64}"
	mkdir -p "$cache"
	cache=$(cd "$cache" && pwd)
	dir=$cache/$SIM_ARCH
	abi=$(sim_abi "$dir") || exit 2
	sim_host_packages "$abi"
	SIM_KERNEL=$dir/$SIM_KERNEL_FILE
	SIM_INITRD=$dir/initrd.gz
	SIM_ROOT=$dir/root
	sim_image_current "$dir" "$abi" && return 0
	sim_log "building the VM image in $dir (kernel $abi)"
	rm -f "$dir/initrd.key"
	# from the current package lists: the versions of older lists may be gone
	sim_apt_update
	sim_apt_stamp >"$dir/apt.stamp"
	sim_build_root "$dir" "$cache/dl"
	sim_fetch_kernel "$dir" "$cache/dl" "$abi"
	sim_kernel_headers "$dir" "$cache/dl" "$abi"
	sim_build_modules "$dir" "$abi"
	sim_build_tools "$dir"
	sim_build_initramfs "$dir" "$abi"
	LC_ALL=C sort "$dir/manifest.root" "$dir/manifest.kernel" >"$dir/manifest"
	sim_image_key "$dir" "$abi" "$dir/manifest" >"$dir/initrd.key"
	sim_log "VM image: $(du -k "$SIM_INITRD" | cut -f1) KiB initramfs of $(wc -l <"$dir/manifest") packages"
}

# sim_fetch_kernel DIR DL ABI: the kernel package unpacked into DIR/kernel
# with its module index, and the kernel qemu boots as DIR/SIM_KERNEL_FILE
sim_fetch_kernel() {
	local dir=$1 dl=$2 abi=$3 p=linux-image-$3 v off line
	declare -gA SIM_VERSION SIM_FILE
	read -r _ line v < <(sim_pkg_info "$p") || sim_die "no package $p for $SIM_ARCH"
	SIM_VERSION[$p]=$line SIM_FILE[$p]=$v
	echo "$p $line" >"$dir/manifest.kernel"
	sim_download "$dl" "$p"
	rm -rf "$dir/kernel"
	dpkg-deb -x "$dl/${SIM_FILE[$p]}" "$dir/kernel" || sim_die "cannot unpack $p"
	depmod -b "$dir/kernel" "$abi"
	v=$dir/kernel/boot/vmlinuz-$abi
	if [ "$SIM_KERNEL_FILE" = vmlinuz ]; then
		# qemu-system-arm boots the zImage as it is
		cp "$v" "$dir/vmlinuz"
		return
	fi
	# the uncompressed kernel boots through PVH, twice as fast as vmlinuz under TCG
	off=$(LC_ALL=C grep -abo $'\xfd7zXZ' "$v" | awk -F: 'NR==1{print $1}')
	[ -n "$off" ] || sim_die "no xz stream in $v"
	tail -c +$((off + 1)) "$v" >"$dir/vmlinux.xz"
	xz -dc --single-stream "$dir/vmlinux.xz" >"$dir/vmlinux.tmp" 2>/dev/null || true
	rm -f "$dir/vmlinux.xz"
	[ -s "$dir/vmlinux.tmp" ] || sim_die "cannot unpack $v"
	mv "$dir/vmlinux.tmp" "$dir/vmlinux"
}

# sim_kernel_headers DIR DL ABI: sets SIM_HDR, the kernel headers our modules
# are built against. The host's own architecture has them installed; those of
# a foreign one are downloaded and unpacked into DIR/headers, where their
# links to kbuild lead to the host's kbuild of the same kernel version
# (its programs are host programs; the common headers they include by an
# absolute path are the host's too, one package for every architecture).
sim_kernel_headers() {
	local dir=$1 dl=$2 abi=$3 p=linux-headers-$3 line v kb
	if [ -z "$SIM_CROSS" ]; then
		SIM_HDR=/usr/src/linux-headers-$abi
		return
	fi
	read -r _ line v < <(sim_pkg_info "$p") || sim_die "no package $p for $SIM_ARCH"
	SIM_VERSION[$p]=$line SIM_FILE[$p]=$v
	echo "$p $line" >>"$dir/manifest.kernel"
	sim_download "$dl" "$p"
	rm -rf "$dir/headers"
	dpkg-deb -x "$dl/$v" "$dir/headers" || sim_die "cannot unpack $p"
	SIM_HDR=$dir/headers/usr/src/linux-headers-$abi
	kb=$(readlink "$SIM_HDR/scripts") || sim_die "$p has no scripts link"
	kb=${kb%/scripts}
	kb=${kb##*/}
	[ -d "/usr/lib/$kb/scripts" ] || sim_die "the host has no /usr/lib/$kb"
	mkdir -p "$dir/headers/usr/lib" && ln -sfn "/usr/lib/$kb" "$dir/headers/usr/lib/$kb"
}

sim_build_modules() {
	local dir=$1 abi=$2 hdr=$SIM_HDR cross=() f
	[ -f "$hdr/Makefile" ] || sim_die "kernel headers $hdr missing"
	[ -z "$SIM_CROSS" ] || cross=(ARCH="$SIM_KARCH" CROSS_COMPILE="$SIM_CROSS")
	rm -rf "$dir/kmod" && mkdir -p "$dir/kmod"
	cp "$SIM_DIR"/kmod/*.c "$SIM_DIR/kmod/Makefile" "$dir/kmod/"
	make -s -C "$hdr" M="$dir/kmod" "${cross[@]}" modules >"$dir/kmod/build.log" 2>&1 ||
		{ cat "$dir/kmod/build.log" >&2; sim_die "module build failed"; }
	if grep -E 'warning:|error:' "$dir/kmod/build.log" | grep -v BTF >&2; then
		sim_die "module build has warnings"
	fi
	# a module built against other headers would not load: say so here, not at boot
	for f in "$dir"/kmod/*.ko; do
		modinfo -F vermagic "$f" | grep -q "^$abi " || sim_die "$f is not built for $abi"
	done
}

sim_build_tools() {
	local dir=$1 t
	rm -rf "$dir/tools" && mkdir -p "$dir/tools"
	for t in "$SIM_DIR"/tools/*.c; do
		# 64-bit file offsets on a 32-bit VM too: the checks read devices at any offset
		"${SIM_CROSS}gcc" -static -O2 -Wall -Wextra -Werror -D_FILE_OFFSET_BITS=64 \
			-o "$dir/tools/$(basename "$t" .c)" "$t" ||
			sim_die "cannot build $t"
	done
}

sim_build_initramfs() {
	local dir=$1 abi=$2 root=$1/root r=$1/initramfs mods m f p kind real
	rm -rf "$r" && mkdir -p "$r"/{bin,sbin,etc,proc,sys,dev,tmp,run,mnt/host,srv,sim/bin,opt/mtd-utils}
	# busybox's applets are linked at boot (init): it is a program of the VM's architecture
	sim_root_copy "$root" "$r" /bin/busybox
	ln -s busybox "$r/bin/sh"
	ln -s /bin/busybox "$r/sbin/modprobe"
	# kernel modules with their dependencies
	local mdir=$dir/kernel/lib/modules/$abi
	mkdir -p "$r/lib/modules/$abi/extra"
	for m in $SIM_BOOT_MODULES $SIM_NAND_MODULES $SIM_NET_MODULES; do
		mods=$(grep -E "(^|/)$m\.ko:" "$mdir/modules.dep" | tr -d ":" || true)
		if [ -z "$mods" ] && grep -qE "(^|/)$m\.ko\$" "$mdir/modules.builtin"; then
			continue
		fi
		[ -n "$mods" ] || sim_die "kernel module $m not found"
		for f in $mods; do install -D -m644 "$mdir/$f" "$r/lib/modules/$abi/$f"; done
	done
	cp "$dir"/kmod/*.ko "$r/lib/modules/$abi/extra/"
	cp "$mdir"/modules.{order,builtin,builtin.modinfo} "$r/lib/modules/$abi/"
	depmod -b "$r" "$abi"
	# mtd-utils keep their own directory: the recorder's /usr/sbin has our stand-ins
	for f in $SIM_MTD_UTILS; do
		sim_root_copy "$root" "$r" "/usr/sbin/$f" "/opt/mtd-utils/$f"
	done
	for f in $SIM_NET_TOOLS; do
		sim_root_copy "$root" "$r" "$f" "/opt/net/${f##*/}"
	done
	cp "$dir"/tools/* "$r/sim/bin/"
	for p in $SIM_VM_PROGRAMS $(sim_pam_paths "$root"); do
		sim_root_copy "$root" "$r" "$p"
	done
	# shellcheck disable=SC2046
	sim_install_libs "$root" "$r" $(sim_vm_seeds "$root")
	# the C library and its loader, which the guest copies into every recorder root
	root_closure "$root" libc.so.6 >"$dir/libc.closure"
	grep -q '^missing' "$dir/libc.closure" && sim_die "the VM image has no C library"
	while read -r kind p real; do
		[ -f "$r$p" ] || cp "$root$real" "$r$p"
		echo "$p"
	done <"$dir/libc.closure" >"$r/sim/recorder-libs"
	# what init needs to know of the architecture
	{
		echo "SIM_ARCH=$SIM_ARCH"
		echo "SIM_BOOT_MODULES=\"$SIM_BOOT_MODULES\""
	} >"$r/sim/arch.conf"
	install -m755 "$SIM_DIR/guest/init" "$r/init"
	mknod -m 600 "$r/dev/console" c 5 1
	(cd "$r" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet | gzip -1) >"$dir/initrd.gz.tmp" ||
		sim_die "cannot pack the initramfs"
	mv "$dir/initrd.gz.tmp" "$dir/initrd.gz"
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
# use, such as the package builder) go to vm-tools/, installed into the VM;
# SIM_DATA (plain files, such as a test key) to data/.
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
	mkdir -p "$share/data"
	for b in ${SIM_DATA:-}; do
		cp "$b" "$share/data/" || sim_die "cannot stage $b"
	done
	sim_make_ca "$share/tls"
}

# sim_follow SHARE SHOW: while the VM runs, print each scenario's verdict and
# time as the result channel reports it (with the log of one that did not
# pass), or with SHOW=1 every scenario's log as it is written, then its
# verdict (through sim_say), and note the verdicts shown in SHARE/shown. Ends
# at the channel's END line, or after a last look once SHARE/vm-done exists.
# Start it in the background before sim_boot: the channel and the logs are
# files of the share, read as they grow.
sim_follow() {
	local share=$1 show=$2 rfd='' lfd='' rpart='' lpart='' part cur='' last=0 start
	local kind name verdict took
	start=$(date +%s)
	: >"$share/shown"
	while [ "$last" = 0 ]; do
		[ -e "$share/vm-done" ] && last=1
		[ -n "$rfd" ] || [ ! -e "$share/result.txt" ] || exec {rfd}<"$share/result.txt"
		[ "$show" != 1 ] || [ -z "$cur" ] || sim_follow_log
		part=
		while [ -n "$rfd" ] && IFS= read -r part <&"$rfd"; do
			part=$rpart${part%$'\r'}
			rpart=
			read -r kind name verdict took _ <<<"${part#@SIM@ }"
			case $part in
			"@SIM@ BEGIN "*) sim_log "the recorder is up after $(($(date +%s) - start)) s, running $name scenarios" ;;
			"@SIM@ START "*) cur=$name lfd='' lpart='' ;;
			"@SIM@ RESULT "*)
				if [ "$show" = 1 ] && [ "$cur" = "$name" ]; then
					sim_follow_log
					[ -z "$lpart" ] || sim_say "$lpart"
				fi
				[ -z "$lfd" ] || exec {lfd}<&-
				cur='' lfd='' lpart=''
				sim_say "$(printf '%-40s %-4s %6s' "$name" "$verdict" "${took%s} s")"
				if [ "$verdict" != PASS ] && [ "$show" != 1 ]; then
					sim_say "---- $name: $verdict"
					[ ! -f "$share/results/$name.log" ] ||
						while IFS= read -r part; do sim_say "$part"; done <"$share/results/$name.log"
					sim_say "----"
				fi
				echo "$name $verdict" >>"$share/shown"
				;;
			"@SIM@ END "*) last=1 ;;
			esac
			part=
		done
		rpart=$rpart$part
		[ "$last" = 1 ] || sleep 0.2
	done
	[ -z "$rfd" ] || exec {rfd}<&-
}

# (sim_follow's) the complete lines added to the running scenario's log
sim_follow_log() {
	local part=
	[ -n "$lfd" ] || [ ! -e "$share/results/$cur.log" ] || exec {lfd}<"$share/results/$cur.log"
	[ -n "$lfd" ] || return 0
	while IFS= read -r part <&"$lfd"; do
		sim_say "$lpart$part"
		lpart=
		part=
	done
	lpart=$lpart$part
}

# sim_boot SHARE LIMIT_SECONDS: boot the VM on the staged share. The guest's
# verdict counts only when it comes through the result channel and a second
# way agrees: on amd64 the debug-exit device (qemu exits with rc*2+1), on
# armhf, whose -M virt has no such device, the status file the guest wrote
# into the share before it reported, with qemu ending by the guest's power-off
# (status 0). The channel is the second serial port on amd64, a virtio serial
# port on armhf. A panic (panic=-1 and -no-reboot end qemu with status 0 on
# both), a hang past the limit, a silent power-off or a VM that reports
# nothing is a failed run. Returns the guest's status, or 125.
# SIM_SMP sets the VM's processors (default 1: with two, qemu 7.2's
# multi-threaded TCG made a fork and exec take up to three times as long, and
# the whole x86_64 tier twice as long). Two VMs, one of each architecture,
# then share a 2-core machine.
sim_boot() {
	local share=$1 limit=$2 q rc smp=1 mem=1024M vm=()
	rm -f "$share/console.log" "$share/result.txt" "$share/vm-status"
	case $SIM_ARCH in
	amd64)
		vm=(qemu-system-x86_64 -accel tcg
			-serial "file:$share/console.log" -serial "file:$share/result.txt"
			-append "console=ttyS0 panic=-1 oops=panic quiet loglevel=4"
			-virtfs "local,path=$share,mount_tag=host,security_model=none,id=host"
			-device isa-debug-exit,iobase=0xf4,iosize=0x04) ;;
	armhf)
		# below the 32-bit kernel's low memory limit: high memory made the
		# scenarios a fifth slower
		mem=768M
		vm=(qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -accel tcg
			-serial "file:$share/console.log"
			-append "console=ttyAMA0 panic=-1 oops=panic quiet loglevel=4"
			-fsdev "local,id=host,path=$share,security_model=none"
			-device virtio-9p-device,fsdev=host,mount_tag=host
			-chardev "file,id=result,path=$share/result.txt"
			-device virtio-serial-device -device virtserialport,chardev=result,name=sim.result) ;;
	esac
	smp=${SIM_SMP:-$smp}
	set +e
	timeout --kill-after=10 "$limit" "${vm[@]}" -m "$mem" -smp "$smp" \
		-nodefaults -no-user-config -display none -monitor none -no-reboot \
		-kernel "$SIM_KERNEL" -initrd "$SIM_INITRD" </dev/null
	q=$?
	set -e
	if [ "$q" = 124 ] || [ "$q" = 137 ]; then
		sim_log "VM hung past its limit of ${limit}s"
		return 125
	fi
	rc=$(tr -d '\r' <"$share/result.txt" 2>/dev/null | sed -n 's/^@SIM@ END rc=\([0-9]\{1,3\}\)$/\1/p' | tail -n 1)
	if [ -n "$rc" ]; then
		case $SIM_ARCH in
		amd64) [ "$q" = $((rc * 2 + 1)) ] && return "$rc" ;;
		*) [ "$q" = 0 ] && [ "$(cat "$share/vm-status" 2>/dev/null)" = "$rc" ] && return "$rc" ;;
		esac
	fi
	sim_log "VM failed: qemu status $q, result channel ${rc:+rc=}${rc:-without an end}, share status '$(cat "$share/vm-status" 2>/dev/null)' (panic or lost report)"
	return 125
}
