// Device identity: what the recorder is and what it runs. Nothing is cached;
// every call reads the device again.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr size_t UPDATE_VERSION_TEXT_SIZE = 128; // public and inner version, board type, boot loader revision
constexpr size_t UPDATE_BUILD_DATE_SIZE = 11;
constexpr size_t UPDATE_BUILD_TIME_SIZE = 9;
constexpr const char* UPDATE_UNKNOWN = "Unknown";

// Board type from "/proc/board_type": 0, or -1 with "Unknown" stored.
int UPDATE_GetBoardType(char* pszBoardType);
// Boot loader revision from "/proc/uboot_rev": 0, or -1 with "Unknown" stored.
int UPDATE_GetUbootRev(char* pszUbootRev);
// 0 when the kernel command line names that root file system, else -1.
int UPDATE_IsRootfsYaffs2();
int UPDATE_IsRootfsJffs2();
int UPDATE_IsRootfsSquashfs();

// The kind of root file system, from all three probes: yaffs2 when it is
// named, else jffs2 or squashfs, else other (the command line names none).
enum class UPDATE_ROOTFS_E { kYaffs2, kJffs2OrSquashfs, kOther };
UPDATE_ROOTFS_E UPDATE_GetRootfsKind();

// Public version, inner version (128 bytes each), build date (11) and time (9)
// from "/.version": 0, or -1 when it cannot be opened.
int UPDATE_GetVersionInfo(char* pszPubVersion, char* pszInnerVersion, char* pszBuildDate, char* pszBuildTime);

// Reads the items of an open version file into the caller's texts (capacities
// as for UPDATE_GetVersionInfo). An item whose line is missing leaves its text
// as it was; when an item occurs more than once the last one wins.
void UPDATE_ReadVersionItems(FILE* pstFile, char* pszPubVersion, char* pszInnerVersion, char* pszBuildDate,
                             char* pszBuildTime);

// Prints the version report: kind 0 the inner version line, 20 the full report.
void UPDATE_PrintVersion(int iKind);
