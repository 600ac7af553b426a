# ELF files inside a root file system that is not the running one (bash): a
# recorder's staged root, or the unpacked root of the simulated recorder.
# Every path is looked up inside ROOT, its symbolic links followed inside it
# (an absolute link names a path of ROOT, never one of the host), so that no
# file of the host is ever taken for one of the root. Needs readelf.
#
# ROOT_LIBDIRS: where the loader looks for libraries, in its order (paths in
# ROOT). ROOT_ELF_KIND: when set (see root_elf_kind), a library of another
# kind is passed over, as the loader passes it over.

# root_file ROOT PATH: PATH with its symbolic links followed inside ROOT;
# fails unless that is a regular file
root_file() {
	local root=$1 p=$2 t n=0
	while [ -L "$root$p" ]; do
		n=$((n + 1))
		[ "$n" -le 40 ] || return 1
		t=$(readlink "$root$p")
		case $t in
		/*) p=$t ;;
		*) p=${p%/*}/$t ;;
		esac
		p=$(realpath -m -s "$p")
	done
	[ -f "$root$p" ] && echo "$p"
}

# root_elf_kind FILE: "CLASS MACHINE" of an ELF file ("ELF32 ARM"), or fails
root_elf_kind() {
	LC_ALL=C readelf -h "$1" 2>/dev/null | awk -F: '
		$1 ~ /^ *Class$/ { sub(/^ */, "", $2); c = $2 }
		$1 ~ /^ *Machine$/ { sub(/^ */, "", $2); m = $2 }
		END { if (c == "" || m == "") exit 1; print c, m }'
}

# root_find_lib ROOT SONAME: where the loader finds SONAME in ROOT; when it
# finds only libraries of another kind, fails printing "foreign PATH KIND"
root_find_lib() {
	local d p kind foreign=
	for d in $ROOT_LIBDIRS; do
		p=$(root_file "$1" "$d/$2") || continue
		if [ -n "${ROOT_ELF_KIND:-}" ]; then
			kind=$(root_elf_kind "$1$p") || kind="not an ELF file"
			if [ "$kind" != "$ROOT_ELF_KIND" ]; then
				[ -n "$foreign" ] || foreign="foreign $d/$2 $kind"
				continue
			fi
		fi
		echo "$d/$2"
		return 0
	done
	[ -z "$foreign" ] || echo "$foreign"
	return 1
}

# root_elf_deps FILE: "needed SONAME" and "interp PATH" lines of an ELF file;
# the libraries it opens at run time (the sonames of its ".note.dlopen", as
# the updater names libcurl, libcrypto and Mini-XML) count as needed
root_elf_deps() {
	LC_ALL=C readelf -dlW "$1" 2>/dev/null | sed -n \
		-e 's/^.*(NEEDED).*\[\(.*\)\]$/needed \1/p' \
		-e 's/^.*\[Requesting program interpreter: \(.*\)\]$/interp \1/p'
	LC_ALL=C readelf -p .note.dlopen "$1" 2>/dev/null | grep -o '"soname":\[[^]]*\]' |
		grep -o '"[^"]*"' | sed -n 's/^"\(.*\.so[^"]*\)"$/needed \1/p' || true
}

# root_closure ROOT SEED...: the shared libraries and program interpreters
# that the seeds need, transitively, found in ROOT's library directories and
# never on the host. A seed is an ELF file (a host path; one in ROOT is given
# as ROOT/PATH) or a SONAME that ROOT must hold. Prints "lib PATH REAL" (PATH
# in ROOT, REAL the file it leads to) and "missing WHAT NEEDED-BY" lines; with
# ROOT_ELF_KIND, a library or interpreter of which ROOT has only another
# kind's is missing, its line ending with "foreign PATH KIND".
root_closure() {
	local root=$1 f p v kind real i=0
	shift
	local -A done_file=() done_lib=()
	local queue=()
	for f in "$@"; do
		case $f in
		/*) queue+=("$f") ;;
		*) if p=$(root_find_lib "$root" "$f"); then
				queue+=("$root$p")
				echo "lib $p $(root_file "$root" "$p")"
				done_lib[$p]=1
			else
				echo "missing $f (wanted)${p:+ $p}"
			fi ;;
		esac
	done
	while [ "$i" -lt "${#queue[@]}" ]; do
		f=${queue[i]}
		i=$((i + 1))
		[ -z "${done_file[$f]:-}" ] || continue
		done_file[$f]=1
		while read -r kind v; do
			if [ "$kind" = needed ]; then
				[ -z "${done_lib[$v]:-}" ] || continue
				done_lib[$v]=1
				p=$(root_find_lib "$root" "$v") || { echo "missing $v ${f#"$root"}${p:+ $p}"; continue; }
			else
				p=$v
			fi
			[ -z "${done_lib[$p]:-}" ] || continue
			done_lib[$p]=1
			real=$(root_file "$root" "$p") || { echo "missing $p ${f#"$root"}"; continue; }
			# the interpreter is named by its path, so the kind is checked here
			if [ "$kind" = interp ] && [ -n "${ROOT_ELF_KIND:-}" ] && v=$(root_elf_kind "$root$real" || echo "not an ELF file") &&
				[ "$v" != "$ROOT_ELF_KIND" ]; then
				echo "missing $p ${f#"$root"} foreign $p $v"
				continue
			fi
			echo "lib $p $real"
			queue+=("$root$real")
		done < <(root_elf_deps "$f")
	done
}
