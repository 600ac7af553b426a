// Admission of a fetched package: the running board must be in the package's
// compatible-board list and, unless forced, the package must carry a newer
// public version.
#pragma once

#include "version/head.h"

#include <cstddef>
#include <cstdint>

constexpr size_t UPDATE_COMPAT_MAX_ENTRIES = 64;  // entries of the list that are looked at
constexpr size_t UPDATE_COMPAT_NAME_CHARS = 19;   // characters of an entry that count
constexpr size_t UPDATE_RECORD_VERSION_SIZE = 129; // 128 characters and the terminator

// Installed and new versions, recorded by the admission for the boot
// environment rules that run later on the same thread.
struct UPDATE_VERSION_S {
    char szLocalPubVersion[UPDATE_RECORD_VERSION_SIZE];
    char szLocalInnerVersion[UPDATE_RECORD_VERSION_SIZE];
    char szImagePubVersion[UPDATE_RECORD_VERSION_SIZE];
};

// The process-wide record; all empty until an admission fills it.
const UPDATE_VERSION_S* UPDATE_GetVersionRecord();
// Empties the record again (tests).
void UPDATE_ResetVersionRecord();

// The position of the first of the examined entries of the "$"-separated
// list (1792-byte block, ended by a zero byte or by its end) that names the
// board type: the first 64 entries, each compared on its first 19
// characters; -1 when none does. Each examined "$" becomes a zero byte.
// pfnSeen, when given, is shown each examined entry (as far as it counts)
// before it is compared. The package tool asks this of a board list too, so
// that what it says a recorder admits is what the recorder admits.
using UPDATE_COMPAT_SEEN_F = void (*)(const char* pszEntry, const char* pszBoardType);
int UPDATE_FindCompatibleBoard(char* pszCompatList, const char* pszBoardType, UPDATE_COMPAT_SEEN_F pfnSeen);

// 0 when UPDATE_FindCompatibleBoard finds the board type in the list, -1
// when not, with the admission's messages.
int UPDATE_CheckBoardCompatible(char* pszCompatList, const char* pszBoardType);

// The package checksum as the head's 4th field gives it: a signed decimal
// number as strtoll reads it (saturating at the 64-bit limits), low 32 bits.
uint32_t UPDATE_CrcNumberFromText(const char* pszText);

// Admits the package whose head block (256 bytes, "$"-separated fields) and
// compatible-board list (1792 bytes) were fetched: 0 admitted, -2 version file
// unreadable or image not newer, -3 board not listed. A 4th head field sets
// *pulCrcNum. The head is cut in place at every "$", so it then reads as its
// 1st field, the image inner version.
int UPDATE_CheckUpdateValid(uint16_t usForceFlag, char* pszVersionHead, char* pszCompatList, uint32_t* pulCrcNum);

// The package checksum the head block (256 bytes) gives in its 4th field, read
// as admission reads it, without changing the block: 0, or -1 when the head
// has no 4th field.
int UPDATE_GetHeadCrc(const char* pszVersionHead, uint32_t* pulCrc);
