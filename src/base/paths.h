// The fixed paths of the recorder that the updater reads, writes or hands
// between its steps and processes, each spelled here once.
#pragma once

// Files between the steps of an update and between its processes.
constexpr const char* UPDATE_TMP_DIR = "/tmp";                         // downloads, relocated package
constexpr const char* UPDATE_DOWNLOADED_PACKAGE = "/tmp/Program.bin";  // fetched or relocated package
constexpr const char* UPDATE_DOWNLOADED_SIGNATURE = "/tmp/Program.bin.sig"; // its signature, when one is asked for
constexpr const char* UPDATE_DOWNLOAD_SOURCE_FILE = "/tmp/Program.bin.source"; // the URL a cloud download came from
// Where an updater of the older kind puts its RAM copy and the updater it hands
// over to; an updater started from one of them runs from RAM already.
constexpr const char* UPDATE_TOOL_RUNNER = "/tmp/busybox";
constexpr const char* UPDATE_MEM_COPY = "/tmp/memupdate";
constexpr const char* UPDATE_PS_RESULT_FILE = "/tmp/psResult";         // process count
constexpr const char* UPDATE_INSTANCE_LOCK = "/tmp/update.lock";       // held by the running update
constexpr const char* UPDATE_OEM_DIR = "/tmp/oem";                     // unpacked custom archive
constexpr const char* UPDATE_OEM_TOP = "oem";                          // its top folder, unpacked into "/tmp"
constexpr const char* UPDATE_MANUINFO_FILE = "/tmp/oem/manuinfo.txt";  // manufacturer information of the archive
constexpr const char* UPDATE_MANUINFO_ADAPTED = "/tmp/oem/manuinfoTmp.txt"; // with the device's own identity
constexpr const char* UPDATE_OEM_CFGINFO_FILE = "/tmp/oem/cfginfo.txt"; // configuration information of the archive
constexpr const char* UPDATE_CFGINFO_FILE = "/tmp/cfginfo.txt";        // generated language settings
constexpr const char* UPDATE_REBOOT_TOOL = "/tmp/reboot";              // run by the reboot after a failed debug load

// The run's own files, in its directory (base/rundir.h): what the run checked
// or made is used through them, never through a name in "/tmp".
constexpr const char* UPDATE_RUN_MEM_COPY = "memupdate";               // the RAM copy of the running updater
constexpr const char* UPDATE_RUN_TOOL_RUNNER = "busybox";              // flash tool runner or package's updater
constexpr const char* UPDATE_RUN_CUSTOM_ARCHIVE = "custom.zip";        // the package's customisation archive

// What the recorder's own software reads.
constexpr const char* UPDATE_RATE_FILE = "/tmp/update_rate.log";       // progress
constexpr const char* UPDATE_DOWNLOAD_STAT_FILE = "/tmp/download_stat.log";
constexpr const char* UPDATE_LOG_FILE = "/var/log/update.log";
constexpr const char* UPDATE_RECORD_FILE = "/var/runtime/log/update_record.log";

// The running system.
constexpr const char* UPDATE_SELF_EXE = "/proc/self/exe";
constexpr const char* UPDATE_VERSION_FILE = "/.version";
constexpr const char* UPDATE_BUSYBOX = "/bin/busybox";                 // runner of the debug load's flash tools
constexpr const char* UPDATE_RUNTIME_DIR = "/var/runtime";             // the mounted configuration partition
constexpr const char* UPDATE_CONFIG_BLOCK_DEVICE = "/dev/mtdblock3";
constexpr const char* UPDATE_DEVCAP_FILE = "/var/devcap/devcap.xml";   // device capabilities (languages)

// Kernel files and devices.
constexpr const char* UPDATE_CMDLINE_FILE = "/proc/cmdline";
constexpr const char* UPDATE_BOARD_TYPE_FILE = "/proc/board_type";
constexpr const char* UPDATE_UBOOT_REV_FILE = "/proc/uboot_rev";
constexpr const char* UPDATE_NVRAM_VIEW = "/proc/nvram";               // the device's serial numbers and MAC
constexpr const char* UPDATE_RESET_FILE = "/proc/rmc/test";            // "r" resets the recorder
constexpr const char* UPDATE_MTD_LIST = "/proc/mtd";
constexpr const char* UPDATE_NOR_CHIP = "/dev/mtd0";                   // the whole NOR chip
constexpr const char* UPDATE_ENV_DEVICE = "/dev/mtd2";                 // boot environment
constexpr const char* UPDATE_BACKUP_ENV_DEVICE = "/dev/mtd7";          // its backup copy
constexpr const char* UPDATE_NVRAM_DEVICE = "/dev/hal_nvram";          // parameter device
