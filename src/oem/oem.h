// The recorder's customisation carried across an update: a package's custom
// archive re-brands the recorder (manufacturer and configuration information,
// boot logo, resources) while the recorder keeps its serial numbers and MAC
// address, and the default and supported languages survive the update.
#pragma once

// Names of the files the custom archive may carry in its top folder "oem".
constexpr const char* UPDATE_LOGO_NAME = "bootlogo_non.gz";
constexpr const char* UPDATE_RES_NAME = "res.zip";
// The resource archive is handed to "flash_tool" packed as this gzip tar.
constexpr const char* UPDATE_RES_PACK_NAME = "res_compress.tar.gz";

// Unpacks the archive into "/tmp" (filling "/tmp/oem") and loads what it
// carries: 0 once unpacked, whatever the loads give; the unpack command's
// status, or -1 for an archive refused before unpacking, otherwise.
int UPDATE_LoadCustom(const char* pszArchive);
// 0 when the file is absent or loaded; -1 when adapting it failed; otherwise
// the status of "loadtools".
int UPDATE_LoadManuInfo(const char* pszPath);
// Copies the manufacturer information, the device's own DEVICE_SERIAL_NUMBER,
// MAC_ADDRESS and BOARD_SERIAL_NUMBER lines from "/proc/nvram" in place of the
// package's: 0 or -1.
int UPDATE_AdaptManuInfo(const char* pszSource, const char* pszTarget);
// 0 when the file is absent; otherwise the status of "loadtools".
int UPDATE_LoadCfgInfo(const char* pszPath);

// The boot logo and the resource archive of "/tmp/oem", staged in "/tmp" and
// written with "flash_tool": 0 when the file is absent, else the tool's status.
int UPDATE_LoadLogoFile(const char* pszName);
int UPDATE_LoadResFile(const char* pszName);

// Carries the default and supported languages of the device capability file
// into the new configuration. Every failure ends it quietly after its message.
void UPDATE_LoadLanguageInfo();
