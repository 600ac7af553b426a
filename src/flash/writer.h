// The partition writer: every flash write of the updater. It never touches
// flash itself; it composes a command line for a flash tool (this
// executable's flashcp and flash_eraseall, or the recorder's NAND tools),
// runs it as a child and retries a failed write.
#pragma once

#include "base/text.h"
#include "flash/compare.h"

#include <cstdint>

// Writes ulLength bytes at ulSrcOffset of the package pszSource to the
// partition pszDevice, which must be the pszDevice pointer of a slot of the
// current layout: the configuration partition is recognised by that pointer.
// ulFlashAddr places a NOR write on the whole chip. Returns 0, the erase
// command's status when a NAND erase fails, or -1. The source, opened before
// the first command runs, is what the partition is read back against.
int UPDATE_WritePartition(const char* pszDevice, const char* pszSource, uint32_t ulFlashType, uint32_t ulSrcOffset,
                          uint32_t ulLength, uint32_t ulFlashAddr);
// The same for a bare image file (offset 0, its size, flash address 0),
// written through the partition's own device and "/bin/busybox".
int UPDATE_WriteImageFile(const char* pszDevice, const char* pszSource, uint32_t ulFlashType, uint32_t ulSrcOffset,
                          uint32_t ulLength, uint32_t ulFlashAddr);

// One write, composed before any of it runs: the command lines it will run,
// what follows them, and what the partition must hold afterwards. The
// install plan keeps one per partition write.
//
// A write is done when the partition reads back as it must (the tools are
// peers that can fail silently): a mismatch is a failed attempt, and on
// NAND the partition is erased again before the next one, since a page
// cannot be written twice. Before its first command the writer compares the
// partition with what the write would leave; a partition that holds it
// already is left as it is (no erase, no write), unless the plan says the
// write must run.
using UPDATE_WRITE_CMD_T = FixedText<1024>; // room to hold a line too long whole, so that it is refused, never cut
struct UPDATE_WRITE_PLAN_S {
    const char* pszDevice = nullptr;  // the partition, as the caller named it
    bool bNor = false;                // written through flashcp (attempts report the NOR messages)
    bool bClearRuntime = false;       // NAND configuration, root file system other: only "rm -rf /var/runtime/*"
    UPDATE_WRITE_CMD_T szErase{};     // NAND: the erase before the write
    UPDATE_WRITE_CMD_T szWrite{};     // the write, or the NOR configuration erase; empty: erase only
    const char* pszMark = nullptr;    // console line after the erase
    bool bSyncMmap = false;           // tell the boot loader to map the TV configuration again
    const char* pszTarget = nullptr;  // the device that takes the source's data; nullptr: none does
    // What the device read back must hold: the image (the source's region,
    // whose bytes UPDATE_RunWrite is given) and the erased tail the write
    // leaves. bProve false: nothing to read back (the runtime files' removal).
    bool bProve = false;
    UPDATE_FLASH_EXPECT_S stExpect{};
    bool bMaySkip = false;            // a partition already holding it is left as it is
    const char* pszLabel = nullptr;   // what the partition takes, in the reports ("uImage")
};

// Composes what UPDATE_WritePartition (bImage false) or UPDATE_WriteImageFile
// (bImage true) would do with these arguments and checks it without running
// or erasing anything: the command lines fit the command runner (at most 511
// characters and 30 words of at most 63 characters, no blank or tab inside a
// value), the length is not 0, and the data fits its target (NOR: the erase
// blocks from the flash address inside the device written through, by
// MEMGETINFO; NAND: the length within the partition). 0 with *pstPlan
// filled, or -1 after a message saying what is wrong.
int UPDATE_PlanWrite(bool bImage, const char* pszDevice, const char* pszSource, uint32_t ulFlashType,
                     uint32_t ulSrcOffset, uint32_t ulLength, uint32_t ulFlashAddr, UPDATE_WRITE_PLAN_S* pstPlan);
// Runs a planned write as the writers do: "Begin write flash", the erase, up
// to ten write attempts, each read back. pstImage gives the image's bytes as
// they were verified (its length is the plan's); nullptr for a write without
// data (the configuration clear). The writers' results.
int UPDATE_RunWrite(const UPDATE_WRITE_PLAN_S* pstPlan, const UPDATE_FLASH_IMAGE_S* pstImage);

// Off, the writers neither compare a partition before a write nor read it
// back after one: a benchmark's build measures what the proof costs.
void UPDATE_SetWriteProof(bool bOn);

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
