// The partition writer: every flash write of the updater. It never touches
// flash itself; it composes a command line for a flash tool (this
// executable's flashcp and flash_eraseall, or the recorder's NAND tools),
// runs it as a child and retries a failed write.
#pragma once

#include <cstdint>

// Writes ulLength bytes at ulSrcOffset of the package pszSource to the
// partition pszDevice, which must be the pszDevice pointer of a slot of the
// current layout: the configuration partition is recognised by that pointer.
// ulFlashAddr places a NOR write on the whole chip. Returns 0, the erase
// command's status when a NAND erase fails, or -1.
int UPDATE_WritePartition(const char* pszDevice, const char* pszSource, uint32_t ulFlashType, uint32_t ulSrcOffset,
                          uint32_t ulLength, uint32_t ulFlashAddr);
// The same for a bare image file (offset 0, its size, flash address 0),
// written through the partition's own device and "/bin/busybox".
int UPDATE_WriteImageFile(const char* pszDevice, const char* pszSource, uint32_t ulFlashType, uint32_t ulSrcOffset,
                          uint32_t ulLength, uint32_t ulFlashAddr);

// Everything UPDATE_WritePartition (bImage false) or UPDATE_WriteImageFile
// (bImage true) would do with these arguments, checked without running or
// erasing anything: the command lines it will run fit the command runner
// (at most 511 characters and 30 words of at most 63 characters, no blank
// or tab inside a value), the length is not 0, and the data fits its target
// (NOR: the erase blocks from the flash address inside the device written
// through, by MEMGETINFO; NAND: the length within the partition). Both
// writers run this check before their first command. 0, or -1 after a
// message saying what is wrong.
int UPDATE_CheckWrite(bool bImage, const char* pszDevice, const char* pszSource, uint32_t ulFlashType,
                      uint32_t ulSrcOffset, uint32_t ulLength, uint32_t ulFlashAddr);

// Number of MTD devices listed in "/proc/mtd"; 0 when it cannot be read.
int UPDATE_CountMtdDevices();
// Stops the jffs2 garbage-collector thread of every MTD device, so that none
// works on a partition while it is rewritten.
void UPDATE_KillJffs2Gc();

// Sets a boot variable through the parameter device (its SetEnvToFlash);
// the writer uses it for "sync_mmap" after a TV configuration write. The
// parameter device lives above flash, so its owner installs it here at start.
using UPDATE_SET_ENV_FN = int (*)(const char* pszName, const char* pszValue);
// Installs fn (nullptr: the default, which does nothing); returns the previous one.
UPDATE_SET_ENV_FN UPDATE_SetEnvWriter(UPDATE_SET_ENV_FN pfnWriter);
