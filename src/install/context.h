// The install context of one update run and the package link record of one
// install call: what the installer works from.
#pragma once

#include "base/para.h"
#include "package/package.h"

#include <cstddef>
#include <cstdint>

struct UPDATE_PLAN_S;
struct UPDATE_CALL_PLAN_S;

// One install context per update run.
struct UPDATE_INSTALL_S {
    const UPDATE_PARA_S* pstPara;
    uint32_t ulFlags;          // component mask of the current install call
    const char* pszFileName;   // catalogue name of the current call, or "All.bin"
    const char* pszPackage;    // path of the package file
    const UPDATE_SUBIMG_TABLE_S* pstSubImg; // its sub-image table (with its count)
    uint32_t ulPkgCrc;         // expected package checksum
    // The plan of the whole request, made and checked before the first
    // change; nullptr: each call is planned (and checked) on its own.
    const UPDATE_PLAN_S* pstPlan;
    const UPDATE_CALL_PLAN_S* pstCall; // the current call's part of it
    // The package's own file (the run's verified copy, or a file it fetched
    // that only its user can write), open from its check on: its bytes
    // cannot change, so every write is read back against them, and its
    // checksum, tested once before the plan (bPkgCrcChecked), is not tested
    // again. -1: a package read in place, which each install call checks
    // again, making the digests its writes are read back against.
    int iPkgFd = -1;
    bool bPkgCrcChecked = false;
    // The code of the first failed write after which the installation went
    // on (web, configuration): every later step and call still runs, and the
    // run then ends as failed with this code. 0 while there was none.
    int iGoneOnFailure = 0;
};

constexpr size_t UPDATE_LINK_TEXT_SIZE = 513;
struct UPDATE_LINK_S {
    char szLink[UPDATE_LINK_TEXT_SIZE];
    char szTarget[UPDATE_LINK_TEXT_SIZE];
    int bLinked;
};
