// What a partition holds against what it must hold: the proof that a write
// is done, and the test that lets a write be left out because the partition
// holds its image already. Reading and comparing change nothing.
//
// A partition must hold an image from an offset of its device on, then
// erased bytes (0xff) up to an end. On NAND written the way the recorder's
// nandwrite writes, a bad block is stepped over: the image goes on at the
// start of the next good block, and bad blocks are neither read nor
// compared. The image's bytes come from one of three sources, each fixed
// when the bytes were verified: the bytes themselves in memory, a file whose
// bytes cannot change under the run (read through a descriptor the run
// holds), or the digests of the image's consecutive chunks, made in the pass
// that verified a file that may change afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

// A digest folded over bytes: the state after pData, continued from ulState.
using UPDATE_DIGEST_FN = uint32_t (*)(const void* pData, size_t ulLength, uint32_t ulState);

struct UPDATE_FLASH_IMAGE_S {
    uint32_t ulLength = 0;                // bytes of the image
    // Exactly one source:
    const uint8_t* pucBytes = nullptr;    // the bytes in memory;
    int iFd = -1;                         // or a file read (pread) from ullFileOffset;
    uint64_t ullFileOffset = 0;
    const uint32_t* pulDigests = nullptr; // or one digest per ulChunk bytes, the last chunk shorter,
    uint32_t ulChunk = 0;                 // each made by pfnDigest from ulDigestInit
    UPDATE_DIGEST_FN pfnDigest = nullptr;
    uint32_t ulDigestInit = 0;
};

// The end of the device, as an erased tail's end.
constexpr uint64_t UPDATE_FLASH_TO_END = UINT64_MAX;

struct UPDATE_FLASH_EXPECT_S {
    const char* pszDevice = nullptr; // an MTD character device (with no bad blocks and no tail, any readable device)
    uint64_t ullStart = 0;           // device offset where the image starts
    uint64_t ullEnd = 0;             // erased from the image's end up to this device offset
                                     // (UPDATE_FLASH_TO_END: the device's end; not past the image: no tail)
    bool bSkipBad = false;           // bad blocks are stepped over as nandwrite steps over them
    UPDATE_FLASH_IMAGE_S stImage;
};

enum class UPDATE_FLASH_VERDICT_E {
    kEqual,      // the device holds the image and the erased tail
    kDiffers,    // it does not (also when the image does not fit its good blocks)
    kUnreadable, // it, or the image's file, could not be read
};

struct UPDATE_FLASH_DIFF_S {
    UPDATE_FLASH_VERDICT_E eVerdict = UPDATE_FLASH_VERDICT_E::kEqual;
    // kDiffers: the device offset of the first byte that differs, or where
    // the image would go on past the device's end. With digests the
    // difference is known to lie in the ulSpan bytes (one chunk) from there;
    // with the bytes themselves ulSpan is 1. kUnreadable: where the read
    // failed (of the device, or of the image's file when bFile).
    uint64_t ullAt = 0;
    uint32_t ulSpan = 0;
    bool bFile = false;
    int iErrno = 0;
};

// Compares the device with the expectation: the verdict, also in *pstDiff.
UPDATE_FLASH_VERDICT_E UPDATE_CompareFlash(const UPDATE_FLASH_EXPECT_S* pstExpect, UPDATE_FLASH_DIFF_S* pstDiff);
