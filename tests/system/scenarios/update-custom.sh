# Customisation carried across an update on board 7. A package's custom
# archive re-brands the recorder (manufacturer and configuration information
# through loadtools, boot logo and resources through flash_tool) while the
# recorder keeps its own serial numbers and MAC address; the languages of its
# capability file reach loadtools in a file that is gone afterwards; and an
# archive with an entry that would land outside /tmp/oem (a ".." name, a
# symbolic link) is refused before anything of it is unpacked, the update
# going on without it. The archive (stored or deflated) is unpacked by the
# updater itself; the logo and the resource pack are staged in the run's own
# directory, and nothing of it is left at a name in /tmp.
command -v sim_zip >/dev/null || setup_fail "the zip writer sim_zip is not installed in the VM"

# Small sub-images: what the writer puts on flash is checked elsewhere.
make_data "$T/kernel.img" 4099
make_data "$T/program.img" 4111
make_data "$T/web.img" 4127
make_data "$T/pkglogo.gz" 3001
mkdir -p "$T/oem"
printf 'DEVICE_SERIAL_NUMBER:SN-PACKAGE-0000\nVENDOR:Rebrand Ltd\nMAC_ADDRESS:00:00:00:00:00:01\nBOARD_SERIAL_NUMBER:BSN-PACKAGE\nMODEL:NVR-X\n' \
	>"$T/oem/manuinfo.txt"
printf '@@\r\nE_CONFIG_VER:1.00\r\nBRAND:Rebrand\r\n$$\r\n' >"$T/oem/cfginfo.txt"
make_data "$T/oem/bootlogo_non.gz" 5003
make_data "$T/oem/res.zip" 20011
printf '#!/bin/sh\necho replaced\n' >"$T/evil"

# custom_package NAME ENTRY...: $T/NAME.bin, whose custom archive holds these
# sim_zip entries (files relative to $T)
custom_package() {
	local name=$1
	shift
	(cd "$T" && sim_zip "$T/$name.zip" "$@") || setup_fail "sim_zip $name"
	make_package "$T/$name.bin" "image 3 kernel.img uImage
image 4 program.img program.img
image 5 web.img activex.img
image 7 pkglogo.gz bootlogo_non.gz
image 10 $name.zip custom.zip"
}

# custom_update NAME TYPE: installs TYPE from package NAME in a local
# directory, without the reboot; the update ends well
custom_update() {
	rec_copy "$T/$1.bin" /mnt/usb/fw/Program.bin
	rec_run -t 150 /usr/bin/update -local /mnt/usb/fw "$2" -wait
	expect_status 0
	expect_log_has "done!"
	expect_subimage /dev/mtd6 "$T/$1.bin" 5
}

nand_flash
custom_package full oem/ oem/manuinfo.txt=oem/manuinfo.txt -z oem/cfginfo.txt=oem/cfginfo.txt \
	oem/bootlogo_non.gz=oem/bootlogo_non.gz oem/res.zip=oem/res.zip

step "full update with a custom archive"
rec_reset
rec_put /tmp/res_compress.tar.gz "the pack of an earlier run"
custom_update full all
expect_subimage /dev/mtd4 "$T/full.bin" 3
expect_subimage /dev/mtd5 "$T/full.bin" 4
# languages first, then the package's logo, then the archive's parts
expect_oem_calls "loadtools /tmp/cfginfo.txt CfgInfo
flash_tool w RUNDIR/bootlogo_non.gz
loadtools /tmp/oem/manuinfoTmp.txt ManuInfo
loadtools /tmp/oem/cfginfo.txt CfgInfo
flash_tool w RUNDIR/bootlogo_non.gz
flash_tool w RUNDIR/res_compress.tar.gz\n"
# the recorder's own identity (lib.sh DEFAULT_NVRAM), the package's other lines
printf 'DEVICE_SERIAL_NUMBER:SN0123456789ABCDEF\nVENDOR:Rebrand Ltd\nMAC_ADDRESS:00:1a:2b:3c:4d:5e\nBOARD_SERIAL_NUMBER:BSN-77-000123\nMODEL:NVR-X\n' \
	>"$T/manuinfo.expected"
expect_stored loadtools/ManuInfo "$T/manuinfo.expected"
expect_stored loadtools/CfgInfo "$T/oem/cfginfo.txt"
expect_stored flash_tool/bootlogo_non.gz "$T/oem/bootlogo_non.gz"
expect_tar_holds "$REC/sim/store/flash_tool/res_compress.tar.gz" res.zip "$T/oem/res.zip"
expect_no_file /tmp/oem/bootlogo_non.gz
expect_file /tmp/res_compress.tar.gz "the pack of an earlier run"
expect_no_file /tmp/bootlogo_non.gz
expect_no_file /tmp/custom.zip
expect_no_run_dir
expect_no_file /tmp/cfginfo.txt
expect_log_lacks "load custom failed."

custom_package logo oem/ oem/bootlogo_non.gz=oem/bootlogo_non.gz

step "an archive with only a boot logo, on a recorder with other languages"
rec_reset
rec_put /var/devcap/devcap.xml '<?xml version="1.0" encoding="UTF-8"?>\n<DevCap>\n  <Ui><ACustomCfg SupportLanguage="33,1,0,0"/></Ui>\n  <CurLanguage>5</CurLanguage>\n</DevCap>\n'
custom_update logo activex
expect_oem_calls "loadtools /tmp/cfginfo.txt CfgInfo
flash_tool w RUNDIR/bootlogo_non.gz
flash_tool w RUNDIR/bootlogo_non.gz\n"
printf '@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:FR\r\nSUPPORT_LANGUAGE:21,1,0,0\r\n$$\r\n' >"$T/cfginfo.expected"
expect_stored loadtools/CfgInfo "$T/cfginfo.expected"
expect_no_file /tmp/cfginfo.txt
expect_stdout_has "Get xml language default:5, support:33,1,0,0."
expect_stored flash_tool/bootlogo_non.gz "$T/oem/bootlogo_non.gz"
expect_log_has "UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt."
expect_log_lacks "load custom failed."

custom_package dotdot oem/ oem/manuinfo.txt=oem/manuinfo.txt oem/../busybox=evil

step "an archive with a \"..\" entry is refused and the update goes on"
rec_reset
custom_update dotdot activex
expect_stdout_run_has "custom archive RUNDIR/custom.zip refused, nothing unpacked: entry 'oem/../busybox' has a \"..\" component"
expect_log_run_has "tar file RUNDIR/custom.zip failed."
expect_log_has "load custom failed."
expect_oem_calls "loadtools /tmp/cfginfo.txt CfgInfo
flash_tool w RUNDIR/bootlogo_non.gz\n"
expect_no_file /tmp/oem
expect_no_file /tmp/busybox
# what the refusal prevents: unpacked as it stands, the archive writes a file
# outside /tmp/oem, such as the flash tool runner an older updater starts as root
rec_copy "$T/dotdot.zip" /tmp/custom.zip
rec_sh 'mkdir -p /tmp/oem; unzip -o /tmp/custom.zip -d /tmp'
expect_same "unpacked without the check, the archive writes /tmp/busybox" "$T/evil" "$REC/tmp/busybox"

custom_package link oem/ oem/link@/tmp oem/link/pwned=evil

step "an archive with a symbolic link is refused and the update goes on"
rec_reset
custom_update link activex
expect_stdout_run_has "custom archive RUNDIR/custom.zip refused, nothing unpacked: entry 'oem/link' is a symbolic link"
expect_log_run_has "tar file RUNDIR/custom.zip failed."
expect_log_has "load custom failed."
expect_no_file /tmp/oem
expect_no_file /tmp/pwned

custom_package backslash oem/ oem/manuinfo.txt=oem/manuinfo.txt 'oem\busybox=evil'

step "an archive with a backslash in a name is refused and the update goes on"
rec_reset
custom_update backslash activex
expect_stdout_run_has "custom archive RUNDIR/custom.zip refused, nothing unpacked: entry 'oem\\busybox' has a backslash in its name"
expect_no_file /tmp/oem
expect_no_file '/tmp/oem\busybox'
# what the refusal prevents: busybox unzip takes the backslash as part of the name
rec_copy "$T/backslash.zip" /tmp/custom.zip
rec_sh 'mkdir -p /tmp/oem; unzip -o /tmp/custom.zip -d /tmp'
check "unpacked without the check, the archive makes a file outside /tmp/oem" [ -f "$REC/tmp/oem\\busybox" ]

custom_package setuid oem/ oem/manuinfo.txt=oem/manuinfo.txt 4755:oem/run=evil

step "an archive with a set-uid entry is refused and the update goes on"
rec_reset
custom_update setuid activex
expect_stdout_run_has "custom archive RUNDIR/custom.zip refused, nothing unpacked: entry 'oem/run' has the mode 4755 (set-uid, set-gid or world-writable)"
expect_no_file /tmp/oem
# what the refusal prevents: busybox unzip keeps the set-uid bit of a root-owned file
rec_copy "$T/setuid.zip" /tmp/custom.zip
rec_sh 'mkdir -p /tmp/oem; unzip -o /tmp/custom.zip -d /tmp; ls -l /tmp/oem/run'
expect_stdout_has "-rwsr-xr-x"
